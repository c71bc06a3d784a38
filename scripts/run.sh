#!/usr/bin/env bash
# Installs what is missing, builds, and starts the application (under Xvfb when there is no display).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${TOLVIX_BUILD_DIR:-$here/build}
"$here/scripts/build.sh"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run: no display, starting under xvfb-run" >&2
  exec xvfb-run -a -s "-screen 0 1600x1000x24" "$build/bin/tolvix" "$@"
fi
exec "$build/bin/tolvix" "$@"
