#!/usr/bin/env bash
# The main job: installs what is missing, builds (Release), and runs the
# system on a simulated display station: the board simulator streaming a
# scripted stylus (button clicks, tip knocks, touch-strip slides), the
# tracking server KvTrackingServer64 (under Xvfb when there is no display)
# pointed at the simulator on 127.0.0.1 with the simulated camera scene, and
# the console client printing poses and stylus events with their rates.
#   scripts/run-demo.sh [--seconds N] [--no-install] [--no-build]
# Without --seconds it runs until Ctrl-C. Everything runs inside a private
# network namespace with only loopback up (scripts/netns-run.sh), so the
# fixed ports never clash and no packet leaves the machine. Exits 0 when the
# client connected, with nothing left running.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${KV_DEMO_BUILD_DIR:-build/release}

seconds=0
install=1
compile=1
inner=0
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds=${2:-}; shift ;;
    --seconds=*) seconds=${1#--seconds=} ;;
    --no-install) install=0 ;;
    --no-build) compile=0 ;;
    --inner) inner=1 ;;
    --build=*) build=${1#--build=} ;;
    -h|--help) sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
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
  exec scripts/netns-run.sh --xvfb "$0" --inner --seconds "$seconds" "--build=$build"
fi

# ---- inside the namespace (private HOME, TMPDIR, registry, log and object folders) ----
bin="$root/$build/bin"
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
need KvBoardSimulator; need KvTrackingServer64; need KvConsoleClient
if [ ${#missing[@]} -gt 0 ]; then
  echo "run-demo: not built: ${missing[*]} (in $bin)" >&2
  exit 1
fi

pids=()
stop_all() {
  trap - INT TERM EXIT
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
}
trap 'stop_all; exit 130' INT
trap 'stop_all; exit 143' TERM
trap 'stop_all' EXIT

# The board's side of the camera calibration: the simulated station's
# calibration in the board's calibration folder, served over SCP by an sshd
# on 127.0.0.1:22 that runs in a private mount namespace with the board's
# login (root, the board password), so nothing on the machine changes.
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
ListenAddress 127.0.0.1:22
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
  for _ in $(seq 50); do ss -ltn 2>/dev/null | grep -q '127.0.0.1:22 ' && return 0; sleep 0.1; done
  return 1
}
if [ -x /usr/sbin/sshd ] && [ -x "$bin/KvSceneTool" ] && start_board_ssh; then
  echo "run-demo: the board's calibration is served over SCP on 127.0.0.1:22"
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

KIVORA_BOARD_ADDRESS=127.0.0.1 "$bin/KvTrackingServer64" "-LOGDIR=$demo/logs" >"$demo/server.log" 2>&1 &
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

client_args=()
[ "$seconds" -gt 0 ] && client_args+=("--seconds=$seconds")
"$bin/KvConsoleClient" "${client_args[@]}" > >(tee "$demo/client.log") &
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
