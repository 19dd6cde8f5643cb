#!/usr/bin/env bash
# What each frame costs vortalix-render, by output: instructions of the tool
# process counted by callgrind (gnuplot, a program of its own, not counted),
# the difference of a 20 s and a 40 s render at 48 kHz (fast from 1 s on, so
# both rotors turn throughout) over the 960,000 frames between them, which
# removes the set-up, the summary's events and the outputs' headers. The
# plugin's own share is that of its module's functions in the same runs.
# Usage: bench/render_frames.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/native}
# shellcheck source=bench/render_tool.sh
source bench/render_tool.sh

rate=48000
short=20
long=40
frames=$(((long - short) * rate))

# seconds outputs... -> "all plugin": instructions of the whole tool process,
# and of the plugin module's own functions
count() {
  local seconds=$1
  shift
  valgrind --tool=callgrind --callgrind-out-file="$work/out" "$tool" --rate $rate \
    --at 1 speed=2 --seconds "$seconds" "$@" >/dev/null 2>&1
  local all plugin
  all=$(awk '/^summary:/ {print $2}' "$work/out")
  # The module's lines in callgrind_annotate end with its file's name.
  plugin=$(callgrind_annotate --threshold=100 "$work/out" 2>/dev/null |
    awk '/\[.*\/vortalix\.lv2\/[^]]*\]$/ {gsub(",", "", $1); s += $1} END {print s + 0}')
  echo "$all $plugin"
}

printf '%-22s %18s %18s %18s\n' outputs "instr/frame" "of it the plugin" "the tool's own"
for kind in none plot wav csv; do
  case $kind in
    none) args=() ;;
    plot) args=(--plot "$work/p.png") ;;
    wav) args=(--wav /dev/null) ;;
    csv) args=(--csv /dev/null) ;;
  esac
  read -r a pa < <(count $short "${args[@]}")
  read -r b pb < <(count $long "${args[@]}")
  awk -v k="$kind" -v a="$a" -v b="$b" -v pa="$pa" -v pb="$pb" -v n="$frames" 'BEGIN {
    printf "%-22s %18.1f %18.1f %18.1f\n", k, (b - a) / n, (pb - pa) / n, (b - a - pb + pa) / n
  }'
done
