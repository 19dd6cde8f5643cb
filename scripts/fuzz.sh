#!/usr/bin/env bash
# Builds the hostile-host fuzz target with clang (libFuzzer, ASan, UBSan) and
# fuzzes the plugin for a while, starting from the committed seed corpus.
# New inputs collect in build/fuzz/corpus (kept between runs); a failing input
# is written to build/fuzz/crashes/ and the script fails: copy it into
# fuzz/regressions/ (the test suite replays that folder) and fix the fault.
# Usage: scripts/fuzz.sh [SECONDS [PROCESSES]]   (default: 60 s, one process)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
processes=${2:-1}

bash scripts/deps.sh build fuzz
cmake -S . -B build/fuzz -DCMAKE_CXX_COMPILER=clang++ -DVORTALIX_FUZZ=ON \
  -DVORTALIX_TESTS=OFF -DVORTALIX_BENCH=OFF -DVORTALIX_RENDER=OFF -DVORTALIX_WERROR=ON >/dev/null
cmake --build build/fuzz -j "$(nproc)" --target host_fuzzer
mkdir -p build/fuzz/corpus build/fuzz/crashes

# -timeout: an input that runs for seconds is a hang (no input may take long).
args=(-max_total_time="$seconds" -timeout=10 -max_len=4096 -print_final_stats=1
      -artifact_prefix=build/fuzz/crashes/)
if [ "$processes" -gt 1 ]; then args+=(-fork="$processes"); fi
# The grown corpus first (new inputs go there), then the committed ones.
dirs=(build/fuzz/corpus fuzz/corpus)
if [ -d fuzz/regressions ]; then dirs+=(fuzz/regressions); fi
log=build/fuzz/last-run.log
start=$(date +%s)
status=0
build/fuzz/fuzz/host_fuzzer "${args[@]}" "${dirs[@]}" >"$log" 2>&1 || status=$?
grep -E '^#[0-9]+[[:space:]]+(INITED|DONE)|^stat::|^INFO: exiting' "$log" || true
grep -E '^#[0-9]+: cov' "$log" | tail -n 1 || true  # fork mode: the last progress line
if [ "$status" -ne 0 ]; then
  tail -n 40 "$log"
  echo "fuzzing FAILED (status $status); the input is in build/fuzz/crashes/" >&2
fi
echo "fuzzed for $(( $(date +%s) - start )) s with $processes process(es); full log: $log"
exit "$status"
