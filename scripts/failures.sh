# shellcheck shell=bash
# Sourced by scripts/test.sh and the runners it calls. A full run prints
# tens of thousands of lines, and whoever reads a failed run often sees only
# its end; so each step that fails also writes a few lines into the file
# that $CORVA_FAILURES names (test.sh sets it and prints it last). Without
# that variable, nothing is written.

# failure_mark: how many lines the file has now; a step's runners may add
# lines of their own while it runs.
failure_mark() {
  if [ -n "${CORVA_FAILURES:-}" ] && [ -f "$CORVA_FAILURES" ]; then
    wc -l <"$CORVA_FAILURES"
  else
    echo 0
  fi
}

# note_failure WHAT [MARK]: adds one line; with MARK (of failure_mark,
# taken before the step), above the lines the step added, so that they read
# as its details.
note_failure() {
  [ -n "${CORVA_FAILURES:-}" ] || return 0
  local mark="${2:-}" rest
  if [ -z "$mark" ] || [ "$(failure_mark)" -le "$mark" ]; then
    echo "$1" >>"$CORVA_FAILURES"
    return 0
  fi
  rest=$(tail -n +"$((mark + 1))" "$CORVA_FAILURES")
  { head -n "$mark" "$CORVA_FAILURES"; echo "$1"; echo "$rest"; } >"$CORVA_FAILURES.new"
  mv "$CORVA_FAILURES.new" "$CORVA_FAILURES"
}

# noted WHAT COMMAND…: runs COMMAND; when it fails, notes WHAT above the
# lines that COMMAND noted itself, and returns its status.
noted() {
  local what="$1" mark status=0
  shift
  mark=$(failure_mark)
  "$@" || status=$?
  [ "$status" -eq 0 ] || note_failure "$what" "$mark"
  return "$status"
}

# note_tap_failures WHAT FILE: adds WHAT, then each failed test of the TAP
# report FILE (node --test) with the first lines of its error.
note_tap_failures() {
  note_failure "$1"
  [ -n "${CORVA_FAILURES:-}" ] && [ -f "$2" ] || return 0
  awk '
    /^ *not ok / { sub(/^ */, ""); print "    " $0; text = 0; next }
    text > 0 { if ($0 ~ /^ *[a-zA-Z]+:/ || $0 ~ /^ *\.\.\.$/) text = 0; else { sub(/^ */, ""); print "      " $0; text-- } next }
    /^ *error: \|-$/ { text = 3; next }
    /^ *error: / { sub(/^ *error: /, ""); print "      " $0 }
  ' "$2" | sed 's/\x1b\[[0-9;]*m//g' | head -n 40 >>"$CORVA_FAILURES" || true
}

# note_ctest_failures WHAT: run in a build folder after ctest failed; adds
# WHAT, then each failed test with its first lines of failure (GoogleTest's
# failures, the Python suites' failures and errors, a sanitizer's report, a
# timeout). Needs testing/sanitizers/env.sh, which reads ctest's logs.
# Never fails itself: a suite whose output matches none of the lines (or a
# list cut short) must not end the run before its other steps.
note_ctest_failures() {
  note_failure "$1"
  [ -n "${CORVA_FAILURES:-}" ] || return 0
  local name
  corva_ctest_failed | while read -r name; do
    echo "    $name" >>"$CORVA_FAILURES"
    corva_ctest_output "$name" |
      grep -E '(: Failure$|^\[  FAILED  \]|^(FAIL|ERROR): |ERROR: |SUMMARY: |runtime error|Timeout|Expected|Which is|Value of|^[A-Za-z]*Error: )' |
      sed 's/^/      /' | head -n 12 >>"$CORVA_FAILURES" || true
  done || true
  return 0
}
