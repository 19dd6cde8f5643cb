#!/usr/bin/env bash
# The audio-output twin in lv2file, which runs a plugin over a sound file
# (here 32-bit float silence; the twin takes no audio) and writes what it
# outputs. lv2file sets the controls after activating the plugin, so the
# rotors start slow. Every preset is loaded with -P and the selector set to
# fast with -p: the rotors must end up turning at the preset's fast speeds.
# Then "Stop at angle" with the selector on stop: they must come to rest at
# the preset's stop angles, 90 and 180 degrees (2.5 and 5.0). lv2file hands
# a preset's integer literal to the plugin as a float's bits, so these fail
# for any preset value not written as a float. Exits 75 when lv2file crashes
# or hangs on its own (tests/support/host_fault.sh).
# Usage: lv2file_check.sh URI CAPTURE_CHECK WORKDIR   (LV2_PATH must find the bundle)
set -euo pipefail
uri=$1 check=$2 work=$3
source "$(dirname "$0")/../support/host_fault.sh" lv2file_check
rm -rf "$work" && mkdir -p "$work"
fail() { echo "lv2file_check: $*" >&2; [ -f "$work/lv2file.log" ] && cat "$work/lv2file.log" >&2; exit 1; }

sox -n -r 48000 -c 1 -b 32 -e float "$work/silence.wav" trim 0 20

render() {  # output, lv2file options...
  local out=$1 status=0
  shift
  timeout 60 lv2file -i "$work/silence.wav" -o "$out" --ignore-clipping "$@" "$uri" \
    >"$work/lv2file.log" 2>&1 || status=$?
  host_verdict lv2file "$status" "$work/lv2file.log" || fail "lv2file $* failed ($status)"
  [ -f "$out" ] || host_fault "lv2file $* wrote nothing"
  host_recording "lv2file $*" "$out" "$check" || fail "lv2file $*: values out of range"
}

# Label, then the horn's and drum's seconds per turn on fast; the slowest
# ramp ("Slow swell", the drum eased over 12 s) is over long before 18 s.
presets=("Default 0.1492537 0.1754386" "Slow swell 0.1492537 0.1754386"
  "Quick tremolo 0.1388889 0.1612903" "Stop at angle 0.1492537 0.1754386")
for entry in "${presets[@]}"; do
  read -r -a f <<<"$entry"
  label=${entry% * *}
  render "$work/fast.wav" -P "$label" -p speed:2
  "$check" period "$work/fast.wav" 18 19.9 "${f[-2]}" "${f[-1]}" || fail "'$label' on fast: periods"
done
# From slow to rest: the drum's stop run (7 s of braking) is over well before 16 s.
render "$work/parked.wav" -P "Stop at angle" -p speed:0
"$check" rest "$work/parked.wav" 16 2.5 5.0 || fail "'Stop at angle' on stop: rest angles"
echo "lv2file_check: passed"
