#!/usr/bin/env bash
# Renders every scenario of the user's guide (docs/scenarios/*.txt) through
# vortalix-render: a picture and the printed summary per scenario, by default
# into docs/guide/, the pictures the guide shows. Each scenario renders as
# `vortalix-render --script FILE` does: what it needs beyond its events (a
# value from the start, a length) it says itself, with `set` and `settle`.
# Usage: scripts/guide-pictures.sh [OUT_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-docs/guide}
build=${VORTALIX_BUILD:-build/native}
render="$build/vortalix-render"

if [ -z "${VORTALIX_BUILD:-}" ]; then
  bash scripts/deps.sh build tools
  cmake -S . -B "$build" >/dev/null
  cmake --build "$build" -j "$(nproc)" --target vortalix-render
fi
[ -x "$render" ] || { echo "guide-pictures: no $render" >&2; exit 1; }
mkdir -p "$out"

count=0
for scenario in docs/scenarios/*.txt; do
  name=$(basename "$scenario" .txt)
  # The build's own bundle only, so an installed copy cannot stand in for it;
  # the summaries name it relative to the checkout.
  LV2_PATH="$PWD/$build/lv2" "$render" --script "$scenario" \
    --plot "$out/$name.png" | grep -v '^wrote ' | sed "s|$PWD/||" >"$out/$name.txt.part"
  mv "$out/$name.txt.part" "$out/$name.txt"
  count=$((count + 1))
done
[ $count -gt 0 ] || { echo "guide-pictures: no scenario in docs/scenarios" >&2; exit 1; }
echo "guide-pictures: $count scenarios rendered into $out"
