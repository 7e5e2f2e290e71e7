#!/usr/bin/env bash
# End-to-end tests: the page in headless Chromium against the real backend
# (the development host) and the local service, then one check of the real
# window in WebKitGTK under its own X server. Every run starts fresh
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

echo "== browser: accounts and conversations"
if [ -x "$devhost" ]; then
  suite "$root/scripts/with-keyring.sh" node --test --test-reporter=tap "$here/accounts.e2e.mjs" || status=1
  echo "== browser: conversation flows"
  suite "$root/scripts/with-keyring.sh" node --test --test-reporter=tap "$here/conversation.e2e.mjs" || status=1
else
  echo "e2e: browser suite skipped: the development host is not built ($devhost)"
fi

echo "== browser: settings and account security"
if [ -x "$devhost" ]; then
  suite "$root/scripts/with-keyring.sh" node --test --test-reporter=tap "$here/settings.e2e.mjs" || status=1
else
  echo "e2e: browser suite skipped: the development host is not built ($devhost)"
fi

echo "== real window (WebKitGTK)"
if [ -x "$program" ]; then
  mkdir -p "$tmp/home"
  suite env HOME="$tmp/home" "$root/scripts/with-display.sh" bash -c \
    'printf %s test-password | gnome-keyring-daemon --unlock --components=secrets >/dev/null; node --test --test-reporter=tap "$1"' \
    bash "$here/window.e2e.mjs" || status=1
  echo "== real window: conversation pane (WebKitGTK)"
  mkdir -p "$tmp/home-conversation"
  suite env HOME="$tmp/home-conversation" "$root/scripts/with-display.sh" bash -c \
    'printf %s test-password | gnome-keyring-daemon --unlock --components=secrets >/dev/null; node --test --test-reporter=tap "$1"' \
    bash "$here/window-conversation.e2e.mjs" || status=1
  echo "== real window: settings (WebKitGTK)"
  mkdir -p "$tmp/home-settings"
  suite env HOME="$tmp/home-settings" "$root/scripts/with-display.sh" bash -c \
    'printf %s test-password | gnome-keyring-daemon --unlock --components=secrets >/dev/null; node --test --test-reporter=tap "$1"' \
    bash "$here/window-settings.e2e.mjs" || status=1
  echo "== real window: desktop notifications (WebKitGTK)"
  mkdir -p "$tmp/home-notify"
  suite env HOME="$tmp/home-notify" "$root/scripts/with-display.sh" bash -c \
    'printf %s test-password | gnome-keyring-daemon --unlock --components=secrets >/dev/null; node --test --test-reporter=tap "$1"' \
    bash "$here/window-notify.e2e.mjs" || status=1
else
  echo "e2e: real-window check skipped: the program's test build is not built ($program)"
fi
exit "$status"
