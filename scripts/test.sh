#!/usr/bin/env bash
# Installs, builds and runs every test (what CI runs). Exits non-zero on any
# failure. Four builds, each only as large as its checks need:
#   - the test build, under AddressSanitizer and UndefinedBehaviorSanitizer:
#     every C++ suite, the end-to-end suites and the fault runs, so memory
#     errors and undefined behaviour fail them;
#   - the fuzz targets (scripts/fuzz.sh, with Clang);
#   - ThreadSanitizer, only the suites whose code runs on several threads;
#   - the hardened program as it ships, for the check of its ELF file.
# Our own code's warnings are errors in all of them (CORVA_WERROR).
#
# The last three need nothing of the test build, so they are built beside
# it and beside the suites, at the lowest priority the system has
# (SCHED_IDLE): they get only the processor time the foreground leaves,
# which the suites' waits (the browser, the local service, timers) leave in
# plenty, and the suites run as fast as they would alone.
#   CORVA_BUILD_DIR   the test build's folder (default build-asan-ubsan/);
#                     the others go beside it, with -tsan and -hardened
#                     appended (default build-tsan/ and build-release/)
#   CORVA_TEST_JOBS   how many suites ctest runs at once (default nproc)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
if [ -n "${CORVA_BUILD_DIR:-}" ]; then
  build="$CORVA_BUILD_DIR" tsan_build="$CORVA_BUILD_DIR-tsan" hardened_build="$CORVA_BUILD_DIR-hardened"
else
  build="$here/build-asan-ubsan" tsan_build="$here/build-tsan" hardened_build="$here/build-release"
fi
test_jobs="${CORVA_TEST_JOBS:-$(nproc)}"
# The suites whose code runs on several threads: the secret store, the
# bridge, the update manager, and the session with its live stream, threads
# and uploads (the stream task, the page's calls and the session's own tasks
# at once).
tsan_suites=(chat_keychain_test chat_keychain_locked_test shell_bridge_test update_manager_test
  chat_session_test chat_stream_test chat_threads_test chat_uploads_test)
