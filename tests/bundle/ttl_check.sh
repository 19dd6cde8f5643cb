#!/usr/bin/env bash
# Every Turtle file of the bundle parses (sordi) and validates against the LV2
# vocabularies (lv2_validate). lv2_validate exits 0 even when it reports
# errors or cannot parse a file, so its report line is what counts.
# Usage: ttl_check.sh BUNDLE_DIR
set -euo pipefail
bundle=$(cd "$1" && pwd)
shopt -s nullglob
files=("$bundle"/*.ttl)
[ ${#files[@]} -ge 3 ] || { echo "ttl_check: only ${#files[@]} TTL files in $bundle" >&2; exit 1; }
for f in "${files[@]}"; do
  # An absolute path gives relative URIs (the binary, seeAlso) a file: base.
  sordi "$f" >/dev/null || { echo "ttl_check: $f does not parse" >&2; exit 1; }
done
report=$(lv2_validate "${files[@]}" 2>&1)
if ! grep -q '^Found 0 errors' <<<"$report"; then
  echo "$report" >&2
  exit 1
fi
grep '^Found' <<<"$report"
