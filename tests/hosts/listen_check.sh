#!/usr/bin/env bash
# The guide's listening command, run as it stands: the block that follows
# the "<!-- listen: ... -->" line of docs/guide.md, in a scratch folder. In
# what it writes, the left-right balance of the 2 kHz tone (the treble,
# panned by the horn) must turn once per horn turn, slow (1.25 s) before the
# switch to fast at 4 s and fast (0.149 s) once there; that of the 200 Hz
# tone (the bass) once per drum turn on fast (0.175 s). Exits 75 when ffmpeg
# crashes or hangs on its own (tests/support/host_fault.sh).
# Usage: listen_check.sh GUIDE CAPTURE_CHECK WORKDIR   (LV2_PATH must find the bundle)
set -euo pipefail
guide=$1 check=$2 work=$3
source "$(dirname "$0")/../support/host_fault.sh" listen_check
rm -rf "$work" && mkdir -p "$work"
fail() { echo "listen_check: $*" >&2; [ -f "$work/ffmpeg.log" ] && tail -n 20 "$work/ffmpeg.log" >&2; exit 1; }

awk '/^<!-- listen:/ { marked = 1; next }
     marked && /^```sh$/ { inside = 1; next }
     inside && /^```$/ { exit }
     inside { print }' "$guide" >"$work/listen.sh"
grep -q '^ffmpeg ' "$work/listen.sh" || fail "no listening command in $guide"
cat "$work/listen.sh"

status=0
(cd "$work" && timeout 60 bash -e listen.sh </dev/null >ffmpeg.log 2>&1) || status=$?
host_verdict ffmpeg "$status" "$work/ffmpeg.log" || fail "the guide's command failed ($status)"
[ -f "$work/listen.wav" ] || fail "the guide's command wrote no listen.wav"
"$check" balance "$work/listen.wav" 0.1 3.99 2000 1.25 || fail "treble on slow"
"$check" balance "$work/listen.wav" 6 13.9 2000 0.1492537 || fail "treble on fast"
"$check" balance "$work/listen.wav" 10 13.9 200 0.1754386 || fail "bass on fast"
echo "listen_check: passed"
