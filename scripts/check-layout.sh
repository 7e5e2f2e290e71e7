#!/usr/bin/env bash
# Checks that the product's folders depend on nothing of the tests' folder:
# no source in desktop-app/, internal/ or api/ includes a header of testing/,
# and no CMakeLists.txt there names a target that testing/ defines (the local
# service, the test CA, the fixtures). Fixtures and the suites that need them
# live under testing/; unit tests stay beside their code. It also keeps the
# chat backend's layers in order, and files under their size limits (below).
# Usage: scripts/check-layout.sh [--self-test]   (--self-test: the size check
# against planted files over and at its limits)
set -euo pipefail
cd "$(dirname "$0")/.."
product=(desktop-app internal api)
status=0

# Sizes, in lines: a C++ header at most 400, a page store (.svelte.ts) or
# component (.svelte) at most 600. One over it is split by what changes
# together, never squeezed. over_limit LIMIT WHAT FILE... reports each file
# over LIMIT and fails when there is one.
over_limit() {
  local limit=$1 what=$2 file lines bad=0
  shift 2
  for file in "$@"; do
    [ -f "$file" ] || continue  # deleted in the work tree, not yet in the index
    lines=$(wc -l <"$file")
    if [ "$lines" -gt "$limit" ]; then
      echo "check-layout: $file has $lines lines, over the $limit of $what (split it)" >&2
      bad=1
    fi
  done
  return $bad
}
session_header=desktop-app/internal/chat/core/session.h
# The session core's header has a limit of its own, 200 lines, held apart
# from the other headers': the core stays small, and what one area needs
# lives in that area. 0 lifts the limit (the self-test still runs).
hold_session_header=1
check_sizes() {
  local bad=0
  mapfile -t headers < <(git ls-files -- '*.h' ':!:*/node_modules/*' | grep -vxF "$session_header")
  over_limit 400 "a C++ header" "${headers[@]}" || bad=1
  if [ "$hold_session_header" = 1 ]; then
    over_limit 200 "the session core's header" "$session_header" || bad=1
  fi
  mapfile -t stores < <(git ls-files -- 'desktop-app/frontend/src/*.svelte.ts')
  over_limit 600 "a page store" "${stores[@]}" || bad=1
  mapfile -t components < <(git ls-files -- 'desktop-app/frontend/src/*.svelte')
  over_limit 600 "a page component" "${components[@]}" || bad=1
  return $bad
}

if [ "${1:-}" = --self-test ]; then
  planted=$(mktemp -d)
  trap 'rm -rf "$planted"' EXIT
  lines() { seq "$1" >"$planted/$2"; }
  lines 400 at.h
  lines 401 over.h
  lines 600 at.svelte
  lines 601 over.svelte.ts
  lines 201 session.h
  failures=0
  expect() { # expect pass|fail LIMIT FILE
    local want=$1 got=pass
    over_limit "$2" planted "$planted/$3" 2>/dev/null || got=fail
    if [ "$got" != "$want" ]; then
      echo "check-layout self-test: $3 against $2: expected $want, got $got" >&2
      failures=1
    fi
  }
  expect pass 400 at.h
  expect fail 400 over.h
  expect pass 600 at.svelte
  expect fail 600 over.svelte.ts
  expect fail 200 session.h
  [ $failures = 0 ] && echo "check-layout self-test: planted files over and at the limits judged as expected"
  exit $failures
fi

check_sizes || status=1

if git grep -nE '#[[:space:]]*include[[:space:]]*[<"]testing/' -- "${product[@]}"; then
  echo "check-layout: the product includes testing/ (move the fixture or suite under testing/)" >&2
  status=1
fi

# Targets defined under testing/, as add_library/add_executable name them.
mapfile -t targets < <(git grep -hoE '^[[:space:]]*add_(library|executable)\([[:space:]]*[A-Za-z0-9_.+-]+' \
  -- 'testing/*CMakeLists.txt' | sed -E 's/.*\([[:space:]]*//' | sort -u)
