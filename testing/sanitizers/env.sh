# shellcheck shell=bash
# Sourced by scripts/test.sh: the run-time options of the sanitized builds
# (the same as the test presets of CMakePresets.json), exported for ctest and
# for the end-to-end and benchmark runners, whose programs inherit them.
#   corva_sanitizer_env asan-ubsan | tsan
corva_sanitizer_env() {
  local supp
  supp=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
  case "$1" in
    asan-ubsan)
      export ASAN_OPTIONS="detect_stack_use_after_return=1:strict_string_checks=1:check_initialization_order=1"
      export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
      export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
      # GTK draws with cairo, not GL: Mesa's software driver (Debian's
      # 22.3.6-1+deb12u2) loses 128 bytes in every process that draws with
      # it, and is sometimes unloaded before the exit's leak check, so that
      # no suppression can name it. The suites' virtual display has no GPU,
      # so the window paints without compositing either way.
      export GDK_DEBUG=gl-disable
      ;;
    tsan)
      export TSAN_OPTIONS="suppressions=$supp/tsan.supp:second_deadlock_stack=1:halt_on_error=1"
      ;;
    *) echo "corva_sanitizer_env: unknown build $1" >&2; return 2 ;;
  esac
}

# Run in a build folder after ctest failed: the names of the suites that
# failed, one a line.
corva_ctest_failed() {
  local failed=Testing/Temporary/LastTestsFailed.log
  [ -f "$failed" ] || return 0
  sed -n 's/^[0-9]*:\(.*\)$/\1/p' "$failed" | sort -u
}

# Run in a build folder after ctest ran: what the suite NAME printed.
#   corva_ctest_output NAME
corva_ctest_output() {
  local log=Testing/Temporary/LastTest.log
  [ -f "$log" ] || return 0
  awk -v name="$1" '
    match($0, /^[0-9]+\/[0-9]+ Testing: /) { inside = substr($0, RLENGTH + 1) == name; next }
    inside
  ' "$log"
}

# ctest with one allowance: LeakSanitizer's own stop-the-world tracer now and
# then crashes at a process's exit ("Tracer caught signal 11", then "LeakSanitizer
# has encountered a fatal error") after every test of the suite has passed;
# it is a fault of the sanitizer runtime, not of the suite, and a rerun does
# not meet it. When every failed suite failed only that way, those suites are
# run once more and their second result counts; any other failure stands.
#   corva_ctest [ctest arguments…]   (run in the build folder)
corva_ctest() {
  local status=0
  ctest "$@" || status=$?
  [ "$status" -eq 0 ] && return 0
  local names name
  names=$(corva_ctest_failed)
  [ -n "$names" ] || return "$status"
  while read -r name; do
    corva_ctest_output "$name" | grep -q 'LeakSanitizer has encountered a fatal error' || return "$status"
  done <<<"$names"
  echo "== only LeakSanitizer's tracer crashed (in: $(echo "$names" | tr '\n' ' ')); running those once more"
  ctest --output-on-failure --rerun-failed
}
