#!/usr/bin/env bash
# Installs, builds and runs every test: C++ through ctest, the page through
# Vitest, then the browser end-to-end suites. Exits non-zero on any failure.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build="${CORVA_BUILD_DIR:-$here/build}"
"$here/scripts/install-deps.sh"
CORVA_BUILD_DIR="$build" "$here/scripts/build.sh"

status=0
echo "== layout: the product folders depend on nothing of testing/"
"$here/scripts/check-layout.sh" || status=1
echo "== lint"; "$here/scripts/lint.sh" "$build" || status=1

echo "== C++ tests"
(cd "$build" && ctest --output-on-failure -j "$(nproc)") || status=1

front="$here/desktop-app/frontend"
if [ -f "$front/package.json" ]; then
  echo "== page tests"
  (cd "$front" && npm test --silent && npm run check --silent && npm run shots --silent) || status=1
fi

if [ -x "$here/testing/e2e/run.sh" ]; then
  echo "== end-to-end tests"
  CORVA_BUILD_DIR="$build" "$here/testing/e2e/run.sh" || status=1
fi
if [ -x "$here/bench/run.sh" ]; then
  echo "== fault runs and a short pass of the benchmarks"
  CORVA_BENCH_NO_BUILD=1 CORVA_BUILD_DIR="$build" "$here/bench/run.sh" --smoke || status=1
fi
exit $status
