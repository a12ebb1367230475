#!/usr/bin/env bash
# Saves the README's pictures: runs the demonstration with --show on an X
# server of its own (in a private network namespace, scripts/netns-run.sh)
# for a few seconds, opens the control panel beside it, and saves PNGs of
# the tracking viewer, the camera diagnostics and the control panel's main
# menu. Builds nothing: build first (scripts/run-demo.sh does).
#   scripts/demo-pictures.sh [--build=DIR] [--out=DIR]
# DIR defaults: build/release, docs/pictures.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${KV_DEMO_BUILD_DIR:-build/release}
out=docs/pictures
inner=0
for arg in "$@"; do
  case "$arg" in
    --build=*) build=${arg#--build=} ;;
    --out=*) out=${arg#--out=} ;;
    --inner) inner=1 ;;
    -h|--help) sed -n '2,8p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "demo-pictures: unknown option $arg" >&2; exit 2 ;;
  esac
done
case "$build" in /*) ;; *) build="$PWD/$build" ;; esac
mkdir -p "$out"
out=$(cd "$out" && pwd)
if [ $inner = 0 ]; then
  exec scripts/netns-run.sh --xvfb-screen 2560x1500 "$0" --inner "--build=$build" "--out=$out"
fi

bin="$build/bin"
for program in KvWindowPicture KivoraControlPanel; do
  [ -x "$bin/$program" ] || { echo "demo-pictures: not built: $program (in $bin)" >&2; exit 1; }
done
log="$TMPDIR/demo.log"
# The station on this namespace's loopback, so the control panel reaches it.
scripts/run-demo.sh --host --show --no-install --no-build "--build=$build" --seconds 180 >"$log" 2>&1 &
demo=$!
panel=
finish() {
  if [ -n "$panel" ]; then kill -TERM "$panel" 2>/dev/null || true; wait "$panel" 2>/dev/null || true; fi
  kill -INT "$demo" 2>/dev/null || true
  wait "$demo" 2>/dev/null || true
}
trap finish EXIT
for _ in $(seq 1200); do grep -q "open on" "$log" && break; kill -0 "$demo" 2>/dev/null || break; sleep 0.1; done
if ! grep -q "open on" "$log"; then
  echo "demo-pictures: the demonstration did not open its windows:" >&2; cat "$log" >&2; exit 1
fi
# The control panel finds the core through the registered runtime folder.
if ! scripts/install-runtime.sh "$TMPDIR/runtime" "$build" >"$TMPDIR/install.log" 2>&1; then
  echo "demo-pictures: the runtime did not install:" >&2; tail -20 "$TMPDIR/install.log" >&2; exit 1
fi
# ... and reads the station's settings file, which an installation writes.
mkdir -p "$AllUsersProfile/Kivora"
cat >"$AllUsersProfile/Kivora/Settings.xml" <<'SETTINGS'
<?xml version="1.0" encoding="utf-8"?>
<Settings version="1">
  <User stylus_led_enabled="true" stylus_motor_enabled="true">
    <ButtonMap first="0" second="1" third="2"/>
  </User>
  <Software><ControlPanel><Language code="en"/></ControlPanel></Software>
</Settings>
SETTINGS
"$bin/KivoraControlPanel" >"$TMPDIR/panel.log" 2>&1 &
panel=$!
# The viewers show the cameras' images and the stylus's events once the
# server streams them: the console client's first stylus event marks it.
for _ in $(seq 600); do grep -q "^tap single" "$log" && break; sleep 0.1; done
# Each window moved apart first: without a window manager all stack at 0,0.
shot() { "$bin/KvWindowPicture" "$1" "$out/$2" "--at=$3" ${4:+"$4"}; }
# The diagnostics picture waits until all four camera views show their
# images with marks: the inner cameras' markers, the outer ones' gutter
# boxes (a view draws its first image some time after the others).
shot "Kivora Camera Diagnostics Viewer" camera-diagnostics.png 0,0 --until-marked=4
shot "Kivora Pelko Viewer" tracking-viewer.png 1010,0
shot "Kivora Control Panel" control-panel.png 0,600
