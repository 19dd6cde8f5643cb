#!/usr/bin/env bash
# Times Vortalix against the LV2 example amplifier (eg-amp) and blop's
# band-limited sawtooth (bench/comparison-plugins.txt) in one lv2bench
# session: interleaved rounds, medians, and the ratio of each plugin to
# eg-amp. Block sizes as arguments.
# Usage: scripts/bench-lv2bench.sh [build-dir] [rounds] [block...]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/native}
rounds=${2:-15}
shift $(($# > 2 ? 2 : $#)) || true
blocks=("$@")
[ ${#blocks[@]} -gt 0 ] || blocks=(16 256)
bash scripts/deps.sh build bench
if [ ! -f "$build/lv2/vortalix.lv2/vortalix.so" ]; then
  cmake -S . -B "$build" >/dev/null
  cmake --build "$build" -j "$(nproc)" --target vortalix
fi
export LV2_PATH="$PWD/$build/lv2:/usr/lib/lv2"
uri=$(sed -n 's/^#define VORTALIX_URI "\(.*\)"/\1/p' "$build/generated/identity.h")
names=(vortalix)
uris=("$uri")
while read -r name u _; do names+=("$name"); uris+=("$u"); done < <(awk '!/^#/ && NF' bench/comparison-plugins.txt)
frames=4800000   # 100 s of audio at 48 kHz per measurement

median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

printf '%-8s %-15s %14s %12s\n' block plugin "ns/frame" "x ${names[1]}"
for block in "${blocks[@]}"; do
  declare -A samples=()
  for ((r = 0; r < rounds; r++)); do
    for i in "${!uris[@]}"; do
      t=$(lv2bench -b "$block" -n "$frames" "${uris[$i]}" 2>/dev/null | awk -v u="${uris[$i]}" '$2 == u {print $1}')
      [ -n "$t" ] || { echo "lv2bench gave no result for ${uris[$i]}" >&2; exit 1; }
      samples[$i]+="$t "
    done
  done
  base=$(tr ' ' '\n' <<<"${samples[1]}" | grep . | median)
  for i in "${!uris[@]}"; do
    m=$(tr ' ' '\n' <<<"${samples[$i]}" | grep . | median)
    awk -v b="$block" -v n="${names[$i]}" -v m="$m" -v base="$base" -v f="$frames" \
      'BEGIN {printf "%-8s %-15s %14.2f %12.2f\n", b, n, m / f * 1e9, m / base}'
  done
  unset samples
done
