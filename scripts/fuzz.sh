#!/usr/bin/env bash
# Runs one fuzz target for a while: scripts/fuzz.sh TARGET [SECONDS] [libFuzzer options...]
# TARGET is a name under tests/fuzz/corpus (ipc_reassembly, edid, ...), with
# or without the fuzz_ prefix; SECONDS defaults to 600. Builds the clang fuzz
# build (build/fuzz, or KV_FUZZ_BUILD_DIR) first. Inputs that add coverage go
# to <build>/work/TARGET/corpus, crashes, leaks and hangs to <build>/work/TARGET/.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -lt 1 ]; then
  echo "usage: scripts/fuzz.sh TARGET [SECONDS] [libFuzzer options...]" >&2
  exit 2
fi
target=${1#fuzz_}
seconds=${2:-600}
shift $(($# < 2 ? $# : 2))
if [ ! -d "tests/fuzz/corpus/$target" ]; then
  echo "unknown fuzz target: $target (see tests/fuzz/corpus)" >&2
  exit 2
fi
build=${KV_FUZZ_BUILD_DIR:-build/fuzz}
if [ ! -f "$build/build.ninja" ]; then
  CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_C_FLAGS=-O1 -DCMAKE_CXX_FLAGS=-O1 -DKV_SANITIZE=address,undefined \
    -DKV_BUILD_FUZZ=ON -DKV_BUILD_TESTS=ON >/dev/null
fi
cmake --build "$build" --target "fuzz_$target" >/dev/null
work=$build/work/$target
rm -rf "$work/tmp"
mkdir -p "$work/corpus" "$work/logs" "$work/tmp"
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export KIVORA_LOG_DIRECTORY=$work/logs/ TMPDIR=$work/tmp
exec "$build/bin/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$work/" "$@" "$work/corpus" "tests/fuzz/corpus/$target"
