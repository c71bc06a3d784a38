#!/usr/bin/env bash
# Start-up of the real window to the page's first paint, and the command round trip through the real
# channel, under Xvfb: medians over runs of the window probe (a build of the same window code).
# Usage: bench/window_startup.sh [runs]   (after scripts/build.sh)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
probe=${TOLVIX_BUILD_DIR:-$here/build}/bin/tolvix-window-probe
runs=${1:-5}
if [ "${INNER:-}" != 1 ]; then
  INNER=1 exec xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" dbus-run-session -- "$0" "$runs"
fi
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
export HOME=$tmp XDG_DATA_HOME=$tmp/data XDG_STATE_HOME=$tmp/state NO_AT_BRIDGE=1
paints=() trips=() means=()
for i in $(seq 1 "$runs"); do
  # The probe waits for a hand-off before it closes; a second probe start gives it one.
  "$probe" 2>"$tmp/err" &
  pid=$!
  for _ in $(seq 1 300); do grep -q "probe ready-for-handoff" "$tmp/err" && break; sleep 0.1; done
  "$probe" >/dev/null 2>&1 || true
  wait $pid
  start=$(sed -n 's/^probe start-epoch-ms //p' "$tmp/err")
  paint=$(sed -n 's/^\[webview\] probe first-paint-epoch-ms //p' "$tmp/err")
  paints+=($(( paint - start )))
  line=$(sed -n 's/^\[webview\] probe roundtrip-median-ms //p' "$tmp/err")  # "<median> mean <mean>"
  trips+=("${line%% *}")
  means+=("${line##* }")
done
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }
echo "first paint (ms) per run: ${paints[*]}; median $(median "${paints[@]}")"
echo "command round trip (ms), median of 100 calls per run: ${trips[*]}; mean of 100 calls per run: ${means[*]}"
echo "  (the web view's clock ticks in whole milliseconds or coarser, so a median below its tick reads 0)"
