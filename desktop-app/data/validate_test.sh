#!/usr/bin/env bash
# The desktop's own validators on the installed files (desktop_install puts
# them into <prefix>):
#   validate_test.sh entry <prefix> <corva-desktop-entry>
#       desktop-file-validate on the installed entry, and on one made for a
#       build with a Google client id, whose URL hand-over line it then holds
#   validate_test.sh metainfo <prefix>
#       appstreamcli validate on the installed metainfo
set -euo pipefail
what=$1
prefix=$2
id=com.corvamesh.desktop
case "$what" in
  entry)
    desktop-file-validate "$prefix/share/applications/$id.desktop"
    tmp=$(mktemp -d)
    trap 'rm -rf "$tmp"' EXIT
    "$3" "/opt/Corvamesh Desktop/corvamesh" 123456789012-abcdefghijklmnop.apps.googleusercontent.com \
      >"$tmp/$id.desktop"
    desktop-file-validate "$tmp/$id.desktop"
    grep -qx 'MimeType=x-scheme-handler/com.googleusercontent.apps.123456789012-abcdefghijklmnop;' \
      "$tmp/$id.desktop"
    grep -qx 'Exec="/opt/Corvamesh Desktop/corvamesh" %u' "$tmp/$id.desktop"
    echo "ok: both entries are valid"
    ;;
  metainfo)
    appstreamcli validate --no-net --explain "$prefix/share/metainfo/$id.metainfo.xml"
    ;;
  *)
    echo "usage: validate_test.sh entry|metainfo <prefix> [corva-desktop-entry]" >&2
    exit 2
    ;;
esac
