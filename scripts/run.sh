#!/usr/bin/env bash
# Installs what is missing, builds, and starts the application (under Xvfb when there is no display).
#   scripts/run.sh [--stand-in] [FILE...]
# --stand-in starts the local stand-in of the service and the account server (tests/fakes, a demo account,
# plain HTTP on 127.0.0.1) and points the application at it: nothing leaves the machine.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${TOLVIX_BUILD_DIR:-$here/build}
"$here/scripts/build.sh"

if [ "${1:-}" = "--stand-in" ]; then
  shift
  ready_file=$(mktemp)
  # Its standard input stays open for as long as this script runs; it stops when the script ends.
  "$build/bin/tolvix-fakes" --plain --demo >"$ready_file" < <(while :; do sleep 3600; done) &
  fakes_pid=$!
  trap 'kill "$fakes_pid" 2>/dev/null || true; rm -f "$ready_file"' EXIT
  for _ in $(seq 100); do [ -s "$ready_file" ] && break; sleep 0.1; done
  ready=$(head -n1 "$ready_file")
  field() { python3 -c 'import json, sys; print(json.loads(sys.argv[1])[sys.argv[2]])' "$ready" "$1"; }
  echo "run: stand-in service $(field service), account server $(field issuer)" >&2
  set -- --service-url "$(field service)" --issuer-url "$(field issuer)" --client-id "$(field clientId)" "$@"
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run: no display, starting under xvfb-run" >&2
  xvfb-run -a -s "-screen 0 1600x1000x24" "$build/bin/tolvix" "$@"
else
  "$build/bin/tolvix" "$@"
fi
