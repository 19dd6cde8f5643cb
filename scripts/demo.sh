#!/usr/bin/env bash
# The main job in one command: installs what is missing, builds the plugin and
# vortalix-render, and renders the default scenario (slow, fast at 2 s, stop at
# an angle at 8 s) into out/demo.png and out/demo.csv, printing the summary.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh build tools
cmake -S . -B build/native >/dev/null
cmake --build build/native -j "$(nproc)" --target vortalix-render
mkdir -p out
# The build's own bundle only, so an installed copy cannot stand in for it.
LV2_PATH="$PWD/build/native/lv2" ./build/native/vortalix-render \
  --script tools/render/scenarios/default.txt --csv out/demo.csv --plot out/demo.png
