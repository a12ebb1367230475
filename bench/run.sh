#!/usr/bin/env bash
# Builds the benchmarks in Release and runs every benchmark program (the
# programs of bench/ are named "<Topic>Bench"). Extra arguments go to each
# program, e.g. --benchmark_filter=KvMessage --benchmark_repetitions=3.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${KV_BENCH_BUILD_DIR:-build/release}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKV_BUILD_BENCH=ON -DKV_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"
for program in "$build"/bin/*Bench; do
  [ -x "$program" ] || continue
  echo "== $(basename "$program")"
  "$program" "$@"
done
