#!/usr/bin/env bash
# Runs every linter and exits non-zero on any finding:
#   format  clang-format over our C++ (checks only; scripts/format.sh writes)
#   tidy    clang-tidy over our sources in compile_commands.json, with
#           -Wthread-safety: this is also the lock-annotation build
#   eslint  the page's ESLint (Svelte plugin, layering rules), and the
#           layering rules against planted breaks (lint-planted.mjs)
#   pretty  Prettier over the page (checks only)
#   names   every backquoted name in a backend comment (`Foo`, `Foo::bar_`)
#           is a word of our code, protos or CMake, or of a library's headers
#           (scripts/lint-names.py), and the check catches a planted stale one
#   commits the messages of the commits the branch adds (scripts/lint-commits.py:
#           subjects and body lines of at most 72 characters), and the check
#           catches planted bad messages
# Usage: scripts/lint.sh [BUILD_DIR] (default $CORVA_BUILD_DIR or build/). The
# build folder is configured here when it has no compile_commands.json; only
# the generated headers are built, not the program.
#   CORVA_LINT_JOBS   parallel clang-tidy processes (default: one per
#                     processor, as many as fit in the memory available at
#                     1.5 GB each, or in 1/CORVA_BUILD_SHARES of it)
#   CORVA_LINT_STEPS  the steps to run (default "format tidy eslint pretty names commits")
#   CORVA_LINT_BASE   what the branch is checked against (default its upstream, else main)
#   CORVA_LINT_FILES  a regular expression: clang-tidy only the sources it matches
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
build=$(realpath -m "${1:-${CORVA_BUILD_DIR:-$here/build}}")
# shellcheck source=jobs.sh
source "$here/scripts/jobs.sh"
jobs=${CORVA_LINT_JOBS:-$(corva_jobs 1500 "${CORVA_BUILD_SHARES:-1}")}
steps=" ${CORVA_LINT_STEPS:-format tidy eslint pretty names commits} "
front=desktop-app/frontend
pick() { command -v "$1-16" || command -v "$1"; }

status=0
step() { echo "== lint: $1"; }
failed() { echo "lint: $1 found problems"; status=1; }

if [[ $steps == *" format "* ]]; then
  step "clang-format"
  mapfile -t cxx < <(git ls-files -- '*.cc' '*.h')
  printf '%s\0' "${cxx[@]}" |
    xargs -0 -n 50 "$(pick clang-format)" --dry-run -Werror --style=file || failed clang-format
fi

if [[ $steps == *" tidy "* ]]; then
  step "clang-tidy (with -Wthread-safety) in $build"
  if [ ! -f "$build/compile_commands.json" ]; then
    cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCORVA_BUILD_TESTS=ON >/dev/null
  fi
  # clang-tidy reads the generated headers (schema, build settings) the
  # sources include; build just those.
  mapfile -t generated < <(ninja -C "$build" -t targets all |
    sed -n 's/^\([^/][^:]*\.h\): CUSTOM_COMMAND$/\1/p')
  if [ ${#generated[@]} -gt 0 ] &&
    ! ninja -C "$build" -j "$jobs" "${generated[@]}" >"$build/lint-generate.log" 2>&1; then
    cat "$build/lint-generate.log"
    failed "generating headers"
  fi
  # Our sources only: what git tracks, so nothing generated into the build
  # folder and nothing outside the tree.
  files=${CORVA_LINT_FILES:-^$here/(api|bench|desktop-app|internal|testing)/.*\.cc$}
  # One clang-tidy per file, $jobs at once, each file's findings printed
  # together; a file clean at an earlier run of the same text, flags and
  # checks is not tidied again (scripts/tidy.py says how).
  /usr/bin/python3 "$here/scripts/tidy.py" "$build" "$jobs" "$(pick clang-tidy)" "$files" \
    >"$build/clang-tidy.log" 2>&1 || tidy_failed=1
  # The findings, without the per-file statistics clang-tidy prints.
  grep -v -E '^(.*clang-tidy[-0-9]* -p=|Suppressed [0-9]|Use -header-filter|[0-9]+ warnings? (and [0-9]+ errors? )?generated)' \
    "$build/clang-tidy.log" || true
  if [ -n "${tidy_failed:-}" ]; then failed clang-tidy; fi
fi

if [[ $steps == *" eslint "* ]]; then
  step "eslint"
  (cd "$front" && node scripts/gen-bridge.mjs >/dev/null && npx --no-install eslint --max-warnings 0 .) ||
    failed eslint
  # The layering rules, against planted breaks of them: a rule that stopped
  # matching would otherwise pass as silently as clean code.
  (cd "$front" && node scripts/lint-planted.mjs) || failed "eslint (planted layering breaks)"
fi

if [[ $steps == *" pretty "* ]]; then
  step "prettier"
  (cd "$front" && npx --no-install prettier --check --log-level warn .) || failed prettier
fi

if [[ $steps == *" names "* ]]; then
  step "names in comments"
  # The check against a planted stale name first: a check that stopped
  # finding misses would otherwise pass as quietly as a clean tree.
  /usr/bin/python3 scripts/lint-names.py --self-test || failed "names (self-test)"
  /usr/bin/python3 scripts/lint-names.py || failed names
fi

if [[ $steps == *" commits "* ]]; then
  step "commit messages"
  /usr/bin/python3 scripts/lint-commits.py --self-test || failed "commits (self-test)"
  /usr/bin/python3 scripts/lint-commits.py || failed commits
fi

exit $status
