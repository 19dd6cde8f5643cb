#!/usr/bin/env bash
# lv2bench runs every plugin it can, block by block, with all outputs on one
# shared buffer; it skips a plugin it cannot run and still exits 0, so the
# test looks for the result line (seconds, then the URI). Exits 75 when
# lv2bench crashes or hangs on its own (tests/support/host_fault.sh).
# Usage: lv2bench_check.sh URI   (LV2_PATH must find the bundle)
set -euo pipefail
uri=$1
source "$(dirname "$0")/../support/host_fault.sh" lv2bench_check
log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
timeout 60 lv2bench -b 256 -n 480000 "$uri" >"$log" 2>&1 || status=$?
cat "$log"
host_verdict lv2bench "$status" "$log" || { echo "lv2bench_check: lv2bench failed ($status)" >&2; exit 1; }
grep -E -q "^[0-9]+\.[0-9]+ $uri\$" "$log" || { echo "lv2bench_check: no result line for $uri" >&2; exit 1; }
