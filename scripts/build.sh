#!/usr/bin/env bash
# Installs what is missing, then configures and builds everything into build/ (or $TOLVIX_BUILD_DIR).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${TOLVIX_BUILD_DIR:-$here/build}
"$here/scripts/install-deps.sh"
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${TOLVIX_BUILD_TYPE:-RelWithDebInfo}"
fi
cmake --build "$build"