for target in "${targets[@]}"; do
  # Code only: what follows a # is a comment.
  hits=$(git grep -nwF -e "$target" -- $(printf "%s/*CMakeLists.txt " "${product[@]}") \
    | awk -F: -v t="$target" '{ line = $0; sub(/^[^:]*:[^:]*:/, "", line); sub(/#.*/, "", line);
        if (match(line, "(^|[^A-Za-z0-9_.+-])" t "($|[^A-Za-z0-9_.+-])")) print }' || true)
  if [ -n "$hits" ]; then
    echo "$hits"
    echo "check-layout: a product target names the test target '$target'" >&2
    status=1
  fi
done

# The chat backend's layers, lowest first: a file includes headers of its own
# layer and of lower ones only, and a layer's CMakeLists.txt links no target
# of its own rank or above. Layers of one rank stay independent of each other.
# Files directly in chat/ (the umbrella) rank above every layer.
chat=desktop-app/internal/chat
declare -A rank=([base]=0 [records]=1 [media]=1 [secrets]=1 [signin]=1 [core]=2 [areas]=3 [.]=4)
layer_of() { # the layer of a path below $chat/: its first folder, or . for chat/ itself
  local rest=${1#"$chat"/}
  case $rest in */*) echo "${rest%%/*}" ;; *) echo . ;; esac
}
name_of() { if [ "$1" = . ]; then echo "$chat/ (the umbrella)"; else echo "$chat/$1"; fi; }
for layer in $(git ls-files -- "$chat/*/*" | sed -E "s#^$chat/([^/]+)/.*#\1#" | sort -u); do
  if [ -z "${rank[$layer]+x}" ]; then
    echo "check-layout: $chat/$layer is no known layer (give it a rank here)" >&2
    status=1
  fi
done
while IFS= read -r hit; do
  file=${hit%%:*}
  target=$(sed -E 's/.*#[[:space:]]*include[[:space:]]*"([^"]*)".*/\1/' <<<"${hit#*:*:}")
  from=$(layer_of "$file") to=$(layer_of "$target")
  [ -n "${rank[$from]+x}" ] && [ -n "${rank[$to]+x}" ] || continue
  if [ "$from" != "$to" ] && [ "${rank[$to]}" -ge "${rank[$from]}" ]; then
    echo "$hit"
    echo "check-layout: $(name_of "$from") includes $(name_of "$to"), which is not below it" >&2
    status=1
  fi
done < <(git grep -nE "#[[:space:]]*include[[:space:]]*\"$chat/" -- "$chat" || true)
# The targets each layer defines, and every CMakeLists.txt of a layer that
# names one of a layer not below its own.
declare -A owner=([chat]=.)
while IFS=: read -r file target; do
  owner[$target]=$(layer_of "$file")
done < <(git grep -oE '^[[:space:]]*add_library\([[:space:]]*[A-Za-z0-9_]+' -- "$chat/*/CMakeLists.txt" \
  | sed -E 's/:[[:space:]]*add_library\([[:space:]]*/:/' || true)
for list in $(git ls-files -- "$chat/*/CMakeLists.txt"); do
  from=$(layer_of "$list")
  [ -n "${rank[$from]+x}" ] || continue
  for target in "${!owner[@]}"; do
    to=${owner[$target]}
    [ "$to" = "$from" ] && continue
    [ -n "${rank[$to]+x}" ] && [ "${rank[$to]}" -lt "${rank[$from]}" ] && continue
    hits=$(awk -v t="$target" -v f="$list" '{ line = $0; sub(/#.*/, "", line);
        if (match(line, "(^|[^A-Za-z0-9_.+/-])" t "($|[^A-Za-z0-9_.+/-])")) print f ":" NR ":" $0 }' "$list")
    if [ -n "$hits" ]; then
      echo "$hits"
      echo "check-layout: $(name_of "$from") links '$target' of $(name_of "$to"), which is not below it" >&2
      status=1
    fi
  done
done
exit $status
