#!/bin/sh
# Runs a command in a D-Bus session of its own with an unlocked keyring kept in a temporary home,
# so a test of the desktop credential store never touches the user's own keyring.
set -eu
home=$(mktemp -d "${TMPDIR:-/tmp}/ravelmoor-keyring-XXXXXX")
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/run" "$home/data" "$home/config"
chmod 700 "$home/run"
export HOME="$home" XDG_RUNTIME_DIR="$home/run" XDG_DATA_HOME="$home/data" \
  XDG_CONFIG_HOME="$home/config" RAVELMOOR_KEYRING_SESSION=1
unset RAVELMOOR_MEMORY_CREDENTIALS
dbus-run-session -- sh -c '
  printf "keyring-test" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  "$@"' sh "$@"
