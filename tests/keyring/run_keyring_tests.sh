#!/bin/sh
# Runs the keyring scenarios, each in its own D-Bus session with a throw-away home folder.
set -eu
bin=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
export HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share" XDG_CONFIG_HOME="$work/home/.config"
export XDG_RUNTIME_DIR="$work/run"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

# A bus that activates nothing: no Secret Service at all.
cat > "$work/bare.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$work</listen>
  <auth>EXTERNAL</auth>
  <policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
</busconfig>
CONF
dbus-run-session --config-file="$work/bare.conf" -- "$bin" --gtest_filter=Keyring.NoSecretServiceOnTheBus

# gnome-keyring with a login keyring created and unlocked from standard input, without a prompt.
dbus-run-session -- sh -c '
  printf "%s" "test-password" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  exec "$0" --gtest_filter="Keyring.UnlockedWriteReadDelete:Keyring.LockedCollectionIsUnavailable"
' "$bin"
