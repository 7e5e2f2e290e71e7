#!/usr/bin/env bash
# Builds the libFuzzer targets (preset fuzz, in build-fuzz/ or
# $CORVA_FUZZ_BUILD_DIR) and runs each on its seed corpus in
# testing/fuzz/corpus/<target>/. Fails on any crash, leak, time-out or
# sanitizer report; the input that caused it is kept in the build folder's
# fuzz-findings/ and named in the output.
#
#   scripts/fuzz.sh [--ci] [--time SECONDS] [--build-only|--no-build] [TARGET...]
#     --ci          a bounded run for CI: 10 s per target, and a fresh
#                   working corpus (the seeds only)
#     --time S      seconds per target (default 300, or 10 with --ci)
#     --build-only  builds the targets and runs none
#     --no-build    runs the targets as last built
#     TARGET        e.g. base64 or fuzz_base64; default: every target
#   CORVA_FUZZ_JOBS  targets run at once (default: CORVA_BUILD_JOBS, else
#                    one per processor, as many as fit in the memory
#                    available at their 2 GB limit each)
#
# Without --ci the working corpus (build folder's fuzz-corpus/<target>/)
# is kept between runs, so longer runs build on earlier ones; the committed
# seeds stay as they are. A finding worth keeping joins the committed
# corpus by hand, as corpus/<target>/finding-<what>, with the fix.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build="${CORVA_FUZZ_BUILD_DIR:-$here/build-fuzz}"
ci=0
seconds=""
build_step=1 run_step=1
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --ci) ci=1 ;;
    --time) seconds="$2"; shift ;;
    --build-only) run_step=0 ;;
    --no-build) build_step=0 ;;
    -h|--help) sed -n '2,22p' "$0"; exit 0 ;;
    *) targets+=("${1#fuzz_}") ;;
  esac
  shift
done
[ -n "$seconds" ] || { [ $ci = 1 ] && seconds=10 || seconds=300; }
# shellcheck source=jobs.sh
source "$here/scripts/jobs.sh"
jobs="${CORVA_FUZZ_JOBS:-${CORVA_BUILD_JOBS:-$(corva_jobs 2048)}}"

# Clang and its fuzzer runtime (a separate package: clang-16 alone does not
# link a fuzz target).
if [ $build_step = 1 ]; then
  [ -f /usr/lib/llvm-16/lib/clang/16/lib/linux/libclang_rt.fuzzer-x86_64.a ] || "$here/scripts/install-deps.sh"
  CORVA_PRESET=fuzz CORVA_BUILD_DIR="$build" CORVA_BUILD_TARGETS=fuzzers "$here/scripts/build.sh"
fi
[ $run_step = 1 ] || exit 0

corpus="$here/testing/fuzz/corpus"
if [ ${#targets[@]} -eq 0 ]; then
  for dir in "$corpus"/*/; do targets+=("$(basename "$dir")"); done
fi
for t in "${targets[@]}"; do
  [ -x "$build/testing/fuzz/fuzz_$t" ] || { echo "no fuzz target $t" >&2; exit 2; }
done

findings="$build/fuzz-findings"
logs="$build/fuzz-logs"
mkdir -p "$findings" "$logs"
export ASAN_OPTIONS="detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1"
export LSAN_OPTIONS="suppressions=$here/testing/sanitizers/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export ASAN_SYMBOLIZER_PATH="${ASAN_SYMBOLIZER_PATH:-$(command -v llvm-symbolizer-16 || command -v llvm-symbolizer || true)}"

run_one() {
  local t="$1" work
  if [ "$ci" = 1 ]; then
    work=$(mktemp -d)
  else
    work="$build/fuzz-corpus/$t"
    mkdir -p "$work"
  fi
  # Extraction writes files; give it its own temporary folder.
  local status=0
  TMPDIR="$work" "$build/testing/fuzz/fuzz_$t" "$work" "$corpus/$t" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$findings/$t-" >"$logs/$t.log" 2>&1 || status=$?
  [ "$ci" = 1 ] && rm -rf "$work"
  local runs
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$logs/$t.log" | tail -1)
  if [ $status -ne 0 ]; then
    echo "FAIL $t (exit $status); log: $logs/$t.log"
    grep -E "^(==[0-9]+==ERROR|SUMMARY|.*runtime error|artifact_prefix|Test unit written)" "$logs/$t.log" | head -8
    return 1
  fi
  echo "ok   $t: ${runs:-?} runs in ${seconds} s"
}
export -f run_one
export build corpus findings logs seconds ci

echo "== fuzzing ${#targets[@]} targets, $seconds s each, $jobs at once"
printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one "$@"' _ {}
