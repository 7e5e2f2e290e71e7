#!/usr/bin/env bash
# Installs the build into a fresh prefix and checks that it holds the
# program, the desktop entry naming it there, every icon at its size and
# the metainfo.
#   install_test.sh <build dir> <prefix>
set -euo pipefail
build=$1
prefix=$2
rm -rf "$prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null

fail=0
check() {
  if eval "$2"; then echo "ok: $1"; else echo "FAILED: $1" >&2; fail=1; fi
}
id=com.corvamesh.desktop
share="$prefix/share"
entry="$share/applications/$id.desktop"
check "the program is installed" "[ -x '$prefix/bin/corvamesh' ]"
# Started as the update helper with nothing staged it says so and fails,
# without a display: enough to show that the installed copy runs.
runs=false
if ! out=$("$prefix/bin/corvamesh" --corva-update-helper 2>&1) && [[ $out == *"no staged update"* ]]; then
  runs=true
fi
check "the installed program runs" "$runs"
check "the entry is installed" "[ -f '$entry' ]"
check "Exec names the installed program" "grep -qx 'Exec=$prefix/bin/corvamesh %u' '$entry'"
check "the entry is not marked as the program's own copy" "! grep -q '^X-Corvamesh' '$entry'"
check "the scalable icon" "[ -f '$share/icons/hicolor/scalable/apps/$id.svg' ]"
for size in 16 22 24 32 48 64 128 256; do
  png="$share/icons/hicolor/${size}x${size}/apps/$id.png"
  # Width and height are the big-endian words at bytes 16 and 20 of a PNG.
  dims=$(od -An -tu1 -j16 -N8 "$png" 2>/dev/null | awk '{print $3*256+$4 "x" $7*256+$8}')
  check "the ${size}x${size} icon" "[ '$dims' = '${size}x${size}' ]"
done
check "the metainfo" "grep -q '<id>$id</id>' '$share/metainfo/$id.metainfo.xml'"
check "the metainfo names the entry" \
  "grep -q '<launchable type=\"desktop-id\">$id.desktop</launchable>' '$share/metainfo/$id.metainfo.xml'"
exit $fail