# shellcheck source=../testing/sanitizers/env.sh
source "$here/testing/sanitizers/env.sh"
# What failed, step by step, printed again at the end (scripts/failures.sh).
# shellcheck source=failures.sh
source "$here/scripts/failures.sh"
export CORVA_FAILURES="$build-failures.txt"
: >"$CORVA_FAILURES"
# Each step's heading says how long the run has taken so far, so a slow step
# shows in CI's log; the run ends with a table of each step's time, the
# processor time of each build and of lint, and the largest memory the run
# held at once (scripts/peak-memory.py), so a log shows where the time went.
timing="$build-timing"
rm -rf "$timing"
mkdir -p "$timing"
/usr/bin/python3 "$here/scripts/peak-memory.py" $$ "$timing/peak-memory" &
step_name="" step_start=0 step_cpu=0
clock() { printf '%d:%02d' $(($1 / 60)) $(($1 % 60)); }
say() {
  cpu_mark
  if [ -n "$step_name" ]; then
    printf '%s\t%s\t%s\n' "$((SECONDS - step_start))" "$((cpu_now - step_cpu))" "$step_name" \
      >>"$timing/steps.tsv"
  fi
  step_name="$1" step_start=$SECONDS step_cpu=$cpu_now
  printf '== [%s] %s\n' "$(clock $SECONDS)" "$1"
}
# cpu_mark: sets cpu_now to the processor seconds (user and system) of every
# command this shell has run and waited for so far.
# The shell adds the background builds' time to its own the moment it
# reaps them, whichever step runs then; once they are reaped, what they
# reported of themselves ($background/cpu) is taken off again, so that
# they count in their own rows only.
cpu_mark() {
  local user sys
  times >"$timing/times.$BASHPID"
  { read -r _ _; read -r user sys; } <"$timing/times.$BASHPID"
  cpu_now=$(($(whole_seconds "$user") + $(whole_seconds "$sys")))
  if [ -n "${background_pid:-}" ] && [ -f "$background/cpu" ] &&
    ! kill -0 "$background_pid" 2>/dev/null; then
    cpu_now=$((cpu_now - $(cat "$background/cpu")))
  fi
}
# whole_seconds 1m2.345s: 62
whole_seconds() {
  local minutes=${1%%m*} seconds=${1#*m}
  seconds=${seconds%s}
  echo $((minutes * 60 + 10#${seconds%%.*}))
}
# measured WHAT COMMAND…: runs COMMAND and notes its wall and processor time.
measured() {
  local what="$1" start=$SECONDS before status=0
  shift
  cpu_mark
  before=$cpu_now
  "$@" || status=$?
  cpu_mark
  printf '%s\t%s\t%s\n' "$((SECONDS - start))" "$((cpu_now - before))" "$what" >>"$timing/cpu.tsv"
  return "$status"
}
# The table at the end of the run.
report_times() {
  local wall cpu what
  printf '== where the time went (%s processors)\n' "$(nproc)"
  # A step's processor time is its own commands'; the background builds'
  # is in the second table.
  printf '  %-80s %8s %10s\n' "step" "wall" "processor"
  while IFS=$'\t' read -r wall cpu what; do
    printf '  %-80s %8s %10s\n' "$what" "$(clock "$wall")" "$(clock "$cpu")"
  done <"$timing/steps.tsv"
  printf '  %-80s %8s %10s\n' "build or lint" "wall" "processor"
  while IFS=$'\t' read -r wall cpu what; do
    printf '  %-80s %8s %10s\n' "$what" "$(clock "$wall")" "$(clock "$cpu")"
  done <"$timing/cpu.tsv"
  printf '  the whole run: %s; the most memory held at once: %s\n' "$(clock $SECONDS)" \
    "$(cat "$timing/peak-memory" 2>/dev/null || echo "not measured")"
}
# Every build of the run shares the memory with the one beside it: each
# sizes its parallel jobs for half of what is free (scripts/jobs.sh).
export CORVA_BUILD_SHARES=2

"$here/scripts/install-deps.sh"

# The background builds, one after another; each writes its output to
# NAME.log and its exit status to NAME.status in $background.
background="$build-background"
rm -rf "$background"
mkdir -p "$background"
in_background() {
  local name="$1"
  shift
  local rc=0
  measured "build: $name (in the background)" "$@" >"$background/$name.log" 2>&1 || rc=$?
  echo "$rc" >"$background/$name.status"
}
# Its own process group (set -m), so that it can be stopped as a whole.
set -m
(
  chrt --idle -p 0 "$BASHPID" >/dev/null 2>&1 || renice -n 19 -p "$BASHPID" >/dev/null || true
  in_background fuzz "$here/scripts/fuzz.sh" --ci --build-only
  in_background tsan env CORVA_PRESET=tsan CORVA_BUILD_DIR="$tsan_build" \
    CORVA_BUILD_TARGETS="${tsan_suites[*]}" "$here/scripts/build.sh"
  # The release preset's program (scripts/release.sh), with line tables
  # added: they change no code, and the check reads each unit's compile
  # flags from them.
  in_background hardened env CORVA_PRESET=release CORVA_BUILD_TESTS=ON \
    CORVA_BUILD_DIR="$hardened_build" CORVA_BUILD_TARGETS=corvamesh "$here/scripts/build.sh" \
    -DCORVA_WERROR=ON -DCMAKE_CXX_FLAGS=-g1 -DCMAKE_C_FLAGS=-g1
  cpu_mark
  echo "$cpu_now" >"$background/cpu"
) &
background_pid=$!
set +m
# Stops the background builds when this script ends early.
trap 'kill -- -$background_pid 2>/dev/null || true' EXIT
# built NAME: shows a background build's output; fails when it failed.
built() {
  cat "$background/$1.log"
  [ "$(cat "$background/$1.status")" = 0 ] || { echo "the $1 build failed"; return 1; }
}

say "build: the test build (AddressSanitizer, UndefinedBehaviorSanitizer)"
measured "build: the test build" env CORVA_PRESET=asan-ubsan CORVA_BUILD_DIR="$build" \
  "$here/scripts/build.sh"

status=0
# failed WHAT: the step WHAT failed.
failed() {
  status=1
  note_failure "$1"
}
say "layout: the product folders depend on nothing of testing/, layers and sizes hold"
"$here/scripts/check-layout.sh" --self-test || failed "layout (self-test)"
"$here/scripts/check-layout.sh" || failed "layout"
say "lint"; measured "lint" "$here/scripts/lint.sh" "$build" || failed "lint"

say "C++ tests (AddressSanitizer, UndefinedBehaviorSanitizer)"
(corva_sanitizer_env asan-ubsan && cd "$build" && corva_ctest --output-on-failure -j "$test_jobs") ||
  { status=1; (cd "$build" && note_ctest_failures "C++ tests (AddressSanitizer, UndefinedBehaviorSanitizer)"); }

front="$here/desktop-app/frontend"
if [ -f "$front/package.json" ]; then
  say "page tests"
  (cd "$front" && npm test --silent) || failed "page tests: Vitest"
  (cd "$front" && npm run check --silent) || failed "page tests: svelte-check"
  # The screenshots build the page with Vite, which refuses to run beside
  # another build of the page (a background build's): the page builds share
  # a lock (desktop-app/CMakeLists.txt).
  (cd "$front" && flock node_modules/.corva-page-build.lock npm run shots --silent) ||
    failed "page tests: the screenshots of the page"
fi

if [ -x "$here/testing/e2e/run.sh" ]; then
  say "end-to-end tests (AddressSanitizer, UndefinedBehaviorSanitizer)"
  e2e() (corva_sanitizer_env asan-ubsan && CORVA_BUILD_DIR="$build" "$here/testing/e2e/run.sh")
  noted "end-to-end tests" e2e || status=1
fi
if [ -x "$here/bench/run.sh" ]; then
  # The smoke pass checks the fault figures only, never a timing, so the
  # sanitized build serves.
  say "fault runs and a short pass of the benchmarks (AddressSanitizer, UndefinedBehaviorSanitizer)"
  bench() (corva_sanitizer_env asan-ubsan &&
    CORVA_BENCH_NO_BUILD=1 CORVA_BUILD_DIR="$build" "$here/bench/run.sh" --smoke)
  noted "fault runs and benchmarks" bench || status=1
fi

say "waiting for the background builds (fuzz targets, ThreadSanitizer, hardened)"
wait "$background_pid" || true
trap - EXIT

say "build: the fuzz targets"
if built fuzz; then
  say "fuzzing: a bounded run of each target"
  "$here/scripts/fuzz.sh" --ci --no-build || failed "fuzzing"
else
  failed "the fuzz targets' build"
fi

say "build: the concurrent suites (ThreadSanitizer)"
if built tsan; then
  say "C++ tests of the concurrent suites (ThreadSanitizer)"
  only=$(IFS='|'; echo "${tsan_suites[*]}")
  (corva_sanitizer_env tsan && cd "$tsan_build" &&
    ctest --output-on-failure -j "$test_jobs" -R "^($only)\$") ||
    { status=1; (cd "$tsan_build" && note_ctest_failures "C++ tests of the concurrent suites (ThreadSanitizer)"); }
else
  failed "the ThreadSanitizer build"
fi

say "build: the program as it ships (hardened)"
if built hardened; then
  say "hardening of the program"
  (cd "$hardened_build" && ctest --output-on-failure -R '^(hardening_test|core_dump_test)$') ||
    failed "hardening of the program"
else
  failed "the hardened build"
fi
say "report"
report_times
if [ "$status" -ne 0 ]; then
  say "failed:"
  cat "$CORVA_FAILURES"
else
  say "done"
fi
exit $status
