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

# shellcheck source=../../scripts/steps.sh
source "$root/scripts/steps.sh"
# shellcheck source=../../scripts/failures.sh
source "$root/scripts/failures.sh"

status=0
if [ ! -x "$service" ]; then
  echo "e2e: skipped: the local service is not built ($service)"
  exit 0
fi

# Every browser suite runs against its own development host and local
# service; every real-window suite runs the program's test build under its
# own X server, session bus and unlocked secret store, with its own home.
if [ -x "$devhost" ]; then
  for name in accounts conversation history settings workspace discover; do
    echo "== browser: $name"
    step "$root/scripts/with-keyring.sh" node --test --test-reporter=tap --test-reporter-destination=stdout \
      --test-reporter=tap --test-reporter-destination="$tmp/$name.tap" "$here/$name.e2e.mjs" ||
      { status=1; note_tap_failures "  browser suite $name" "$tmp/$name.tap"; }
  done
else
  echo "e2e: browser suites skipped: the development host is not built ($devhost)"
fi

if [ -x "$program" ]; then
  for name in window window-conversation window-settings window-notify window-crash; do
    echo "== real window (WebKitGTK): $name"
    in_window node --test --test-reporter=tap --test-reporter-destination=stdout \
      --test-reporter=tap --test-reporter-destination="$tmp/$name.tap" "$here/$name.e2e.mjs" ||
      { status=1; note_tap_failures "  real-window suite $name" "$tmp/$name.tap"; }
  done
else
  echo "e2e: real-window checks skipped: the program's test build is not built ($program)"
fi
exit "$status"
