# Sourced by the end-to-end and benchmark runners (bash, set -euo pipefail;
# $root is the checkout). Installs the end-to-end tests' browser driver when
# it is missing, makes $tmp, a scratch folder removed at exit, and gives
# `step`, which runs one command in the background so that an interrupt
# stops it too, and `in_window`, which runs one command as a step under its
# own X server and session bus, in a fresh home with an unlocked keyring.

if [ ! -d "$root/testing/e2e/node_modules/playwright-core" ]; then
  (cd "$root/testing/e2e" && npm ci --no-audit --no-fund --loglevel=error)
fi

tmp=$(mktemp -d)
running=
cleanup() {
  if [ -n "$running" ]; then
    kill -TERM "$running" 2>/dev/null || true
    wait "$running" 2>/dev/null || true
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

step() {
  "$@" &
  running=$!
  local status=0
  wait "$running" || status=$?
  running=
  return "$status"
}

in_window() {
  local home
  home=$(mktemp -d "$tmp/home.XXXXXX")
  step env HOME="$home" "$root/scripts/with-display.sh" bash -c \
    'printf %s test-password | gnome-keyring-daemon --unlock --components=secrets >/dev/null; "$@"' bash "$@"
}
