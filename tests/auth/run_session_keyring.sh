#!/bin/sh
# Runs the session's keyring test against gnome-keyring, unlocked from standard input, in a private D-Bus
# session with a throw-away home folder.
set -eu
bin=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
export HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share" XDG_RUNTIME_DIR="$work/run"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
dbus-run-session -- sh -c '
  printf "%s" "test-password" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  exec "$0"
' "$bin"
