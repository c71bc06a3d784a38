#!/usr/bin/env bash
# scripts/run.sh --stand-in under xvfb-run, with the real stand-in and an application that reaches the service
# it was pointed at and then ends in one of the ways an application ends: once it has ended, nothing the script
# started is left running.
# Usage: run_stand_in.sh <repository> <tolvix-fakes>
set -uo pipefail

repo=$(realpath "$1")
fakes=$(realpath "$2")
tmp=$(mktemp -d "${TMPDIR:-/tmp}/tolvix-run.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# The script as it is, beside a build step with nothing to do and a build holding the stand-in and the
# application below.
mkdir -p "$tmp/tree/scripts" "$tmp/tree/build/bin"
cp "$repo/scripts/run.sh" "$tmp/tree/scripts/run.sh"
printf '#!/bin/sh\nexit 0\n' >"$tmp/tree/scripts/build.sh"
chmod +x "$tmp/tree/scripts/build.sh"
ln -s "$fakes" "$tmp/tree/build/bin/tolvix-fakes"
cat >"$tmp/tree/build/bin/tolvix" <<'EOF'
#!/usr/bin/env bash
# Notes that the service answers (401 before any sign-in), then ends as $END says.
url=
while [ $# -gt 0 ]; do
  [ "$1" = --service-url ] && url=$2
  shift
done
python3 - "$url/user" <<'PY' && echo reached >"$REACHED"
import sys, urllib.request, urllib.error
try:
    urllib.request.urlopen(sys.argv[1])
except urllib.error.HTTPError as e:
    sys.exit(0 if e.code == 401 else 1)
sys.exit(1)
PY
case $END in
  exit) exit 0 ;;
  failure) exit 3 ;;
  crash) kill -SEGV $$ ;;
  session) kill -TERM $$ ;;
  interrupt) kill -INT 0 ;;  # as a terminal's Ctrl-C reaches the whole foreground group
esac
sleep 600  # never reached: each way above ends it
EOF
chmod +x "$tmp/tree/build/bin/tolvix"

# The processes that carry the run's mark, which every process the script starts inherits.
marked() {
  for environ in /proc/[0-9]*/environ; do
    if grep -qzxF "TOLVIX_RUN_CHECK=$tmp" "$environ" 2>/dev/null; then
      pid=${environ#/proc/}
      pid=${pid%/environ}
      echo "$pid $(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null)"
    fi
  done
}

status=0
for end in exit:0 failure:3 crash:139 session:143 interrupt:130; do
  way=${end%%:*}
  expected=${end#*:}
  rm -f "$tmp/reached"
  # In a session of its own, so that an interrupt reaches the script's group and nothing of this test.
  xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" \
    setsid env TOLVIX_RUN_CHECK="$tmp" REACHED="$tmp/reached" END="$way" \
    bash "$tmp/tree/scripts/run.sh" --stand-in >"$tmp/$way.out" 2>"$tmp/$way.err"
  rc=$?
  [ -f "$tmp/reached" ] || fail "$way: the application did not reach the stand-in: $(cat "$tmp/$way.err")"
  [ "$rc" -eq "$expected" ] || fail "$way: the script ended with $rc, not $expected: $(cat "$tmp/$way.err")"
  left=$(marked)
  if [ -n "$left" ]; then
    echo "FAIL: $way: still running after the application ended:"
    echo "$left"
    for pid in $(echo "$left" | cut -d' ' -f1); do kill "$pid" 2>/dev/null; done
    status=1
    continue
  fi
  echo "ok: $way: the script ended with $rc and left nothing running"
done
exit $status
