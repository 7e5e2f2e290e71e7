#!/usr/bin/env bash
# Builds what the benchmarks need, then prints the table of figures and the
# fault figures. Every figure is measured against the baseline window in the
# same run. Each run has its own X server, session bus, keyring and home.
#
#   bench/run.sh            the full benchmarks and the fault runs
#   bench/run.sh --smoke    one short pass of each (what CI runs); exits
#                           non-zero when a fault figure is wrong, never for
#                           a timing
#   bench/run.sh --faults   the fault runs only
#   bench/run.sh --bench [bench.mjs options]
#                           the benchmarks only
#   bench/run.sh --history N [bench.mjs options]
#                           only the memory of the 50-message conversation
#                           and of an N-message history, by process
# CORVA_BUILD_DIR picks the build tree (default build/).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
export CORVA_BUILD_DIR="${CORVA_BUILD_DIR:-$root/build}"
mode="${1:-full}"

if [ -z "${CORVA_BENCH_NO_BUILD:-}" ]; then
  "$root/scripts/build.sh" >/dev/null
  cmake --build "$CORVA_BUILD_DIR" --target corva-bench-baseline >/dev/null
fi
# shellcheck source=../scripts/steps.sh
source "$root/scripts/steps.sh"
# shellcheck source=../scripts/failures.sh
source "$root/scripts/failures.sh"

# The fault runs: the stream in the real window; the bridge and the
# secret store against the development host with a keyring and no display,
# so that a locked keyring refuses at once instead of prompting.
faults() {
  local status=0
  # The bus logs every unlock prompt that cannot open; keep that out of the
  # figures and show it only when the run fails.
  noted "  fault runs: args, secrets, rotate, live, keyring" step "$root/scripts/with-keyring.sh" \
    env GRPC_VERBOSITY=NONE node "$here/faults.mjs" "$@" \
    --part args --part secrets --part rotate --part live --part keyring 2>"$tmp/keyring.log" ||
    { status=1; tail -n 40 "$tmp/keyring.log" >&2; }
  noted "  fault runs: stream, network" \
    in_window env GRPC_VERBOSITY=NONE node "$here/faults.mjs" "$@" --part stream --part network || status=1
  noted "  fault runs: shell" in_window env GRPC_VERBOSITY=NONE node "$here/faults.mjs" "$@" --part shell ||
    status=1
  noted "  fault runs: burst, memory" in_window env GRPC_VERBOSITY=NONE node "$here/faults.mjs" "$@" \
    --part burst --part memory || status=1
  noted "  fault runs: update" step node "$here/faults.mjs" "$@" --part update || status=1
  return "$status"
}

status=0
case "$mode" in
  full|--full)
    in_window env GRPC_VERBOSITY=NONE node "$here/bench.mjs" || status=1
    faults || status=1
    ;;
  --smoke)
    noted "  the benchmarks' smoke pass" in_window env GRPC_VERBOSITY=NONE node "$here/bench.mjs" --smoke ||
      status=1
    faults --smoke || status=1
    ;;
  --faults)
    faults || status=1
    ;;
  --bench)
    in_window env GRPC_VERBOSITY=NONE node "$here/bench.mjs" "${@:2}" || status=1
    ;;
  --history)
    in_window env GRPC_VERBOSITY=NONE node "$here/bench.mjs" --only history --history "${2:?the history length}" "${@:3}" || status=1
    ;;
  *)
    echo "usage: bench/run.sh [--smoke | --faults | --bench [options] | --history N [options]]" >&2
    exit 2
    ;;
esac
exit "$status"
