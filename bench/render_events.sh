#!/usr/bin/env bash
# What each event costs vortalix-render: instructions counted by callgrind
# over a render with N events, a change every 10 ms, less the same render
# without them, divided by N. A cost that grows with N means a pass over
# every event for every event somewhere; flat means linear.
# The events mix what a dense scenario holds: small speed changes the rotors
# reach within the 10 ms, curve changes, and a trip to fast that later events
# leave unfinished. At 1000 Hz, the lowest rate, so that the frames stay
# cheap beside the events.
# Usage: bench/render_events.sh [build-dir] [event counts...]   (default: 10000 100000)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/native}
shift || true
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(10000 100000)
# shellcheck source=bench/render_tool.sh
source bench/render_tool.sh

count() {  # script seconds -> instructions of the whole tool process
  valgrind --tool=callgrind --callgrind-out-file="$work/out" "$tool" --rate 1000 \
    --script "$1" --seconds "$2" >/dev/null 2>&1
  awk '/^summary:/ {print $2}' "$work/out"
}

printf '%8s %10s %16s\n' events seconds "instr/event"
: >"$work/none.txt"
for n in "${counts[@]}"; do
  awk -v n="$n" 'BEGIN {
    for (i = 1; i <= n; i++) {
      k = i % 4
      if (k == 0) s = "hornSlow=0.8"
      else if (k == 1) s = "hornSlow=0.81 rampCurve=0.5"
      else if (k == 2) s = "drumSlow=0.672 rampCurve=0"
      else s = "drumSlow=0.67 speed=" (i % 40 == 3 ? 2 : 1)
      printf "%.2f %s\n", i * 0.01, s
    }
  }' >"$work/events.txt"
  seconds=$((n / 100 + 1))
  with=$(count "$work/events.txt" "$seconds")
  without=$(count "$work/none.txt" "$seconds")
  awk -v n="$n" -v s="$seconds" -v a="$with" -v b="$without" \
    'BEGIN {printf "%8d %10d %16.0f\n", n, s, (a - b) / n}'
done
