#!/usr/bin/env bash
# Builds the shipped program (no tests) and makes its release: the archive
# that the program's self-update downloads and the manifest signed with an
# Ed25519 key.
#
#   scripts/release.sh --key KEY.pem [--origin URL] [--website URL]
#                      [--google-client-id ID] [--out DIR] [--program FILE]
#
#   --key       the update-signing private key in PEM form, as made by
#               `openssl genpkey -algorithm ed25519 -out KEY.pem`; the build
#               trusts its public key
#   --origin    the release download origin (default: the build's)
#   --website   the website origin that serves the manifests (default: the
#               build's)
#   --google-client-id
#               the built-in Google client id (default: the build's)
#   --out       where the archive and manifest.json go (default: release/)
#   --program   pack this program, built with the same settings, instead of
#               building one
#
# The release version is the project's (project() in CMakeLists.txt): the
# program reports it as its own, so the two must not differ.
#
# The build goes to $CORVA_RELEASE_BUILD_DIR (default build-release/).
# Publish manifest.json at <website>/desktop/updates/linux-amd64 and the
# archive at the download-url that the last lines print.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
key= origin= website= client_id= program=
out="$here/release"
while [ $# -gt 0 ]; do
  case "$1" in
    --key) key=${2:?}; shift 2 ;;
    --origin) origin=${2:?}; shift 2 ;;
    --website) website=${2:?}; shift 2 ;;
    --google-client-id) client_id=${2:?}; shift 2 ;;
    --out) out=${2:?}; shift 2 ;;
    --program) program=${2:?}; shift 2 ;;
    *) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2; exit 2 ;;
  esac
done
if [ -z "$key" ]; then
  echo "release: --key KEY.pem is required" >&2
  exit 2
fi
version=$(sed -n 's/^project([a-z_]* VERSION \([0-9.]*\).*/\1/p' "$here/CMakeLists.txt")
if [ -z "$origin" ]; then
  origin=$(sed -n 's/^set(CORVA_RELEASE_ORIGIN "\([^"]*\)".*/\1/p' "$here/desktop-app/CMakeLists.txt")
fi
# The raw public key is the last 32 bytes of its DER form.
public_key=$(openssl pkey -in "$key" -pubout -outform DER | tail -c 32 | base64 -w0)

build="${CORVA_RELEASE_BUILD_DIR:-$here/build-release}"
settings=(-DCORVA_UPDATE_PUBLIC_KEY="$public_key" -DCORVA_RELEASE_ORIGIN="$origin")
[ -n "$website" ] && settings+=(-DCORVA_WEBSITE_ORIGIN="$website")
[ -n "$client_id" ] && settings+=(-DCORVA_GOOGLE_CLIENT_ID="$client_id")
if [ -n "$program" ]; then
  targets="corva-release"
else
  targets="corvamesh corva-release"
fi
CORVA_BUILD_DIR="$build" CORVA_PRESET=release \
  CORVA_BUILD_TARGETS="$targets" "$here/scripts/build.sh" "${settings[@]}" >&2
if [ -z "$program" ]; then
  program="$build/corvamesh-desktop"
  strip --strip-all -o "$program" "$build/desktop-app/corvamesh"
fi
"$build/internal/desktoprelease/pack/corva-release" --program "$program" --version "$version" \
  --origin "$origin" --key "$key" --out "$out"
