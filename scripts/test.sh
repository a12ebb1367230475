#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test; then builds the fuzz
# targets with clang (build/fuzz, only they and the libraries they need) and
# runs each over its seed corpus for a fixed number of inputs (label fuzz).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
build=${KV_TEST_BUILD_DIR:-build/asan}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKV_SANITIZE=address,undefined
cmake --build "$build" -j "$(nproc)"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" "$@"

fuzz=${KV_FUZZ_BUILD_DIR:-build/fuzz}
CC=clang-14 CXX=clang++-14 cmake -S . -B "$fuzz" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_FLAGS=-O1 -DCMAKE_CXX_FLAGS=-O1 -DKV_SANITIZE=address,undefined \
  -DKV_BUILD_FUZZ=ON -DKV_BUILD_TESTS=ON
cmake --build "$fuzz" -j "$(nproc)" --target fuzz_all
ctest --test-dir "$fuzz" --output-on-failure -j "$(nproc)" -L fuzz
