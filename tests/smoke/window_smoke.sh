#!/usr/bin/env bash
# The real window under Xvfb with a private session bus: start-up without a display, the page on screen,
# the command channel inside WebKit, and the single-instance hand-off.
# Usage: window_smoke.sh <tolvix> <tolvix-window-probe>
set -uo pipefail

if [ "${1:-}" != "--inner" ]; then
  app=$(realpath "$1")
  probe=$(realpath "$2")
  tmp=$(mktemp -d "${TMPDIR:-/tmp}/tolvix-smoke.XXXXXX")
  cleanup() { rm -rf "$tmp"; }
  trap cleanup EXIT
  mkdir -p "$tmp/home" "$tmp/run" && chmod 700 "$tmp/run"
  export HOME=$tmp/home XDG_DATA_HOME=$tmp/data XDG_STATE_HOME=$tmp/state XDG_RUNTIME_DIR=$tmp/run NO_AT_BRIDGE=1
  export XDG_CONFIG_HOME=$tmp/config XDG_CACHE_HOME=$tmp/cache

  # Without a display the application says so and exits with 101.
  env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS "$app" >"$tmp/nodisplay.out" 2>"$tmp/nodisplay.err"
  rc=$?
  if [ $rc -ne 101 ] || ! grep -q "^erreur au lancement de Tolvix" "$tmp/nodisplay.err"; then
    echo "FAIL: without a display: exit $rc, stderr: $(cat "$tmp/nodisplay.err")"; exit 1
  fi
  echo "ok: no display gives 101: $(head -1 "$tmp/nodisplay.err")"

  TMP_SMOKE=$tmp xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" dbus-run-session -- "$0" --inner "$app" "$probe"
  exit $?
fi

# Inside the private session.
app=$2
probe=$3
tmp=$TMP_SMOKE
fail() { echo "FAIL: $*"; exit 1; }
. "$(dirname "$0")/page_on_screen.sh"

wait_for_line() {  # file pattern seconds
  for _ in $(seq 1 $(( $3 * 10 ))); do grep -q "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
  return 1
}

# 0. The program loads the application from beside itself: alone, it says so and ends with 101.
mkdir -p "$tmp/alone" && cp "$app" "$tmp/alone/tolvix"
"$tmp/alone/tolvix" >"$tmp/alone.out" 2>"$tmp/alone.err"
rc=$?
if [ $rc -ne 101 ] || ! grep -q "^erreur au lancement de Tolvix : .*libtolvix-desktop.so" "$tmp/alone.err"; then
  fail "without its module: exit $rc, stderr: $(cat "$tmp/alone.err")"
fi
echo "ok: without its module the program gives 101: $(head -1 "$tmp/alone.err")"

# A service address it refuses ends the start with the same line.
"$app" --service-url http://example.invalid >"$tmp/badurl.out" 2>"$tmp/badurl.err"
rc=$?
if [ $rc -ne 101 ] || ! grep -q "^erreur au lancement de Tolvix : " "$tmp/badurl.err"; then
  fail "with a refused service address: exit $rc, stderr: $(cat "$tmp/badurl.err")"
fi
echo "ok: a refused service address gives 101: $(head -1 "$tmp/badurl.err")"

# 1. The application shows its page: not blank, the page's background colour, and the logo on it.
"$app" >"$tmp/app.out" 2>"$tmp/app.err" &
app_pid=$!
page_on_screen "$tmp/shot.png" || fail "the page never showed (background $background, $colours colours); stderr: $(cat "$tmp/app.err")"
echo "ok: the page is on screen ($colours colours, background $background)"
windows=$(xwininfo -root -tree | grep -c '"Tolvix"')

# 2. A second launch with a campaign file hands over to the first and ends at once.
touch "$tmp/Soldes.tolvix"
(cd "$tmp" && timeout 15 "$app" Soldes.tolvix) >"$tmp/second.out" 2>"$tmp/second.err"
rc=$?
[ $rc -eq 0 ] || fail "second launch exit $rc: $(cat "$tmp/second.err")"
kill -0 $app_pid 2>/dev/null || fail "the first instance is gone"
[ "$(xwininfo -root -tree | grep -c '"Tolvix"')" -eq "$windows" ] || fail "the second launch opened a window"
echo "ok: second launch handed over and ended"

# 3. Ending the session's signal closes the application cleanly.
kill -TERM $app_pid
wait $app_pid
rc=$?
[ $rc -eq 0 ] || fail "first instance exit $rc: $(cat "$tmp/app.err")"
echo "ok: first instance ended with 0"

# 4. The command channel inside WebKit, then a hand-off that reaches the page as the event; on a French
# desktop, the window keeps numbers in the C locale and the rest in the desktop's.
LANG=fr_FR.UTF-8 LC_ALL=fr_FR.UTF-8 "$probe" >"$tmp/probe.out" 2>"$tmp/probe.err" &
probe_pid=$!
wait_for_line "$tmp/probe.err" "probe ready-for-handoff" 30 || fail "probe not ready: $(cat "$tmp/probe.err")"
locale_line="probe locale numeric=C ctype=fr_FR.UTF-8 messages=fr_FR.UTF-8 time=fr_FR.UTF-8"
grep -qxF "$locale_line" "$tmp/probe.err" || fail "the window's locale: $(grep '^probe locale' "$tmp/probe.err")"
grep -q "^\[webview\] probe ok$" "$tmp/probe.err" || fail "$(grep 'probe failed' "$tmp/probe.err")"
(cd "$tmp" && timeout 15 "$probe" Soldes.tolvix notes.txt) >/dev/null 2>"$tmp/probe2.err" || fail "second probe: $(cat "$tmp/probe2.err")"
wait $probe_pid
rc=$?
[ $rc -eq 0 ] || fail "probe exit $rc: $(cat "$tmp/probe.err")"
grep -qF "[webview] probe launch-files [\"$tmp/Soldes.tolvix\"]" "$tmp/probe.err" \
  || fail "the handed-over file did not reach the page: $(cat "$tmp/probe.err")"
echo "ok: channel, access check, navigation lock and hand-off inside WebKit; numbers in the C locale on a French desktop"
start=$(sed -n 's/^probe start-epoch-ms //p' "$tmp/probe.err")
paint=$(sed -n 's/^\[webview\] probe first-paint-epoch-ms //p' "$tmp/probe.err")
echo "figures: first paint after $(( paint - start )) ms; $(sed -n 's/^\[webview\] probe roundtrip-median-ms /command round trip median (ms): /p' "$tmp/probe.err")"
