#!/usr/bin/env bash
# Runs a command under its own X server and private session bus. Never shares
# a display or bus with another run; leaves nothing in the temporary folder.
set -u
# shellcheck source=scratch.sh
source "$(dirname "$0")/scratch.sh"
mkdir -p "$tmp/run"
chmod 700 "$tmp/run"
export XDG_RUNTIME_DIR="$tmp/run" GTK_A11Y=none
unset DBUS_SESSION_BUS_ADDRESS WAYLAND_DISPLAY
run_group xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" dbus-run-session -- "$@"
