#!/usr/bin/env bash
# Installs what is missing, builds the plugin and runs it in real LV2 tools:
# lv2info shows the plugin as a host reads it, lv2bench runs it block by block.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh build
cmake -S . -B build/native >/dev/null
cmake --build build/native -j "$(nproc)" --target vortalix
export LV2_PATH="$PWD/build/native/lv2:/usr/lib/lv2"
uri=$(sed -n 's/^#define VORTALIX_URI "\(.*\)"/\1/p' build/native/generated/identity.h)
lv2info "$uri"
lv2bench -b 256 -n 480000 "$uri"
