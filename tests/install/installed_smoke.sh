#!/usr/bin/env bash
# The installed form: `cmake --install` into a temporary prefix whose path holds a space and an accent, the
# window smoke on the installed command, the program started from its desktop entry as the application menu
# starts it, then replaced by an update signed with the test's key: the tree is swapped whole, the marker is
# the new one, and the new program starts in place of the old.
# Usage: installed_smoke.sh <build folder> <tolvix-window-probe> <tolvix-update-installed> <window_smoke.sh>
set -uo pipefail
fail() { echo "FAIL: $*"; exit 1; }

if [ "${1:-}" != "--inner" ]; then
  build=$(realpath "$1")
  probe=$(realpath "$2")
  updater=$(realpath "$3")
  smoke=$(realpath "$4")
  tmp=$(mktemp -d "${TMPDIR:-/tmp}/tolvix-installed.XXXXXX")
  trap 'rm -rf "$tmp"' EXIT
  prefix="$tmp/préfixe de test"
  tree="$prefix/lib/tolvix"
  entry="$prefix/share/applications/com.dravem.tolvix.desktop"
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")

  env -u DESTDIR cmake --install "$build" --prefix "$prefix" --strip >"$tmp/install.log" 2>&1 \
    || fail "cmake --install: $(cat "$tmp/install.log")"
  # The tree holds only what an update package brings, so that the swap loses nothing.
  [ "$(cd "$tree" && ls -A | tr '\n' ' ')" = "libtolvix-desktop.so tolvix tolvix-install.txt " ] || fail "the tree holds: $(ls -A "$tree")"
  [ -x "$tree/tolvix" ] || fail "no executable in the tree"
  [ "$(head -1 "$tree/tolvix-install.txt")" = "$version" ] || fail "the marker reads: $(cat "$tree/tolvix-install.txt")"
  [ "$(readlink "$prefix/bin/tolvix")" = "../lib/tolvix/tolvix" ] || fail "bin/tolvix: $(ls -l "$prefix/bin")"
  [ "$(identify -format '%m %wx%h' "$prefix/share/icons/hicolor/256x256/apps/com.dravem.tolvix.png")" = "PNG 256x256" ] \
    || fail "no 256-pixel icon"
  grep -q '<svg' "$prefix/share/icons/hicolor/scalable/apps/com.dravem.tolvix.svg" || fail "no scalable icon"
  desktop-file-validate "$entry" || fail "the desktop entry is not valid"
  grep -q '^MimeType=' "$entry" && fail "the desktop entry associates file types"
  echo "ok: installed tree, command, icons and desktop entry"

  "$smoke" "$prefix/bin/tolvix" "$probe" || fail "the window smoke on the installed program"

  mkdir -p "$tmp/home" "$tmp/run" "$tmp/t" && chmod 700 "$tmp/run"
  export HOME=$tmp/home XDG_DATA_HOME=$tmp/data XDG_STATE_HOME=$tmp/state XDG_RUNTIME_DIR=$tmp/run NO_AT_BRIDGE=1
  export XDG_CONFIG_HOME=$tmp/config XDG_CACHE_HOME=$tmp/cache
  TMP_INSTALLED=$tmp xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" dbus-run-session -- \
    "$0" --inner "$prefix" "$updater"
  exit $?
fi

# Inside the private session.
prefix=$2
updater=$3
tmp=$TMP_INSTALLED
tree="$prefix/lib/tolvix"
entry="$prefix/share/applications/com.dravem.tolvix.desktop"
. "$(dirname "$0")/../smoke/page_on_screen.sh"

# 1. Started from the desktop entry by GLib's launcher, the one the desktops' menus use.
gio launch "$entry" >"$tmp/launch.out" 2>&1 || fail "gio launch: $(cat "$tmp/launch.out")"
page_on_screen "$tmp/shot.png" || fail "the page never showed (background $background, $colours colours)"
line=$(xwininfo -root -tree | grep -m1 '"Tolvix": (')
window=$(awk '{print $1}' <<<"$line")
wm_class=$(sed -n 's/^StartupWMClass=//p' "$entry")
grep -qF "\"Tolvix\": (\"tolvix\" \"$wm_class\")" <<<"$line" || fail "the window's class is not the entry's: $line"
pid=$(xprop -id "$window" _NET_WM_PID | sed -n 's/.* = //p')
[ "$(readlink "/proc/$pid/exe")" = "$tree/tolvix" ] || fail "the window is not the installed program's: $(readlink "/proc/$pid/exe")"
echo "ok: the desktop entry starts the installed program, whose window the entry names"
kill -TERM "$pid"
for _ in $(seq 1 600); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && fail "the program did not end on SIGTERM"

# 2. The update package: a ZIP of a copy of the tree with the new marker, made by Python's zipfile. A file
# that only the old tree holds shows that the tree is replaced, not merged.
cp -a "$tree" "$tmp/next"
printf '9.0.0\nThis folder is an installed Tolvix: its updates replace the whole folder.\n' >"$tmp/next/tolvix-install.txt"
echo ancienne >"$tree/ancienne.txt"
python3 - "$tmp/next" "$tmp/package.zip" <<'PY' || fail "could not make the package"
import os, sys, zipfile
root, out = sys.argv[1], sys.argv[2]
with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
    for folder, _, files in os.walk(root):
        for name in files:
            path = os.path.join(folder, name)
            z.write(path, os.path.relpath(path, root))
PY

# 3. Checked, verified and installed over the tree; the new program starts in place of the installing process.
TMPDIR=$tmp/t "$updater" "$tree/tolvix" "$tmp/package.zip" 9.0.0 >"$tmp/update.out" 2>"$tmp/update.err" &
updated=$!
page_on_screen "$tmp/shot.png" || fail "the new version never showed: $(cat "$tmp/update.err")"
[ "$(readlink "/proc/$updated/exe")" = "$tree/tolvix" ] || fail "the installing process is not the new program: $(cat "$tmp/update.err")"
[ "$(head -1 "$tree/tolvix-install.txt")" = "9.0.0" ] || fail "the marker reads: $(cat "$tree/tolvix-install.txt")"
[ ! -e "$tree/ancienne.txt" ] || fail "the old tree's file is still there"
[ "$(ls -A "$prefix/lib")" = "tolvix" ] || fail "left beside the tree: $(ls -A "$prefix/lib")"
[ -z "$(ls -A "$XDG_RUNTIME_DIR" | grep '^tolvix-update-')" ] || fail "the staging folder is left: $(ls -A "$XDG_RUNTIME_DIR")"
[ "$(realpath "$prefix/bin/tolvix")" = "$tree/tolvix" ] || fail "bin/tolvix no longer reaches the tree"
echo "ok: the signed update swapped the installed tree and started the new version"
kill -TERM "$updated"
wait "$updated"
rc=$?
[ $rc -eq 0 ] || fail "the new version ended with $rc: $(cat "$tmp/update.err")"
echo "ok: the new version ended with 0"
