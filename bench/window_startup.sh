#!/usr/bin/env bash
# The real application's start-up under Xvfb, every launch in a fresh home with its own session bus and an
# unlocked keyring, as a user's first start: from the launch to its window mapped, against a bare GTK 3 window
# started the same way, and to the sign-in screen painted, against a bare WebKitGTK view showing the same page
# (the page's build output); medians over interleaved rounds after one warm-up round. Then the command round
# trip through the real channel, measured by the window probe.
# Usage: bench/window_startup.sh [rounds]   (after scripts/build.sh)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${TOLVIX_BUILD_DIR:-$here/build}
app=$build/bin/tolvix
watch=$build/bin/startup_watch
floor_window=$build/bin/startup_floor_window
floor_webview=$build/bin/startup_floor_webview
probe=$build/bin/tolvix-window-probe
page=$build/web-dist
rounds=${1:-7}

case "${INNER:-}" in
"")
  INNER=screen exec xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" "$0" "$rounds"
  ;;
launch)
  # One launch: a fresh home and session bus with an unlocked keyring, the program timed by the watcher.
  mkdir -p "$ROUND/home" "$ROUND/run" && chmod 700 "$ROUND/run"
  export HOME=$ROUND/home XDG_DATA_HOME=$ROUND/data XDG_STATE_HOME=$ROUND/state XDG_CONFIG_HOME=$ROUND/config
  export XDG_CACHE_HOME=$ROUND/cache XDG_RUNTIME_DIR=$ROUND/run NO_AT_BRIDGE=1
  echo -n bench | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  # Daemons of the session bus write to its standard output: the figures go to a file of their own.
  "$watch" "$@" >"$ROUND/line" 2>>"$ROUND/err"
  exit 0
  ;;
probe)
  export HOME=$ROUND XDG_DATA_HOME=$ROUND/data XDG_STATE_HOME=$ROUND/state NO_AT_BRIDGE=1
  # The probe waits for a hand-off before it closes; a second probe start gives it one.
  "$probe" 2>"$ROUND/err" &
  pid=$!
  for _ in $(seq 1 600); do grep -q "probe ready-for-handoff" "$ROUND/err" && break; sleep 0.1; done
  "$probe" >/dev/null 2>&1 || true
  wait $pid
  sed -n 's/^\[webview\] probe roundtrip-median-ms //p' "$ROUND/err" >"$ROUND/line"  # "<median> mean <mean>"
  exit 0
  ;;
esac

# Under the X server: the rounds, then the figures.
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
# The sign-in screen: its brand column's gradient on the left, the page's background on the right.
signin=(--paint 20,400,1a5fb7,24 --paint 1240,40,eef1f5,3)
launch() {  # folder, then the watcher's arguments
  local folder=$1
  shift
  if ! INNER=launch ROUND=$folder dbus-run-session -- "$0" "$@" >/dev/null 2>&1 || [ ! -s "$folder/line" ]; then
    echo "launch of $*: failed: $(cat "$folder/err" 2>/dev/null)" >&2
    exit 1
  fi
  cat "$folder/line"
}
for i in $(seq 0 "$rounds"); do
  w=$(launch "$tmp/$i/window" -- "$floor_window")
  v=$(launch "$tmp/$i/view" "${signin[@]}" -- "$floor_webview" "$page")
  a=$(launch "$tmp/$i/app" "${signin[@]}" -- "$app")
  # Round 0 warms the page cache and is not counted.
  if [ "$i" -gt 0 ]; then echo "window $w view $v app $a" >>"$tmp/figures"; fi
done
# window mapped-ms W painted-ms - view mapped-ms M painted-ms P app mapped-ms M painted-ms P
column() { awk -v c="$1" '{print $c}' "$tmp/figures"; }
median() { sort -g | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }
ratios() { awk -v a="$1" -v b="$2" '{printf "%.3f\n", $a / $b}' "$tmp/figures"; }
list() { column "$1" | tr '\n' ' '; }
echo "rounds: $rounds (after one warm-up), load: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "window mapped (ms): application $(list 13) median $(column 13 | median);" \
     "bare GTK window $(list 3) median $(column 3 | median)"
echo "  ratio of medians $(awk -v a="$(column 13 | median)" -v b="$(column 3 | median)" 'BEGIN {printf "%.2f", a / b}');" \
     "median of the rounds' ratios $(ratios 13 3 | median)"
echo "sign-in screen painted (ms): application $(list 15) median $(column 15 | median);" \
     "bare web view on the same page $(list 10) median $(column 10 | median)"
echo "  ratio of medians $(awk -v a="$(column 15 | median)" -v b="$(column 10 | median)" 'BEGIN {printf "%.2f", a / b}');" \
     "median of the rounds' ratios $(ratios 15 10 | median)"

mkdir -p "$tmp/probe"
INNER=probe ROUND=$tmp/probe dbus-run-session -- "$0" >/dev/null 2>&1 || true
trip=$(cat "$tmp/probe/line" 2>/dev/null || echo "- mean -")
echo "command round trip (ms), median of 100 calls in the probe page: ${trip%% *}; mean: ${trip##* }"
echo "  (the web view's clock ticks in whole milliseconds or coarser, so a median below its tick reads 0)"
