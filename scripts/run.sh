#!/usr/bin/env bash
# Installs, builds what the demo needs (the program, the local service and
# the page it embeds; no tests), starts the local service and the program
# against it. The service stops when the program exits.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build="${CORVA_BUILD_DIR:-$here/build}"
"$here/scripts/install-deps.sh"
CORVA_BUILD_DIR="$build" CORVA_BUILD_TESTS=OFF \
  CORVA_BUILD_TARGETS="corvamesh corva-localservice" "$here/scripts/build.sh"
exec "$here/scripts/demo.sh" "$build"
