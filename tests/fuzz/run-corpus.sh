#!/usr/bin/env bash
# CTest runner of one fuzz target: run-corpus.sh BINARY CORPUS WORK RUNS
# Runs every corpus input, then RUNS mutated ones (fixed seed); new inputs go
# to WORK/scratch, which starts empty, so the committed corpus is untouched.
set -euo pipefail
binary=$1 corpus=$2 work=$3 runs=$4
rm -rf "$work"
mkdir -p "$work/scratch" "$work/logs" "$work/tmp"
export KIVORA_LOG_DIRECTORY=$work/logs/ TMPDIR=$work/tmp
exec "$binary" -runs="$runs" -seed=1 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$work/" "$work/scratch" "$corpus"
