#!/usr/bin/env bash
# The main job: installs what is missing, builds (Release), and runs the
# system on a simulated display station: the board simulator streaming a
# scripted stylus (button clicks, tip knocks, touch-strip slides), the
# tracking server KvTrackingServer64 (under Xvfb when there is no display)
# pointed at the simulator on 127.0.0.1 with the simulated camera scene, and
# the console client printing poses and stylus events with their rates.
#   scripts/run-demo.sh [--seconds N] [--host] [--sdk-client] [--show] [--no-install] [--no-build]
# Without --seconds it runs until Ctrl-C. Everything runs inside a private
# network namespace with only loopback up (scripts/netns-run.sh), so the
# fixed ports never clash and no packet leaves the machine. --host runs the
# same station on the host's 127.0.0.1 instead, so programs of the user's own
# can reach the server on 127.0.0.1:50010; it refuses to start while a port it
# needs is taken. --sdk-client installs the runtime into the station's folder
# and runs KvSdkClient, an SDK application, in place of the console client.
# --show opens the server's window, the tracking viewer KvPelko64 and the
# camera diagnostics KvCameraDiagnostics64 on the X server DISPLAY names.
# Exits 0 when the client connected, with nothing left running.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${KV_DEMO_BUILD_DIR:-build/release}

seconds=0
install=1
compile=1
inner=0
host=0
sdk=0
show=0
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds=${2:-}; shift ;;
    --seconds=*) seconds=${1#--seconds=} ;;
    --no-install) install=0 ;;
    --no-build) compile=0 ;;
    --inner) inner=1 ;;
    --host) host=1 ;;
    --sdk-client) sdk=1 ;;
    --show) show=1 ;;
    --build=*) build=${1#--build=} ;;
    -h|--help) sed -n '2,18p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "run-demo: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
case "$seconds" in ''|*[!0-9]*) echo "run-demo: --seconds takes a whole number" >&2; exit 2 ;; esac

