# shellcheck shell=bash
# Sourced by the wrappers that run one command with a scratch folder of its
# own (bash, set -u). Makes $tmp and points TMPDIR at it, so that what the
# command and its helpers put in "the temporary folder" (xvfb-run's folder,
# a test's fixtures) lands there too, and gives `run_group`, which runs the
# command as a process group of its own and returns its status. At exit, an
# interrupt or a TERM included, every process of that group still running is
# asked to end (and killed after 10 s), and only once none is left is $tmp
# removed, so that nothing writes into it after.

tmp=$(mktemp -d)
group=

# Whether a process of the group still runs (a zombie writes nothing).
group_runs() {
  local pid
  for pid in $(pgrep -g "$group" 2>/dev/null); do
    [ "$(ps -o stat= -p "$pid" 2>/dev/null | cut -c1)" = Z ] || return 0
  done
  return 1
}

end_group() {
  [ -n "$group" ] || return 0
  group_runs || return 0
  kill -TERM -- "-$group" 2>/dev/null || true
  local i
  for ((i = 0; i < 100; i++)); do
    group_runs || return 0
    sleep 0.1
  done
  kill -KILL -- "-$group" 2>/dev/null || true
  for ((i = 0; i < 20; i++)); do
    group_runs || return 0
    sleep 0.1
  done
}

trap 'end_group; rm -rf "$tmp"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
export TMPDIR="$tmp"

run_group() {
  set -m
  "$@" &
  group=$!
  set +m
  local status=0
  wait "$group" || status=$?
  return "$status"
}
