#!/usr/bin/env bash
# Configures and builds everything into build/ (or $CORVA_BUILD_DIR).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build="${CORVA_BUILD_DIR:-$here/build}"
export CCACHE_BASEDIR="$here"
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
# Debug info names the build folder; ignore it so fresh clones share the cache.
export CCACHE_NOHASHDIR=true
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${CORVA_BUILD_TYPE:-RelWithDebInfo}" "$@" >/dev/null
jobs="${CORVA_BUILD_JOBS:-$(nproc)}"
cmake --build "$build" -j "$jobs"
