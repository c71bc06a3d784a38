#!/usr/bin/env bash
# The Debian package, made by `cpack -G DEB` from the build folder without root: what dpkg-deb lists in it,
# its control fields (a dependency for every library the program links), the files as it unpacks them, and
# what lintian finds in it: no error, and no description line beyond its 80 columns.
# Usage: deb_check.sh <build folder>
set -uo pipefail
fail() { echo "FAIL: $*"; exit 1; }
build=$(realpath "$1")
tmp=$(mktemp -d "${TMPDIR:-/tmp}/tolvix-deb.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
deb="$tmp/out/tolvix_${version}_$(dpkg --print-architecture).deb"

(cd "$tmp" && env -u DESTDIR cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/out") >"$tmp/cpack.log" 2>&1 \
  || fail "cpack: $(cat "$tmp/cpack.log")"
[ -f "$deb" ] || fail "no $(basename "$deb") in: $(ls "$tmp/out")"

# Every entry that is not a folder, with its owner; nothing else (no library, no test program).
dpkg-deb --contents "$deb" >"$tmp/contents" || fail "dpkg-deb --contents"
actual=$(awk '$1 !~ /^d/ {print $2, $6, $7, $8}' "$tmp/contents" | sort)
expected=$(sort <<'LIST'
root/root ./usr/bin/tolvix -> ../lib/tolvix/tolvix
root/root ./usr/lib/tolvix/tolvix  
root/root ./usr/lib/tolvix/libtolvix-desktop.so  
root/root ./usr/lib/tolvix/tolvix-install.txt  
root/root ./usr/share/applications/com.dravem.tolvix.desktop  
root/root ./usr/share/icons/hicolor/256x256/apps/com.dravem.tolvix.png  
root/root ./usr/share/icons/hicolor/scalable/apps/com.dravem.tolvix.svg  
root/root ./usr/share/doc/tolvix/copyright  
root/root ./usr/share/doc/tolvix/changelog.gz  
LIST
)
[ "$actual" = "$expected" ] || fail "the package lists:
$(cat "$tmp/contents")"
grep -q '^-rwxr-xr-x .* \./usr/lib/tolvix/tolvix$' "$tmp/contents" || fail "the program is not executable: $(grep 'lib/tolvix/tolvix$' "$tmp/contents")"
echo "ok: dpkg-deb lists the tree, the command, the desktop entry and the icons"

[ "$(dpkg-deb --field "$deb" Package)" = "tolvix" ] || fail "Package: $(dpkg-deb --field "$deb" Package)"
[ "$(dpkg-deb --field "$deb" Version)" = "$version" ] || fail "Version: $(dpkg-deb --field "$deb" Version)"
depends=" $(dpkg-deb --field "$deb" Depends | sed 's/([^)]*)//g; s/[,|]/ /g') "
dpkg-deb -x "$deb" "$tmp/root" || fail "dpkg-deb -x"
exe="$tmp/root/usr/lib/tolvix/tolvix"
module="$tmp/root/usr/lib/tolvix/libtolvix-desktop.so"
# The packages that own the libraries the program and its module name, as the system resolves them.
wanted=ca-certificates
libraries=0
for lib in $(readelf -d "$exe" "$module" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort -u); do
  # The loader itself is listed by its path alone.
  path=$(ldd "$exe" "$module" | awk -v l="$lib" '$1 == l && $2 == "=>" {print $3; exit} $2 != "=>" && $1 ~ ("/" l "$") {print $1; exit}')
  [ -n "$path" ] || fail "$lib does not resolve"
  owner=
  # dpkg records a library under /lib or /usr/lib, whichever its package ships, and the loader may give the other.
  for candidate in "$path" "${path/#\/lib\//\/usr\/lib\/}" "${path/#\/usr\/lib\//\/lib\/}" "$(realpath "$path")"; do
    owner=$(dpkg -S "$candidate" 2>/dev/null | head -1) && [ -n "$owner" ] && break
  done
  [ -n "$owner" ] || fail "no package owns $path"
  wanted="$wanted ${owner%%:*}"
  libraries=$((libraries + 1))
done
# A library's package may be named by a virtual package it provides (its shlibs file says which).
for p in $wanted; do
  names="$p $(dpkg-query -W -f='${Provides}' "$p" | sed 's/([^)]*)//g; s/,/ /g')"
  found=
  for name in $names; do grep -q " $name " <<<"$depends" && found=1; done
  [ -n "$found" ] || fail "Depends lacks $p: $(dpkg-deb --field "$deb" Depends)"
done
grep -q " libwebkit2gtk-4.1-0 " <<<"$depends" || fail "Depends lacks the web view: $depends"
echo "ok: Depends names ca-certificates and the package of each of the program's $libraries libraries"

for f in "$exe" "$module"; do
  readelf -S "$f" | grep -q '\.debug_info' && fail "the packaged $(basename "$f") keeps its debugging sections"
done
[ "$(head -1 "$tmp/root/usr/lib/tolvix/tolvix-install.txt")" = "$version" ] || fail "the marker: $(cat "$tmp/root/usr/lib/tolvix/tolvix-install.txt")"
entry="$tmp/root/usr/share/applications/com.dravem.tolvix.desktop"
grep -qx 'Exec=/usr/bin/tolvix' "$entry" || fail "the entry's command: $(grep '^Exec' "$entry")"
desktop-file-validate "$entry" || fail "the desktop entry is not valid"
echo "ok: the unpacked entry starts /usr/bin/tolvix; the program is stripped; the marker is $version"

doc="$tmp/root/usr/share/doc/tolvix"
grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/$' "$doc/copyright" \
  || fail "the copyright file is not in Debian's machine-readable form"
first=$(gzip -dc "$doc/changelog.gz" | head -1)
[ "$first" = "tolvix ($version) stable; urgency=medium" ] || fail "the changelog's latest entry is not $version: $first"
echo "ok: the documentation folder holds the copyright notices and the changelog of $version"

# One tag a line, "E: " marking the errors; as root lintian only adds a warning that it is root.
lintian --no-cfg --display-level '>=pedantic' "$deb" >"$tmp/lintian.out" 2>"$tmp/lintian.err"
[ -s "$tmp/lintian.err" ] && grep -v 'running with root privileges' "$tmp/lintian.err" | grep -q . \
  && fail "lintian could not run: $(cat "$tmp/lintian.err")"
grep -q '^E: ' "$tmp/lintian.out" && fail "lintian finds errors:
$(cat "$tmp/lintian.out")"
grep -q 'extended-description-line-too-long\|description-too-long' "$tmp/lintian.out" && fail "a description line is too long:
$(cat "$tmp/lintian.out")"
echo "ok: lintian finds no error and no over-long description line"
[ -s "$tmp/lintian.out" ] && { echo "lintian's other remarks:"; cat "$tmp/lintian.out"; }
exit 0
