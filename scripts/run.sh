#!/usr/bin/env bash
# Installs, builds what the demo needs (the program's development build,
# which follows the local service's storage and bots routes, the local
# service and the page it embeds; no tests), starts the local service and
# the program against it. The service stops when the program exits.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build="${CORVA_BUILD_DIR:-$here/build}"
"$here/scripts/install-deps.sh"
CORVA_BUILD_DIR="$build" CORVA_BUILD_TESTS=OFF \
  CORVA_BUILD_TARGETS="corvamesh-dev corva-localservice" "$here/scripts/build.sh" \
  -DCORVA_BUILD_DEVHOST=ON
exec "$here/scripts/demo.sh" "$build"
