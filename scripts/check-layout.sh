#!/usr/bin/env bash
# Checks that the product's folders depend on nothing of the tests' folder:
# no source in desktop-app/, internal/ or api/ includes a header of testing/,
# and no CMakeLists.txt there names a target that testing/ defines (the local
# service, the test CA, the fixtures). Fixtures and the suites that need them
# live under testing/; unit tests stay beside their code.
set -euo pipefail
cd "$(dirname "$0")/.."
product=(desktop-app internal api)
status=0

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
exit $status
