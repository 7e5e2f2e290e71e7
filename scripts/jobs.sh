# shellcheck shell=bash
# Sourced by the build, lint and fuzz scripts: how many jobs a step runs at
# once. A compile of ours can take 1.9 GB (a unity unit of eight sources
# under a sanitizer), so on a machine with many cores and little memory one job per
# core runs out of memory; the kernel then kills a compiler, and the build
# fails with "Killed signal terminated program".
#
# corva_jobs MB_PER_JOB [SHARES]: prints the number of processors, but no
# more jobs of MB_PER_JOB each than fit in 1/SHARES of the memory available
# now (SHARES: how many such steps run at the same time); at least 1.
corva_jobs() {
  local per="$1" shares="${2:-1}" cores avail fit
  cores=$(nproc)
  avail=$(awk '/^MemAvailable:/ { print int($2 / 1024) }' /proc/meminfo 2>/dev/null || true)
  [ -n "$avail" ] || avail=$((cores * per * shares))
  fit=$((avail / shares / per))
  ((fit < cores)) || fit=$cores
  ((fit >= 1)) || fit=1
  echo "$fit"
}
