#!/usr/bin/env bash
# The audio-output twin in a file-rendering host, as a user runs it, over the
# session every host test plays: slow from the start, fast at 2 s, stop at
# 8 s with stop at angle on and the horn and drum stop angles at 90 and 180
# degrees, 17 s in all. The recorded outputs must show the slow and fast
# periods and the rest angles (2.5 and 5.0 on the 0-10 scale). Exits 75
# when the host crashes, hangs or writes nothing on its own (tests/support/host_fault.sh).
# Usage: offline_host.sh ecasound|ffmpeg URI CAPTURE_CHECK WORKDIR   (LV2_PATH must find the bundle)
set -euo pipefail
host=$1 uri=$2 check=$3 work=$4
source "$(dirname "$0")/../support/host_fault.sh" "offline_host $host"
rm -rf "$work" && mkdir -p "$work"
out="$work/$host.wav"
log="$work/$host.log"
fail() { echo "offline_host $host: $*" >&2; [ -f "$log" ] && cat "$log" >&2; exit 1; }
status=0

case "$host" in
  ecasound)
    # Every control by position, in port order; the selector follows a step
    # envelope (generic linear envelope, low 0, high 2: points at 0.5 are
    # Slow, 1 Fast). ecasound clips file output to +-1, so it records at 1/10
    # gain. The bundle's controls (the ports with a default) must be these,
    # or a new one would take another's value.
    controls=(speed=1 hornSlow=0.8 hornFast=6.7 drumSlow=0.67 drumFast=5.7 hornAccel=1.2
      hornBrake=1.8 drumAccel=6 drumBrake=7 switchDelay=0 stopMode=1 hornStopAngle=90
      drumStopAngle=180 rampCurve=0)
    symbols=$(lv2info "$uri" | awk -F ':  *' '/^\t\tSymbol:/ {s = $2} /^\t\tDefault:/ {print s}')
    [ "$symbols" = "$(printf '%s\n' "${controls[@]%%=*}")" ] ||
      fail "the bundle's controls are not the ones given to ecasound: $(tr '\n' ' ' <<<"$symbols")"
    values=$(IFS=,; echo "${controls[*]#*=}")
    timeout 60 ecasound -q -f:f32_le,2,48000 -i:null -o:"$out" \
      -elv2:"$uri","$values" \
      -klg:1,0,2,5,0,0.5,1.99,0.5,2.0,1,7.99,1,8.0,0 \
      -ea:10 -t:17 >"$log" 2>&1 || status=$?
    export VORTALIX_CAPTURE_GAIN=10
    ;;
  ffmpeg)
    # The lv2 source filter, controls by symbol; its colons escaped for the
    # filter graph; the speed changes sent to it as timed commands.
    escaped=${uri//:/\\\\:}
    graph="lv2=p=$escaped:s=48000:d=17:c=speed=1|stopMode=1|hornStopAngle=90|drumStopAngle=180"
    graph+=",asendcmd=c='2.0 lv2 speed 2;8.0 lv2 speed 0'"
    timeout 60 ffmpeg -nostdin -v error -y -f lavfi -i "$graph" -c:a pcm_f32le "$out" \
      >"$log" 2>&1 || status=$?
    ;;
  *) fail "unknown host" ;;
esac
host_verdict "$host" "$status" "$log" || fail "$host failed ($status)"
[ -f "$out" ] || host_fault "$host wrote no recording"
host_recording "$host" "$out" "$check" || fail "recorded values out of range"

# Slow before 2 s; fast once the drum has reached its speed (about 5.3 s
# after the switch); at rest long after the drum's stop run (about 7 s).
"$check" period "$out" 0.3 1.9 1.25 1.4925373 || fail "slow periods"
"$check" period "$out" 7.4 7.95 0.1492537 0.1754386 || fail "fast periods"
"$check" rest "$out" 16 2.5 5.0 || fail "rest angles"
echo "offline_host $host: passed"
