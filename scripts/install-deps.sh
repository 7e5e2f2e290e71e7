#!/usr/bin/env bash
# Installs every Debian and npm package the project needs. Idempotent: when
# everything is present it only checks and returns.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

packages=(
  cmake ninja-build g++ pkg-config ccache git
  libgrpc++-dev libgrpc-dev protobuf-compiler-grpc libprotobuf-dev protobuf-compiler
  libgtk-4-dev libwebkitgtk-6.0-dev libsoup-3.0-dev libfontconfig-dev
  libsecret-1-dev libcurl4-openssl-dev nlohmann-json3-dev libarchive-dev libsodium-dev
  libssl-dev libre2-dev libcpp-httplib-dev uuid-dev openssl
  libgtest-dev libgmock-dev
  xvfb xauth gnome-keyring dbus dbus-x11 python3-dbus python3-gi xdotool imagemagick
  chromium fonts-noto-color-emoji
  desktop-file-utils appstream
  nodejs npm
  # Clang for lint and the fuzz targets; clang-16 does not bring its
  # libFuzzer and sanitizer runtimes, which the fuzz targets link with.
  clang-16 clang-tidy-16 clang-format-16 clang-tools-16 libclang-rt-16-dev
)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

missing=()
find_missing() {
  missing=()
  for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      # node may come from elsewhere than Debian's package; accept a working one.
      case "$p" in
        nodejs) command -v node >/dev/null && continue ;;
        npm) command -v npm >/dev/null && continue ;;
      esac
      missing+=("$p")
    fi
  done
}

# Runs "$@" until it succeeds, for at most 15 minutes. Only for a step whose
# one failure on a shared machine is a lock that another install holds:
# debconf's database stays locked while any other package is configured.
until_unlocked() {
  local deadline=$((SECONDS + 900))
  until "$@"; do
    if ((SECONDS >= deadline)); then
      echo "install-deps: still locked by another install after 15 minutes: $*" >&2
      return 1
    fi
    echo "install-deps: waiting for another install to finish"
    sleep 5
  done
}

find_missing
if [ ${#missing[@]} -gt 0 ]; then
  # Two runs started together on a new machine both find packages missing:
  # the second waits here for the first, then installs only what is still
  # missing (usually nothing).
  lock_file=/var/lock/corvamesh-install-deps.lock
  "${sudo_cmd[@]}" touch "$lock_file"
  "${sudo_cmd[@]}" chmod 666 "$lock_file" 2>/dev/null || true
  exec 9<"$lock_file"
  if ! flock -n 9; then
    echo "install-deps: another install of this project runs; waiting for it"
    flock -w 1800 9 || { echo "install-deps: the other install did not end in 30 minutes" >&2; exit 1; }
  fi
  find_missing
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  apt_options=()
  if [ -n "${CI:-}" ]; then
    # A CI machine is thrown away after the run: dpkg need not sync every
    # file it unpacks, nor rebuild the manual pages' index.
    apt_options+=(-o Dpkg::Options::=--force-unsafe-io)
    until_unlocked bash -c 'echo "man-db man-db/auto-update boolean false" | "$@" debconf-set-selections' \
      bash "${sudo_cmd[@]}"
  fi
  # A shared machine may be running another install: wait for its lock
  # rather than fail at once.
  apt_options+=(-o DPkg::Lock::Timeout=900)
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q "${apt_options[@]}"
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
    "${apt_options[@]}" "${missing[@]}"
fi
exec 9<&-

# The page's packages, exactly as the lock file pins them.
front="$here/desktop-app/frontend"
if [ -f "$front/package-lock.json" ]; then
  stamp="$front/node_modules/.corva-lock"
  if [ ! -f "$stamp" ] || ! cmp -s "$front/package-lock.json" "$stamp"; then
    (cd "$front" && npm ci --no-audit --no-fund --loglevel=error)
    cp "$front/package-lock.json" "$stamp"
  fi
fi
for extra in testing/e2e bench; do
  dir="$here/$extra"
  if [ -f "$dir/package-lock.json" ]; then
    stamp="$dir/node_modules/.corva-lock"
    if [ ! -f "$stamp" ] || ! cmp -s "$dir/package-lock.json" "$stamp"; then
      (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
      cp "$dir/package-lock.json" "$stamp"
    fi
  fi
done
