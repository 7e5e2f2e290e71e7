#!/usr/bin/env bash
# Formats our C++ (clang-format, .clang-format) and the page (Prettier,
# desktop-app/frontend/.prettierrc.json) in place. scripts/lint.sh checks the
# same without writing. With file arguments only those files are formatted.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
clang_format=${CLANG_FORMAT:-$(command -v clang-format-16 || command -v clang-format)}
front=desktop-app/frontend

if [ $# -gt 0 ]; then
  cxx=() page=()
  for f in "$@"; do
    case "$f" in
      *.cc | *.h) cxx+=("$f") ;;
      "$front"/*) page+=("${f#"$front"/}") ;;
    esac
  done
else
  mapfile -t cxx < <(git ls-files -- '*.cc' '*.h')
  page=(.)
fi
if [ ${#cxx[@]} -gt 0 ]; then
  printf '%s\0' "${cxx[@]}" | xargs -0 -n 50 "$clang_format" -i --style=file
fi
if [ ${#page[@]} -gt 0 ]; then
  (cd "$front" && npx --no-install prettier --write --log-level warn "${page[@]}")
fi
