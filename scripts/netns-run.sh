#!/usr/bin/env bash
# Runs one test command in a private network namespace with only loopback up,
# and with a private HOME, temporary folder, registry, log folder, named
# object folder, service-manager folder and power-event socket that are removed afterwards. Tests may then use the system's
# fixed ports in parallel, and no packet leaves the machine.
#   netns-run.sh [--xvfb | --xvfb-screen WIDTHxHEIGHT] PROGRAM ARGS...
# --xvfb runs the command on an X server of its own (1280x1024x24, or the
# display already set); --xvfb-screen always starts one with that screen.
set -u
xvfb=0
screen=1280x1024
own_screen=0
options=()
if [ "${1:-}" = "--xvfb" ]; then
  xvfb=1; options=(--xvfb); shift
elif [ "${1:-}" = "--xvfb-screen" ]; then
  if ! [[ "${2:-}" =~ ^[0-9]+x[0-9]+$ ]]; then
    echo "netns-run: --xvfb-screen needs WIDTHxHEIGHT, got '${2:-}'" >&2
    exit 2
  fi
  xvfb=1; screen=$2; own_screen=1; options=(--xvfb-screen "$2"); shift 2
fi

if [ -z "${KV_NETNS_INNER:-}" ]; then
  export KV_NETNS_INNER=1
  if [ "$(id -u)" = 0 ]; then
    exec unshare --net --mount -- "$0" "${options[@]}" "$@"
  else
    exec unshare --net --mount --map-root-user -- "$0" "${options[@]}" "$@"
  fi
fi

ip link set lo up || { echo "netns-run: cannot bring loopback up" >&2; exit 1; }

# X servers' socket files and compiled keymaps, private to this namespace
# (their abstract sockets already are): each test's own X server is then
# display :99, started
# without a lock file, and no client of another test can reach it. A command
# nested in another's namespace (KV_NETNS_INNER already set) shares them and
# picks a free display instead.
display_number=
if [ -z "${KV_NETNS_X11:-}" ]; then
  export KV_NETNS_X11=1
  mkdir -p /tmp/.X11-unix 2>/dev/null || true
  # The X server also writes its compiled keymap under the display's number.
  if mount -t tmpfs -o mode=1777 tmpfs /tmp/.X11-unix 2>/dev/null &&
     { [ ! -d /var/lib/xkb ] || mount -t tmpfs -o mode=0755 tmpfs /var/lib/xkb 2>/dev/null; }; then
    display_number=99
  fi
fi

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

# Mesa's software rasteriser draws on the calling thread: no rasteriser
# threads per window test on a machine that runs many tests at once.
[ $xvfb = 1 ] && export LP_NUM_THREADS=${LP_NUM_THREADS:-0}

# AddressSanitizer's __tls_get_addr hook takes a thread-local block that
# starts 16 bytes past a page for an old glibc layout and reads the bytes
# before it (the allocator's chunk header) as the block's size and start; the
# leak check at exit then scans that made-up range and its tracer dies
# ("Tracer caught signal 11"). The GL driver's libraries keep their
# thread-local variables in such heap blocks, so a window test failed now and
# then. Without the hook the blocks are still scanned: they are heap chunks
# that the threads' own tables point to.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}intercept_tls_get_addr=0"

if [ $xvfb = 1 ] && { [ $own_screen = 1 ] || [ -z "${DISPLAY:-}" ]; }; then
  # Window tests may check the screen they were given.
  export KIVORA_TEST_SCREEN="$screen"
  if [ -n "$display_number" ]; then
    xvfb-run -e "$root/xvfb.err" -n "$display_number" -s "-screen 0 ${screen}x24 -nolock" "$@" || { s=$?; cat "$root/xvfb.err" >&2; exit $s; }
  else
    xvfb-run -a -s "-screen 0 ${screen}x24" "$@"
  fi
else
  "$@"
fi
