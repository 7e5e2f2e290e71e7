#!/usr/bin/env bash
# End-to-end tests: the page in headless Chromium against the real backend
# (the development host) and the local service, then the checks of the real
# window in WebKitGTK under an X server of their own. Every run starts fresh
# processes with a temporary home and secret store, and stops them all at
# the end. Screenshots go to testing/e2e/test-results/.
#   CORVA_BUILD_DIR=<build dir> testing/e2e/run.sh
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
export CORVA_BUILD_DIR="${CORVA_BUILD_DIR:-$root/build}"
service="$CORVA_BUILD_DIR/testing/localservice/corva-localservice"
devhost="$CORVA_BUILD_DIR/desktop-app/corvamesh-devhost"
program="$CORVA_BUILD_DIR/desktop-app/corvamesh-test"

if [ ! -d "$here/node_modules/playwright-core" ]; then
  (cd "$here" && npm ci --no-audit --no-fund --loglevel=error)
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

# Runs one suite in the background, so that the trap can stop it.
suite() {
  "$@" &
  running=$!
  local status=0
  wait "$running" || status=$?
  running=
  return "$status"
}

status=0
if [ ! -x "$service" ]; then
  echo "e2e: skipped: the local service is not built ($service)"
  exit 0
fi

# Every browser suite runs against its own development host and local
# service; every real-window suite runs the program's test build under its
# own X server, session bus and unlocked secret store, with its own home.
if [ -x "$devhost" ]; then
  for name in accounts conversation settings workspace discover; do
    echo "== browser: $name"
    suite "$root/scripts/with-keyring.sh" node --test --test-reporter=tap "$here/$name.e2e.mjs" || status=1
  done
else
  echo "e2e: browser suites skipped: the development host is not built ($devhost)"
fi

if [ -x "$program" ]; then
  for name in window window-conversation window-settings window-notify; do
    echo "== real window (WebKitGTK): $name"
    mkdir -p "$tmp/home-$name"
    suite env HOME="$tmp/home-$name" "$root/scripts/with-display.sh" bash -c \
      'printf %s test-password | gnome-keyring-daemon --unlock --components=secrets >/dev/null; node --test --test-reporter=tap "$1"' \
      bash "$here/$name.e2e.mjs" || status=1
  done
else
  echo "e2e: real-window checks skipped: the program's test build is not built ($program)"
fi
exit "$status"
