#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: C++ tests, the page's lint and Vitest tests,
# the browser tests against the loopback test host, and the real window under Xvfb, under fr_FR.UTF-8.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${TOLVIX_BUILD_DIR:-$here/build}
start=$(date +%s)
"$here/scripts/build.sh"
jobs=$(nproc 2>/dev/null || echo 2)
status=0
# In the users' locale, whatever the caller's: the C++ tests, the browser tests and the window alike.
export LANG=fr_FR.UTF-8 LC_ALL=fr_FR.UTF-8
ctest --test-dir "$build" --output-on-failure --timeout 600 -j "$jobs" "$@" || status=$?
# The runners' own summaries (page tests, browser tests, window smoke), which ctest keeps in its log.
echo "test.sh: summaries of the runners inside ctest:"
sed 's/\x1b\[[0-9;]*m//g' "$build/Testing/Temporary/LastTest.log" 2>/dev/null \
  | grep -aE '^ *(Test Files|Tests) +[0-9]|^ℹ (tests|pass|fail) |^ok: |^figures:' | sed 's/^ */  /' || true
echo "test.sh: finished in $(( $(date +%s) - start )) s with status $status"
exit $status
