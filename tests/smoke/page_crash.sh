#!/usr/bin/env bash
# The page's process dies in the real window under Xvfb while a campaign holds an unsaved change: the window
# loads the page again, which finds the campaign as it was; while the page is gone, a close asks about the
# change; a page that dies again before it is back is offered again rather than reloaded in a loop.
# Usage: page_crash.sh <tolvix-crash-probe>
set -uo pipefail

if [ "${1:-}" != "--inner" ]; then
  probe=$(realpath "$1")
  tmp=$(mktemp -d "${TMPDIR:-/tmp}/tolvix-crash.XXXXXX")
  trap 'rm -rf "$tmp"' EXIT
  mkdir -p "$tmp/home" "$tmp/run" && chmod 700 "$tmp/run"
  export HOME=$tmp/home XDG_DATA_HOME=$tmp/data XDG_STATE_HOME=$tmp/state XDG_RUNTIME_DIR=$tmp/run NO_AT_BRIDGE=1
  export XDG_CONFIG_HOME=$tmp/config XDG_CACHE_HOME=$tmp/cache
  TMP_CRASH=$tmp xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" dbus-run-session -- "$0" --inner "$probe"
  exit $?
fi

probe=$2
tmp=$TMP_CRASH
err=$tmp/probe.err
fail() { echo "FAIL: $*"; echo "--- probe's standard error:"; cat "$err"; exit 1; }
. "$(dirname "$0")/page_on_screen.sh"

# Waits until the pattern has been written at least n times.
wait_for() {  # pattern n
  for _ in $(seq 1 1200); do
    [ "$(grep -c -- "$1" "$err" 2>/dev/null)" -ge "$2" ] && return 0
    kill -0 "$app_pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
kill_page() {
  local web
  web=$(ps -o pid=,args= --ppid "$app_pid" | awk '/WebKitWebProcess/ { print $1 }')
  [ -n "$web" ] || fail "no WebKitWebProcess among the application's children"
  kill -KILL $web
}

mkfifo "$tmp/input"
LANG=fr_FR.UTF-8 LC_ALL=fr_FR.UTF-8 "$probe" <"$tmp/input" >"$tmp/probe.out" 2>"$err" &
app_pid=$!
exec 3>"$tmp/input"
say() { echo "$1" >&3; }

# 1. An unsaved change, then the page's process is killed: the page comes back with the campaign as it was,
# and the window shows it.
wait_for "^\[webview\] crash ready$" 1 || fail "the page never edited its campaign"
grep -qx "\[webview\] crash edited Sans titre.tolvix dirty=true rows=1" "$err" || fail "the edit: $(grep 'crash edited' "$err")"
kill_page
taken="\[webview\] crash taken-up Sans titre.tolvix dirty=true phones=06 12 34 56 78"
wait_for "^$taken$" 1 || fail "the page did not come back with the unsaved campaign"
page_on_screen "$tmp/back.png" "srgb(223,240,227)" || fail "the page loaded again is not on screen (background $background)"
echo "ok: killed during an edit, the page came back with the campaign and its unsaved change"

# 2. The page loaded again does not listen to the close button: a close asks about the change, and
# "Annuler" keeps everything.
say close
question="probe question Enregistrer les modifications ? | La campagne « Sans titre.tolvix » a été modifiée depuis le dernier enregistrement. La page de Tolvix s'est arrêtée : rechargez-la pour enregistrer la campagne. | Recharger la page, Ne pas enregistrer, Annuler"
wait_for "^probe question Enregistrer" 1 || fail "a close while the page is gone closed without a question"
grep -qxF "$question" <(sed 's/\xc2\xa0\|\xe2\x80\xaf/ /g' "$err") || fail "the close question: $(grep 'probe question' "$err")"
say "answer Annuler"
say close
wait_for "^probe question Enregistrer" 2 || fail "the window did not stay after Annuler"
say "answer Annuler"
echo "ok: a close while the page is gone asks, and Annuler keeps the window"

# 3. The page dies again before it is back: the window offers to load it rather than loading it in a loop.
kill_page
wait_for "^probe question La page de Tolvix s.est arrêtée | Elle s.est de nouveau arrêtée" 1 \
  || fail "a page dead again was not offered: $(grep 'probe question' "$err")"
[ "$(grep -c "^$taken$" "$err")" -eq 1 ] || fail "the page was loaded again without asking"
grep -q "^probe question La page de Tolvix.*| Recharger la page, Plus tard$" "$err" || fail "its buttons: $(grep 'probe question' "$err" | tail -1)"
say "answer Recharger la page"
wait_for "^$taken$" 2 || fail "Recharger la page did not bring the campaign back"
echo "ok: a page dead again is offered, and comes back on Recharger la page"

# 4. "Ne pas enregistrer" lets the campaign go with its work copy, and the application ends.
say close
wait_for "^probe question Enregistrer" 3 || fail "the third close did not ask"
say "answer Ne pas enregistrer"
wait "$app_pid"
rc=$?
[ $rc -eq 0 ] || fail "exit $rc"
left=$(find "$tmp/data" -name '*.db' 2>/dev/null)
[ -z "$left" ] || fail "work copies left after Ne pas enregistrer: $left"
echo "ok: Ne pas enregistrer closes the window and leaves no work copy"
