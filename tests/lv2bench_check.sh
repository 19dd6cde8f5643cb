#!/usr/bin/env bash
# lv2bench runs every plugin it can, block by block, with all outputs on one
# shared buffer; it skips a plugin it cannot run and still exits 0, so the
# test looks for the result line (seconds, then the URI).
# Usage: lv2bench_check.sh URI   (LV2_PATH must find the bundle)
set -euo pipefail
uri=$1
out=$(lv2bench -b 256 -n 480000 "$uri" 2>&1)
echo "$out"
grep -E -q "^[0-9]+\.[0-9]+ $uri\$" <<<"$out" || { echo "lv2bench_check: no result line for $uri" >&2; exit 1; }
