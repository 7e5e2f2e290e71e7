#!/usr/bin/env bash
# Runs a command under a private session bus with an unlocked gnome-keyring,
# so it talks to a real Secret Service. Everything ends with the bus.
set -u
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/home" "$tmp/run"
chmod 700 "$tmp/run"
export HOME="$tmp/home" XDG_RUNTIME_DIR="$tmp/run"
unset DISPLAY WAYLAND_DISPLAY GNOME_KEYRING_CONTROL DBUS_SESSION_BUS_ADDRESS
dbus-run-session -- bash -c 'printf %s test-password | gnome-keyring-daemon --unlock --components=secrets >/dev/null; "$@"' bash "$@"
