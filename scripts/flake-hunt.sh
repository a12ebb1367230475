#!/usr/bin/env bash
# Runs the test suite (or the part the ctest arguments select) N times under
# load and prints every test that failed at least once, with its count.
#   scripts/flake-hunt.sh [N] [ctest args...]     e.g. flake-hunt.sh 10 -L KvServerBase
# Each run uses `ctest -j` at twice the core count while a CPU-heavy build
# compiles the project's sources beside it (results thrown away, the build
# tree untouched). Needs a built tree (default build/asan).
# Environment:
#   KV_TEST_BUILD_DIR  build tree (build/asan)
#   FLAKE_JOBS         ctest -j (twice the core count)
#   FLAKE_LOAD_JOBS    parallel compilers of the load build (the core count; 0: no load)
#   FLAKE_NICE         niceness of tests and load (0); raise it on a shared machine
# Exit status: 0 when no test failed, 1 otherwise, 2 on a usage error.
set -uo pipefail
cd "$(dirname "$0")/.."

runs=5
if [ $# -gt 0 ] && [[ "$1" =~ ^[0-9]+$ ]]; then
  runs=$1
  shift
fi
if [ "$runs" -lt 1 ]; then
  echo "flake-hunt: N must be at least 1" >&2
  exit 2
fi
build=${KV_TEST_BUILD_DIR:-build/asan}
cores=$(nproc)
jobs=${FLAKE_JOBS:-$((2 * cores))}
loadJobs=${FLAKE_LOAD_JOBS:-$cores}
niceness=${FLAKE_NICE:-0}
if [ ! -f "$build/CTestTestfile.cmake" ]; then
  echo "flake-hunt: $build is not a built tree (set KV_TEST_BUILD_DIR)" >&2
  exit 2
fi
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

work=$(mktemp -d "${TMPDIR:-/tmp}/flake-hunt-XXXXXX")
loadPid=
cleanup() {
  if [ -n "$loadPid" ]; then
    kill -- -"$loadPid" 2>/dev/null
    wait "$loadPid" 2>/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The load: every compile command of the tree, again and again, writing
# neither objects nor dependency files into the tree, without ccache.
startLoad() {
  [ "$loadJobs" -gt 0 ] || return 0
  if [ ! -f "$build/compile_commands.json" ]; then
    echo "flake-hunt: no $build/compile_commands.json; running without load" >&2
    return 0
  fi
  python3 - "$build/compile_commands.json" "$work/load" <<'EOF'
import json, shlex, sys, os
entries = json.load(open(sys.argv[1]))
out = sys.argv[2]
os.makedirs(out, exist_ok=True)
with open(os.path.join(out, "commands"), "w") as f:
    for e in entries:
        args = shlex.split(e["command"]) if "command" in e else list(e["arguments"])
        if args and os.path.basename(args[0]) == "ccache":
            args = args[1:]
        kept, skip = [], False
        for a in args:
            if skip:
                skip = False
                continue
            if a in ("-o", "-MT", "-MF", "-MQ"):
                skip = True
                continue
            if a in ("-MD", "-MMD"):
                continue
            kept.append(a)
        kept += ["-o", "/dev/null"]
        f.write("cd %s && %s\n" % (shlex.quote(e["directory"]), " ".join(shlex.quote(a) for a in kept)))
EOF
  setsid bash -c '
    while :; do
      xargs -d "\n" -P "$1" -I{} nice -n "$2" bash -c "{}" <"$3" >/dev/null 2>&1
    done' load "$loadJobs" "$niceness" "$work/load/commands" >/dev/null 2>&1 &
  loadPid=$!
}

rm -f "$build"/Testing/Temporary/flake-hunt-run-*.log
startLoad
echo "flake-hunt: $runs run(s) of ctest -j $jobs $* in $build, load: $loadJobs compiler(s), nice $niceness"
declare -A failures=()
failedNames=0
for ((run = 1; run <= runs; ++run)); do
  rm -f "$build/Testing/Temporary/LastTestsFailed.log"
  nice -n "$niceness" ctest --test-dir "$build" -j "$jobs" --output-on-failure "$@" >"$work/run-$run.log" 2>&1
  status=$?
  summary=$(grep -E 'tests passed|No tests were found' "$work/run-$run.log" | tail -1)
  echo "run $run/$runs: ${summary:-ctest exit status $status}"
  if [ -f "$build/Testing/Temporary/LastTestsFailed.log" ]; then
    while IFS= read -r line; do
      name=${line#*:}
      [ -n "$name" ] || continue
      [ -n "${failures["$name"]:-}" ] || failedNames=$((failedNames + 1))
      failures["$name"]=$((${failures["$name"]:-0} + 1))
    done <"$build/Testing/Temporary/LastTestsFailed.log"
    cp "$work/run-$run.log" "$build/Testing/Temporary/flake-hunt-run-$run.log"
  elif [ "$status" -ne 0 ]; then
    echo "flake-hunt: ctest failed without failing a test (see below)" >&2
    tail -20 "$work/run-$run.log" >&2
    name="(ctest itself, exit status $status)"
    [ -n "${failures["$name"]:-}" ] || failedNames=$((failedNames + 1))
    failures["$name"]=$((${failures["$name"]:-0} + 1))
  fi
done

if [ "$failedNames" -eq 0 ]; then
  echo "flake-hunt: no test failed in $runs run(s)"
  exit 0
fi
echo "flake-hunt: tests that failed at least once (failures of $runs runs; logs in $build/Testing/Temporary/flake-hunt-run-*.log):"
for name in "${!failures[@]}"; do
  printf '%5d  %s\n' "${failures[$name]}" "$name"
done | sort -k1,1nr -k2
exit 1
