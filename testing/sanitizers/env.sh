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
      ;;
    tsan)
      export TSAN_OPTIONS="suppressions=$supp/tsan.supp:second_deadlock_stack=1:halt_on_error=1"
      ;;
    *) echo "corva_sanitizer_env: unknown build $1" >&2; return 2 ;;
  esac
}