if [ $inner = 0 ]; then
  [ $install = 1 ] && scripts/install-deps.sh
  if [ $compile = 1 ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKV_BUILD_TESTS=OFF >/dev/null
    cmake --build "$build" -j "$(nproc)"
  fi
  # The windows need an X server that runs; in the namespace it is reached
  # through its socket file.
  if [ $show = 1 ] && ! { [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; }; then
    echo "run-demo: --show: DISPLAY=${DISPLAY:-(unset)} names no running X server; going on without windows" >&2
    show=0
  fi
  inner_args=(--inner --seconds "$seconds" "--build=$build")
  [ $show = 1 ] && inner_args+=(--show)
  [ $sdk = 1 ] && inner_args+=(--sdk-client)
  [ $host = 0 ] && exec scripts/netns-run.sh --xvfb "$0" "${inner_args[@]}"
fi

case "$build" in /*) bin="$build/bin" ;; *) bin="$root/$build/bin" ;; esac
pids=()
stop_all() {
  trap - INT TERM EXIT
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  if [ -n "${host_folder:-}" ]; then rm -rf "$host_folder"; fi
}

# The listeners on a TCP port, any address (a wildcard listener holds the
# port on 127.0.0.1 too); empty when the port is free.
port_holders() { ss -Hltnp "( sport = :$1 )" 2>/dev/null; }
holder_names() {
  local users
  users=$(port_holders "$1" | grep -o '"[^"]*",pid=[0-9]*' | sed 's/^"\(.*\)",pid=\(.*\)$/\1 (pid \2)/' | sort -u | paste -sd, - || true)
  echo "${users:-a process this user cannot see}"
}
scp_port=22
if [ $host = 1 ]; then
  # ---- on the host's loopback: check the fixed ports first ----
  # 7772 is the board's port, 50010 the server's client port; a client's
  # image listener takes the first free port from 60050, so it needs none.
  for entry in 7772:board 50010:"tracking server"; do
    port=${entry%%:*}
    if [ -n "$(port_holders "$port")" ]; then
      echo "run-demo: port $port (${entry#*:}) is taken by $(holder_names "$port"); stop it, or run the demo without --host" >&2
      exit 1
    fi
  done
  # The board's files are served over SCP on 127.0.0.1:22, or where the
  # host's own sshd holds 22, on the first free loopback port from 2222,
  # which the server's board link is pointed at.
  if [ -n "$(port_holders 22)" ]; then
    scp_port=
    for port in $(seq 2222 2299); do
      [ -z "$(port_holders "$port")" ] && { scp_port=$port; break; }
    done
    if [ -z "$scp_port" ]; then
      echo "run-demo: ports 22 and 2222-2299 are all taken; the board's calibration cannot be served" >&2
      scp_port=0
    fi
  fi
  [ "$scp_port" != 22 ] && export KIVORA_BOARD_SCP_PORT=$scp_port
  # The station's own HOME (the board's host key is recorded there),
  # temporary, registry and log folders, removed at the end; named objects
  # stay the user's, so the user's programs see the server's.
  host_folder=$(mktemp -d "${TMPDIR:-/tmp}/kvdemo-XXXXXX")
  mkdir -p "$host_folder/home" "$host_folder/tmp" "$host_folder/registry" "$host_folder/logs"
  export HOME="$host_folder/home" TMPDIR="$host_folder/tmp" KIVORA_REGISTRY_ROOT="$host_folder/registry"
  export KIVORA_LOG_DIRECTORY="$host_folder/logs"
  export KIVORA_BOARD_ADDRESS=127.0.0.1 KIVORA_BOARD_ADDRESS_ALTERNATE=127.0.0.2
  trap 'stop_all; exit 130' INT
  trap 'stop_all; exit 143' TERM
  trap 'stop_all' EXIT
  # The server's window goes to an X server of its own when there is no
  # display; it takes no TCP connections.
  if [ -z "${DISPLAY:-}" ]; then
    if ! command -v Xvfb >/dev/null; then
      echo "run-demo: no display and no Xvfb (scripts/install-deps.sh installs it)" >&2; exit 1
    fi
    Xvfb -displayfd 5 -nolisten tcp -screen 0 1280x1024x24 5>"$host_folder/display" >"$host_folder/xvfb.log" 2>&1 &
    pids+=($!)
    for _ in $(seq 100); do [ -s "$host_folder/display" ] && break; sleep 0.1; done
    if ! [ -s "$host_folder/display" ]; then
      echo "run-demo: Xvfb did not start:" >&2; cat "$host_folder/xvfb.log" >&2; exit 1
    fi
    export DISPLAY=":$(head -1 "$host_folder/display")"
  fi
fi

# ---- private HOME, TMPDIR, registry and log folders (the namespace's or the host run's) ----
# The server's simulated cameras play the station with the stylus writing on
# the screen; the board simulator's stylus follows the same scene at the same
# scene time (a steady-clock epoch shared by both).
export KIVORA_CAMERA_SCENE=writing
if [ -x "$bin/KvSceneTool" ]; then
  KIVORA_SCENE_EPOCH_NS=$("$bin/KvSceneTool" clock)
  export KIVORA_SCENE_EPOCH_NS
fi
demo="$TMPDIR/demo"
mkdir -p "$demo/logs"
missing=()
need() { [ -x "$bin/$1" ] || missing+=("$1"); }
# A debug build names the system's programs with the debug suffix.
program() { if [ ! -x "$bin/$1" ] && [ -x "$bin/${1}_D" ]; then echo "${1}_D"; else echo "$1"; fi; }
server_program=$(program KvTrackingServer64)
need KvBoardSimulator; need $server_program
if [ $sdk = 1 ]; then need KvSdkClient; else need KvConsoleClient; fi
if [ $show = 1 ]; then
  viewers=("$(program KvPelko64)" "$(program KvCameraDiagnostics64)")
  for viewer in "${viewers[@]}"; do need "$viewer"; done
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "run-demo: not built: ${missing[*]} (in $bin)" >&2
  exit 1
fi

trap 'stop_all; exit 130' INT
trap 'stop_all; exit 143' TERM
trap 'stop_all' EXIT

# The board's side of the camera calibration: the simulated station's
# calibration in the board's calibration folder, served over SCP by an sshd
# on 127.0.0.1 (port 22, or the one chosen above) that runs in a private
# mount namespace with the board's login (root, the board password), so
# nothing on the machine changes.
start_board_ssh() {
  local cal="$demo/board-fs/mnt/app/mv_sys/cal"
  mkdir -p "$cal" "$demo/board-fs/etc" "$HOME/.ssh"
  "$bin/KvSceneTool" calibration "$cal/trevane.cal" || return 1
  local hash
  hash=$(openssl passwd -6 -salt kvdemo velmora11) || return 1
  { echo "root:$hash:19000:0:99999:7:::"; grep -E '^(sshd|nobody):' /etc/shadow || true; } >"$demo/board-fs/etc/shadow"
  chmod 600 "$demo/board-fs/etc/shadow"
  ssh-keygen -q -t ed25519 -N "" -f "$demo/board-fs/hostkey" || return 1
  cat >"$demo/board-fs/sshd_config" <<CONFIG
ListenAddress 127.0.0.1:$scp_port
HostKey $demo/board-fs/hostkey
UsePAM no
PasswordAuthentication yes
KbdInteractiveAuthentication no
PermitRootLogin yes
PubkeyAuthentication no
AuthorizedKeysFile none
StrictModes no
PidFile none
CONFIG
  unshare --mount --propagation private -- /bin/sh -c "set -e; mount --bind '$demo/board-fs/etc/shadow' /etc/shadow; \
    mount -t tmpfs kvdemo /run; mkdir -m 755 /run/sshd; mount --bind '$demo/board-fs/mnt' /mnt; \
    exec /usr/sbin/sshd -D -e -f '$demo/board-fs/sshd_config'" >"$demo/sshd.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 50); do ss -ltn 2>/dev/null | grep -q "127.0.0.1:$scp_port " && return 0; sleep 0.1; done
  return 1
}
if [ "$scp_port" != 0 ] && [ -x /usr/sbin/sshd ] && [ -x "$bin/KvSceneTool" ] && start_board_ssh; then
  echo "run-demo: the board's calibration is served over SCP on 127.0.0.1:$scp_port"
else
  echo "run-demo: the board's calibration cannot be served (sshd did not start; see below); no camera tracking" >&2
  [ -f "$demo/sshd.log" ] && tail -5 "$demo/sshd.log" >&2
fi

"$bin/KvBoardSimulator" --stylus=demo --scene >"$demo/board.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do grep -q "listening" "$demo/board.log" && break; sleep 0.1; done
if ! grep -q "listening" "$demo/board.log"; then
  echo "run-demo: the board simulator did not start:" >&2; cat "$demo/board.log" >&2; exit 1
fi
echo "run-demo: $(head -1 "$demo/board.log")"

KIVORA_BOARD_ADDRESS=127.0.0.1 "$bin/$server_program" "-LOGDIR=$demo/logs" >"$demo/server.log" 2>&1 &
server=$!
pids+=($server)
for _ in $(seq 200); do
  ss -ltn 2>/dev/null | grep -q '127.0.0.1:50010\|\*:50010\|0.0.0.0:50010' && break
  kill -0 "$server" 2>/dev/null || break
  sleep 0.1
done
if ! kill -0 "$server" 2>/dev/null; then
  echo "run-demo: the tracking server exited:" >&2; tail -20 "$demo/server.log" >&2; exit 1
fi
echo "run-demo: KvTrackingServer64 listening for clients on 127.0.0.1:50010 (board at 127.0.0.1:7772)"

if [ $show = 1 ]; then
  for viewer in "${viewers[@]}"; do
    "$bin/$viewer" >"$demo/$viewer.log" 2>&1 &
    pids+=($!)
  done
  echo "run-demo: ${viewers[*]} open on $DISPLAY"
fi

client_args=()
[ "$seconds" -gt 0 ] && client_args+=("--seconds=$seconds")
client_program=KvConsoleClient
if [ $sdk = 1 ]; then
  # The SDK application finds the core as every application does: through
  # the runtime folder registered in the station's registry.
  if ! scripts/install-runtime.sh "$demo/runtime" "$(dirname "$bin")" Sdk >"$demo/install.log" 2>&1; then
    echo "run-demo: the runtime did not install:" >&2; tail -20 "$demo/install.log" >&2; exit 1
  fi
  echo "run-demo: the runtime is installed in $demo/runtime"
  client_program=KvSdkClient
fi
"$bin/$client_program" "${client_args[@]}" > >(tee "$demo/client.log") &
client=$!
pids+=($client)
status=0
wait "$client" || status=$?

summary=$(grep '^summary' "$demo/client.log" | tail -1 || true)
if echo "$summary" | grep -q ' glasses=0 '; then
  echo "run-demo: no glasses poses arrived: the server did not start camera tracking" >&2
  echo "run-demo: (it loads the tracking module once it has the board's camera calibration)" >&2
fi
if echo "$summary" | grep -q ' stylus=0 '; then
  echo "run-demo: no stylus poses arrived, and without them no taps" >&2
fi
stop_all
exit $status
