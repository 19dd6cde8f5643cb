#!/usr/bin/env bash
# Modelled AArch64 cycles per frame for each regime: llvm-mca over the
# per-frame path of the AArch64 build, as scripts/bench-arm.sh counts it
# (every module instruction executed at least once per five frames, in
# address order, the loop's branches included). A model, not a measurement:
# LLVM 14's in-order Cortex-A53 model, its Cortex-A57 model standing in for
# the A72 (-mcpu=cortex-a72 silently uses it), and LLVM 19's Neoverse-N1
# model for the A76 (its server sibling).
# Usage: scripts/bench-mca.sh [aarch64-build-dir]
#   VORTALIX_MCA_SHOW=1  also prints each regime's path as given to llvm-mca
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/aarch64}
bash scripts/deps.sh mca

# objdump's listing as assembler input: branch and address operands become
# one local label, comments go.
to_asm() {
  echo ".Ltarget:"
  sed -E -e 's|//.*$||' -e 's| *<[^>]*>||' -e 's/[ \t]+$//' \
    -e 's/^(b(\.[a-z]+)?|bl|cbn?z|tbn?z|adrp|adr)(\t(.*[ ,\t])?)[0-9a-f]+$/\1\3.Ltarget/' \
    -e 's/\t/ /g'
}

cycles() {  # tool cpu file -> cycles per iteration
  "$1" -mtriple=aarch64-linux-gnu -mcpu="$2" -iterations=1000 "$3" 2>/dev/null |
    awk '/^Iterations:/ {i = $2} /^Total Cycles:/ {c = $3} END {printf "%.2f", c / i}'
}

printf '%-14s %8s %10s %10s %12s\n' regime "instr" "A53 cyc/fr" "A72 cyc/fr" "A76 cyc/fr"
for regime in steady_slow linear_ramp blended_ramp stop_at_angle; do
  path=$(bash scripts/bench-arm.sh "$build" --hot-path="$regime")
  per_frame=$(awk '$1 == "iterations-per-frame" {print $2}' <<<"$path")
  asm=$(mktemp --suffix=.s)
  grep -v '^iterations-per-frame' <<<"$path" | to_asm >"$asm"
  if [ "${VORTALIX_MCA_SHOW:-0}" = 1 ]; then
    echo "--- $regime ($per_frame iterations per frame)"
    cat "$asm"
  fi
  n=$(($(wc -l <"$asm") - 1))
  a53=$(cycles llvm-mca-14 cortex-a53 "$asm")
  a72=$(cycles llvm-mca-14 cortex-a57 "$asm")
  a76=$(cycles llvm-mca-19 neoverse-n1 "$asm")
  awk -v r="$regime" -v n="$n" -v k="$per_frame" -v a="$a53" -v b="$a72" -v c="$a76" \
    'BEGIN {printf "%-14s %8d %10.1f %10.1f %12.1f\n", r, n, a * k, b * k, c * k}'
  rm -f "$asm"
done
