#!/usr/bin/env bash
# Installs, builds, starts the local service and the program against it.
# The service stops when the program exits.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build="${CORVA_BUILD_DIR:-$here/build}"
"$here/scripts/install-deps.sh"
CORVA_BUILD_DIR="$build" CORVA_BUILD_TESTS=OFF "$here/scripts/build.sh"
if [ -x "$here/scripts/demo.sh" ]; then
  exec "$here/scripts/demo.sh" "$build"
fi
exec "$build/desktop-app/corvamesh"
