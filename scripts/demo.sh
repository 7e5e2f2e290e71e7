#!/usr/bin/env bash
# Starts the local service with demo data, then the program against it, and
# stops the service when the program exits. It runs the development build
# of the program (corvamesh-dev), the one that follows the development
# routes to the service's stand-ins; the shipped program ignores them.
#   scripts/demo.sh <build dir>
set -euo pipefail
build="${1:?usage: scripts/demo.sh <build dir>}"
program="$build/desktop-app/corvamesh-dev"
service="$build/testing/localservice/corva-localservice"
if [ ! -x "$program" ]; then
  echo "demo: the program's development build $program is not built (configure with -DCORVA_BUILD_DEVHOST=ON)" >&2
  exit 1
fi
if [ ! -x "$service" ]; then
  echo "demo: the local service $service is not built" >&2
  exit 1
fi

tmp=$(mktemp -d)
svc=
cleanup() {
  if [ -n "$svc" ]; then
    kill "$svc" 2>/dev/null || true
    wait "$svc" 2>/dev/null || true
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT

# The service prints name=value lines, then "ready".
mkfifo "$tmp/out"
"$service" --demo >"$tmp/out" &
svc=$!
exec 3<"$tmp/out"
grpc= ca= route= bots_route= login= password=
while IFS= read -r -t 30 line <&3; do
  case "$line" in
    grpc=*) grpc=${line#grpc=} ;;
    ca=*) ca=${line#ca=} ;;
    storage-route=*) route=${line#storage-route=} ;;
    bots-route=*) bots_route=${line#bots-route=} ;;
    demo-login=*) login=${line#demo-login=} ;;
    demo-password=*) password=${line#demo-password=} ;;
    ready) break ;;
  esac
done
if [ -z "$grpc" ] || [ -z "$ca" ]; then
  echo "demo: the local service did not start" >&2
  exit 1
fi

echo "Local service on $grpc"
echo "Sign in as $login (or user name ${login%@*}) with the password $password"
status=0
# Files sent in the demo go to the service's own storage receiver, and the
# personal AI requests to its bots API.
CORVAMESH_API_ADDRESS="$grpc" CORVAMESH_STORAGE_CONNECT_TO="$route" \
  CORVAMESH_BOTS_CONNECT_TO="$bots_route" SSL_CERT_FILE="$ca" "$program" || status=$?
exit "$status"
