#!/usr/bin/env bash
# Configures and builds everything into build/ (or $CORVA_BUILD_DIR).
#   CORVA_BUILD_TESTS=OFF  leaves the test suites out of the build
#   CORVA_BUILD_TARGETS    builds only these targets (space-separated)
#   CORVA_BUILD_TYPE       the CMake build type (default RelWithDebInfo)
#   CORVA_BUILD_JOBS       parallel compiles (default: one per processor, as
#                          many as fit in the memory available at 2 GB each,
#                          or in 1/CORVA_BUILD_SHARES of it when that many
#                          builds run at once)
#   CORVA_PRESET           configures with this preset of CMakePresets.json
#                          (development, release, asan-ubsan, tsan, fuzz);
#                          the build goes to the preset's folder unless
#                          CORVA_BUILD_DIR is set, and CORVA_BUILD_TYPE and
#                          CORVA_BUILD_TESTS override the preset when set
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build="${CORVA_BUILD_DIR:-$here/build}"
export CCACHE_BASEDIR="$here"
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
# Debug info names the build folder; ignore it so fresh clones share the cache.
export CCACHE_NOHASHDIR=true
# The precompiled headers (cmake/CorvaPch.cmake): ccache caches the files
# that use them only when told their macros and times may be trusted.
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:+$CCACHE_SLOPPINESS,}pch_defines,time_macros,include_file_mtime,include_file_ctime"
# shellcheck source=jobs.sh
source "$here/scripts/jobs.sh"
# A unit of eight sources takes up to 1.9 GB (eight of the areas, or of the
# local service, under AddressSanitizer).
jobs="${CORVA_BUILD_JOBS:-$(corva_jobs 2000 "${CORVA_BUILD_SHARES:-1}")}"
# The build's output, read for a killed compiler; removed at exit, an
# interrupted build's too.
log=$(mktemp)
trap 'rm -f "$log"' EXIT
# compile COMMAND…: runs the build; when it fails because the kernel killed
# a compiler (out of memory), says so and how to run fewer jobs at once.
compile() {
  local status=0
  "$@" 2>&1 | tee "$log" || status=$?
  if [ "$status" -ne 0 ] && grep -q -E 'Killed signal terminated program|signal 9 \[Killed\]' "$log"; then
    echo "build: the system killed a compile, most likely for want of memory ($jobs ran at once);" \
      "run again with fewer, e.g. CORVA_BUILD_JOBS=$(((jobs + 1) / 2))" >&2
  fi
  return "$status"
}
targets=()
for t in ${CORVA_BUILD_TARGETS:-}; do targets+=(--target "$t"); done
if [ -n "${CORVA_PRESET:-}" ]; then
  # The preset's settings, where the variables above do not say otherwise.
  settings=()
  [ -n "${CORVA_BUILD_DIR:-}" ] && settings+=(-B "$build")
  [ -n "${CORVA_BUILD_TYPE:-}" ] && settings+=(-DCMAKE_BUILD_TYPE="$CORVA_BUILD_TYPE")
  [ -n "${CORVA_BUILD_TESTS:-}" ] && settings+=(-DCORVA_BUILD_TESTS="$CORVA_BUILD_TESTS")
  cmake -S "$here" --preset "$CORVA_PRESET" "${settings[@]}" "$@" >/dev/null
  if [ -n "${CORVA_BUILD_DIR:-}" ]; then
    compile cmake --build "$build" -j "$jobs" "${targets[@]}"
  else
    (cd "$here" && compile cmake --build --preset "$CORVA_PRESET" -j "$jobs" "${targets[@]}")
  fi
  exit
fi
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${CORVA_BUILD_TYPE:-RelWithDebInfo}" \
  -DCORVA_BUILD_TESTS="${CORVA_BUILD_TESTS:-ON}" "$@" >/dev/null
compile cmake --build "$build" -j "$jobs" "${targets[@]}"
