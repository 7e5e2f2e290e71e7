#!/usr/bin/env bash
# Runs a command under a private session bus with an unlocked gnome-keyring,
# so it talks to a real Secret Service. Everything ends with the bus, and
# nothing is left in the temporary folder.
set -u
# shellcheck source=scratch.sh
source "$(dirname "$0")/scratch.sh"
mkdir -p "$tmp/home" "$tmp/run"
chmod 700 "$tmp/run"
export HOME="$tmp/home" XDG_RUNTIME_DIR="$tmp/run"
# Without a display a locked collection refuses at once instead of showing
# its unlock prompt; CORVA_KEYRING_PROMPTS=1 keeps the display (of
# with-display.sh) for tests of a prompt that nobody answers.
if [ -z "${CORVA_KEYRING_PROMPTS:-}" ]; then unset DISPLAY; fi
unset WAYLAND_DISPLAY GNOME_KEYRING_CONTROL DBUS_SESSION_BUS_ADDRESS
run_group dbus-run-session -- bash -c '
  if [ -n "${CORVA_KEYRING_PROMPTS:-}" ]; then
    # The prompter that the keyring starts on the bus needs the bus and the display.
    dbus-update-activation-environment DISPLAY DBUS_SESSION_BUS_ADDRESS XDG_RUNTIME_DIR HOME 2>/dev/null
  fi
  printf %s test-password | gnome-keyring-daemon --unlock --components=secrets >/dev/null; "$@"' bash "$@"
