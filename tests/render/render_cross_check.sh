#!/usr/bin/env bash
# One scenario rendered by two builds of vortalix-render, each from its own
# build tree and so through its own build's plugin (LV2_PATH unset): the CSV
# and the WAV byte for byte the same. For a cross-built tool (AArch64,
# armhf) under qemu-user against the build machine's: the two
# architectures' plugins and tools give the same bits.
# Usage: render_cross_check.sh SCENARIO WORKDIR REFERENCE_TOOL COMMAND...
#   COMMAND  runs the other tool (e.g. qemu-aarch64 -L ROOT .../vortalix-render)
set -euo pipefail
scenario=$1 work=$2 reference=$3
shift 3
rm -rf "$work" && mkdir -p "$work"
fail() { echo "render_cross_check: $*" >&2; exit 1; }
unset LV2_PATH
export HOME="$work"  # no ~/.lv2 of the user's
"$reference" --script "$scenario" --csv "$work/reference.csv" --wav "$work/reference.wav" \
  >"$work/reference.txt" 2>&1 || { cat "$work/reference.txt" >&2; fail "the reference tool failed"; }
"$@" --script "$scenario" --csv "$work/tool.csv" --wav "$work/tool.wav" \
  >"$work/tool.txt" 2>&1 || { cat "$work/tool.txt" >&2; fail "the tool failed"; }
[ "$(wc -l <"$work/tool.csv")" -gt 1000 ] || fail "the tool wrote no frames"
cmp "$work/reference.csv" "$work/tool.csv" || fail "the CSVs differ"
cmp "$work/reference.wav" "$work/tool.wav" || fail "the WAVs differ"
echo "render_cross_check: $(($(wc -l <"$work/tool.csv") - 1)) frames, CSV and WAV identical"
