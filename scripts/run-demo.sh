#!/usr/bin/env bash
# The main job: installs what is missing, builds, and runs the system on a
# simulated display station. Until the tracking server lands this only
# builds and says so.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build/release -j "$(nproc)"
echo "run-demo: the build is ready; the tracking server and its demonstration are not built yet."
