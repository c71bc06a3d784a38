#!/usr/bin/env bash
# Installs what the build, the tests and the application need on Debian 12, then the page's npm packages.
# Idempotent: asks apt only for packages that are missing, and runs npm ci only when the lock file changed.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

packages=(
  build-essential cmake ninja-build pkg-config ccache git locales
  libgtk-3-dev libwebkit2gtk-4.1-dev
  libcpp-httplib-dev libssl-dev nlohmann-json3-dev libbrotli-dev
  libgtest-dev libgmock-dev
  xvfb xauth x11-utils dbus dbus-x11 imagemagick
  chromium nodejs npm
  libhowardhinnant-date-dev tzdata libsecret-1-dev gnome-keyring dbus-bin libcurl4-openssl-dev python3
  libicu-dev libbenchmark-dev
  openssl tinyproxy microsocks
  libsqlite3-dev sqlite3 libphonenumber-dev
  libre2-dev
  libpcre2-dev
  libzip-dev libexpat1-dev
  zlib1g-dev libreoffice-calc-nogui python3-openpyxl
  fonts-noto-color-emoji
  libsecret-tools
  libmariadb-dev mariadb-server mariadb-client
  libsodium-dev minisign
  mdbtools mdbtools-dev
  dpkg-dev desktop-file-utils lintian
)

missing=()
for p in "${packages[@]}"; do
  # nodejs/npm may come from elsewhere than Debian (a newer Node is fine): the commands are what matter.
  case "$p" in
    nodejs) command -v node >/dev/null 2>&1 && continue ;;
    npm) command -v npm >/dev/null 2>&1 && continue ;;
  esac
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

as_root=()
if [ "$(id -u)" -ne 0 ]; then as_root=(sudo); fi

if ((${#missing[@]})); then
  echo "install-deps: installing ${missing[*]}"
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The tests run in the users' locale. It is listed in /etc/locale.gen, so that the locales package's own
# locale-gen (run again on its upgrades) keeps it, and added to the archive by localedef, which leaves the
# locales already there alone.
if ! grep -qE '^fr_FR\.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null; then
  if grep -qE '^# *fr_FR\.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null; then
    "${as_root[@]}" sed -i -E 's/^# *(fr_FR\.UTF-8 UTF-8)/\1/' /etc/locale.gen
  else
    echo 'fr_FR.UTF-8 UTF-8' | "${as_root[@]}" tee -a /etc/locale.gen >/dev/null
  fi
fi
if ! locale -a 2>/dev/null | grep -qiE '^fr_FR\.utf-?8$'; then
  echo "install-deps: making the locale fr_FR.UTF-8"
  "${as_root[@]}" localedef -i fr_FR -c -f UTF-8 -A /usr/share/locale/locale.alias fr_FR.UTF-8
fi

# npm ci only when node_modules is older than the lock file (or absent).
web="$here/web"
if [ -f "$web/package-lock.json" ]; then
  stamp="$web/node_modules/.tolvix-installed"
  if [ ! -f "$stamp" ] || [ "$web/package-lock.json" -nt "$stamp" ]; then
    (cd "$web" && npm ci --no-audit --no-fund)
    touch "$stamp"
  fi
fi
