#!/usr/bin/env bash
# Runs one test command in a private network namespace with only loopback up,
# and with a private HOME, temporary folder, registry, log folder, named
# object folder, service-manager folder and power-event socket that are removed afterwards. Tests may then use the system's
# fixed ports in parallel, and no packet leaves the machine.
#   netns-run.sh [--xvfb] PROGRAM ARGS...
set -u
xvfb=0
if [ "${1:-}" = "--xvfb" ]; then xvfb=1; shift; fi

if [ -z "${KV_NETNS_INNER:-}" ]; then
  export KV_NETNS_INNER=1
  if [ "$(id -u)" = 0 ]; then
    exec unshare --net -- "$0" $([ $xvfb = 1 ] && echo --xvfb) "$@"
  else
    exec unshare --net --map-root-user -- "$0" $([ $xvfb = 1 ] && echo --xvfb) "$@"
  fi
fi

ip link set lo up || { echo "netns-run: cannot bring loopback up" >&2; exit 1; }

root=$(mktemp -d "${TMPDIR:-/tmp}/kvns-XXXXXX")
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/home" "$root/allusers" "$root/tmp" "$root/registry" "$root/logs" "$root/objects" "$root/services"
export HOME="$root/home" UserProfile="$root/home" AllUsersProfile="$root/allusers"
export TMPDIR="$root/tmp" KIVORA_REGISTRY_ROOT="$root/registry"
export KIVORA_LOG_DIRECTORY="$root/logs" KIVORA_OBJECT_ROOT="$root/objects"
export KIVORA_SERVICE_ROOT="$root/services" KIVORA_POWER_SOCKET="$root/power.sock"
export KIVORA_TEST_ROOT="$root"
# Tests point the board addresses at loopback; nothing reaches the board network.
export KIVORA_BOARD_ADDRESS=127.0.0.1 KIVORA_BOARD_ADDRESS_ALTERNATE=127.0.0.2

if [ $xvfb = 1 ] && [ -z "${DISPLAY:-}" ]; then
  xvfb-run -a -s "-screen 0 1280x1024x24" "$@"
else
  "$@"
fi
