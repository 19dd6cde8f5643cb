#!/usr/bin/env bash
# Instructions per frame for each regime, counted by callgrind on the built
# module (deterministic on a busy machine, unlike time). Each figure is the
# difference of two runs of different length, which removes the set-up.
# Also gives the fixed cost of one block, from the same frames in blocks of
# 16 and of 256.
# Usage: scripts/bench-callgrind.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/native}
bash scripts/deps.sh build bench
if [ ! -x "$build/bench/vortalix-drive" ]; then
  cmake -S . -B "$build" >/dev/null
  cmake --build "$build" -j "$(nproc)" --target vortalix vortalix-drive
fi
drive="$build/bench/vortalix-drive"

count() {  # regime frames block -> instructions of the whole program
  local out
  out=$(mktemp)
  valgrind --tool=callgrind --callgrind-out-file="$out" "$drive" "$1" "$2" "$3" >/dev/null 2>&1
  awk '/^summary:/ {print $2}' "$out"
  rm -f "$out"
}

short=24576
long=98304
printf '%-14s %14s %14s\n' regime "instr/frame" "block fixed"
for regime in steady_slow steady_fast linear_ramp blended_ramp stop_at_angle; do
  a=$(count "$regime" $short 256)
  b=$(count "$regime" $long 256)
  c=$(count "$regime" $long 16)
  per_frame=$(awk -v a="$a" -v b="$b" -v n=$((long - short)) 'BEGIN {printf "%.1f", (b - a) / n}')
  # The same frames in 16 times as many blocks: the difference is per-block cost.
  fixed=$(awk -v b="$b" -v c="$c" -v n=$((long / 16 - long / 256)) 'BEGIN {printf "%.0f", (c - b) / n}')
  printf '%-14s %14s %14s\n' "$regime" "$per_frame" "$fixed"
done
