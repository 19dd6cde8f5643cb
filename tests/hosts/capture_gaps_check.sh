#!/usr/bin/env bash
# capture_check's gaps mode, which tells a live host's lost or repeated
# blocks (its fault) from steps of the wrong size (ours), over the plugin's
# own outputs: two seconds on slow and on fast from vortalix-render, and
# the same frames spliced as a host spoils them, 1024 frames left out or
# played twice at 1 s (each file keeps its length, so its header stays
# right). On fast a lost block wraps each angle many times over.
# Usage: capture_gaps_check.sh RENDER CAPTURE_CHECK WORKDIR
set -euo pipefail
render=$1 check=$2 work=$3
fail() { echo "capture_gaps_check: $*" >&2; exit 1; }
source "$(dirname "$0")/../support/wav_edit.sh"
rm -rf "$work" && mkdir -p "$work"

block=1024 at=48000
splice() {  # speed name, selector value
  local clean="$work/$1.wav" frames
  "$render" --set speed="$2" --seconds 2 --wav "$clean" --wav-values raw >/dev/null
  frames=$((($(stat -c %s "$clean") - $(wav_data "$clean")) / wav_frame_bytes))
  # Lost: what follows comes early, and the last block is there twice.
  wav_edited "$clean" "$work/$1-lost.wav" $((at + block)) $((frames - at - block)) "$at"
  # Played twice: what follows comes late, and the last block is gone.
  wav_edited "$clean" "$work/$1-repeated.wav" "$at" $((frames - at - block)) $((at + block))
}
splice slow 1
splice fast 2

# recording, horn and drum speeds, the status gaps must give, what it must say
cases=(
  "slow 0.8 0.67 0 is one frame's"
  "slow 0.9 0.67 1 not by whole frames"
  "slow-lost 0.8 0.67 3 step by 1025 frames (frames lost)"
  "slow-repeated 0.8 0.67 3 step by -1023 frames (frames played again)"
  "fast 6.7 5.7 0 is one frame's"
  "fast-lost 6.7 5.7 3 step by 1025 frames (frames lost)"
  "fast-repeated 6.7 5.7 3 step by -1023 frames (frames played again)"
  "fast-lost 6.7 5.8 1 not by whole frames"
)
for c in "${cases[@]}"; do
  read -r name horn drum want said <<<"$c"
  got=0
  out=$("$check" gaps "$work/$name.wav" 0.1 1.9 "$horn" "$drum" 2>&1) || got=$?
  if [ "$got" -ne "$want" ] || ! grep -qF -- "$said" <<<"$out"; then
    fail "$name at $horn and $drum Hz: status $got (expected $want): $out"
  fi
done
echo "capture_gaps_check: passed"
