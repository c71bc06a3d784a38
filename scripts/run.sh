#!/usr/bin/env bash
# Installs what is missing, builds, and starts the application (under Xvfb when there is no display).
#   scripts/run.sh [--stand-in] [FILE...]
# --stand-in starts the local stand-in of the service and the account server (tests/fakes, a demo account,
# plain HTTP on 127.0.0.1) and points the application at it: nothing leaves the machine.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${TOLVIX_BUILD_DIR:-$here/build}
"$here/scripts/build.sh"

launch() {
  if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "run: no display, starting under xvfb-run" >&2
    xvfb-run -a -s "-screen 0 1600x1000x24" "$build/bin/tolvix" "$@"
  else
    "$build/bin/tolvix" "$@"
  fi
}

if [ "${1:-}" != "--stand-in" ]; then
  launch "$@"
  exit
fi

shift
ready_file=$(mktemp)
# The stand-in stops when its standard input closes: this script holds the pipe's only writing end, which
# closes when the script ends, however it ends. The application is not given it.
exec {to_stand_in}> >(exec "$build/bin/tolvix-fakes" --plain --demo >"$ready_file")
stand_in=$!
trap 'exec {to_stand_in}>&-; kill "$stand_in" 2>/dev/null || true; wait "$stand_in" 2>/dev/null || true
      rm -f "$ready_file"' EXIT
# Its one line, or nothing when it ended first.
while [ ! -s "$ready_file" ] && kill -0 "$stand_in" 2>/dev/null; do sleep 0.1; done
ready=$(head -n1 "$ready_file")
[ -n "$ready" ] || { echo "run: the stand-in ended before it was ready" >&2; exit 1; }
field() { python3 -c 'import json, sys; print(json.loads(sys.argv[1])[sys.argv[2]])' "$ready" "$1"; }
echo "run: stand-in service $(field service), account server $(field issuer)" >&2
launch --service-url "$(field service)" --issuer-url "$(field issuer)" --client-id "$(field clientId)" "$@" \
  {to_stand_in}>&-
