#!/usr/bin/env bash
# Configures and builds everything into build/ (or $CORVA_BUILD_DIR).
#   CORVA_BUILD_TESTS=OFF  leaves the test suites out of the build
#   CORVA_BUILD_TARGETS    builds only these targets (space-separated)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build="${CORVA_BUILD_DIR:-$here/build}"
export CCACHE_BASEDIR="$here"
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
# Debug info names the build folder; ignore it so fresh clones share the cache.
export CCACHE_NOHASHDIR=true
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${CORVA_BUILD_TYPE:-RelWithDebInfo}" \
  -DCORVA_BUILD_TESTS="${CORVA_BUILD_TESTS:-ON}" "$@" >/dev/null
jobs="${CORVA_BUILD_JOBS:-$(nproc)}"
targets=()
for t in ${CORVA_BUILD_TARGETS:-}; do targets+=(--target "$t"); done
cmake --build "$build" -j "$jobs" "${targets[@]}"
