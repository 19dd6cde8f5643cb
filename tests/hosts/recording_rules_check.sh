#!/usr/bin/env bash
# The rules by which a real-time host's recording is taken as spoilt by the
# host (a retry) rather than wrong (our fault), on a recording of the
# plugin's own outputs (vortalix-render, fast from the start) edited as a
# late JACK cycle or a recorder not yet connected would leave it: a block
# given twice is the host's, as is a channel silent for its first cycles,
# and so is any failure over which JACK reported an underrun; a frame held,
# part of a block repeated or a few silent frames are ours when JACK
# reported none.
# Usage: recording_rules_check.sh RENDER CAPTURE_CHECK WORKDIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
render=$1 check=$2 work=$3
rm -rf "$work" && mkdir -p "$work"
source "$here/../support/host_fault.sh" recording_rules
fail() { echo "recording_rules_check: $*" >&2; exit 1; }

source "$here/../support/wav_edit.sh"

"$render" --set speed=2 --seconds 1 --wav "$work/clean.wav" --wav-values raw >/dev/null
data=$(wav_data "$work/clean.wav")
edited() {  # name, first frame to copy, frames, where to: a copy with those frames overwritten
  wav_edited "$work/clean.wav" "$work/$1.wav" "$2" "$3" "$4"
}
edited twice 768 256 1024  # the block of frames 768-1023 again at 1024
edited half 896 128 1024   # only its last half again
edited held 1023 1 1024    # one frame held
silenced() {  # name, frames: a copy whose drum is 0 in its first frames
  local i
  cp "$work/clean.wav" "$work/$1.wav"
  for ((i = 0; i < $2; i++)); do
    dd if=/dev/zero of="$work/$1.wav" bs=4 count=1 oflag=seek_bytes conv=notrunc \
      seek=$((data + i * 8 + 4)) status=none
  done
}
silenced unconnected 512  # two cycles before the recorder connected the drum
silenced late 10          # a few frames

# recording, block length given to the check ("-": none), underruns JACK
# reported over it, and the status host_check must end with.
cases=("clean|256|0|0" "clean|256|3|0" "twice|256|0|75" "twice|-|0|1" "half|256|0|1" "held|256|0|1"
  "held|256|2|75" "unconnected|256|0|75" "unconnected|-|0|1" "late|256|0|1")
for c in "${cases[@]}"; do
  IFS='|' read -r name block xruns want <<<"$c"
  block_arg=()
  [ "$block" = - ] || block_arg=("$block")
  status=0
  (host_check "$xruns" "$check" turning "$work/$name.wav" 6.7 5.7 "${block_arg[@]}") >"$work/log" 2>&1 ||
    status=$?
  [ "$status" -eq "$want" ] || { cat "$work/log" >&2; fail "$name, block $block, $xruns xruns: status $status, expected $want"; }
  echo "recording_rules_check: $name, block $block, $xruns xruns: status $status ($(tail -n 1 "$work/log"))"
done
