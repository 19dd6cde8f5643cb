#!/usr/bin/env bash
# The audio-output twin as a PipeWire source node, as the README's
# "PipeWire" section sets it up: a null sink made in the daemon with pw-cli
# to feed the filter, the shipped filter-chain configuration run as a client,
# the controls changed at run time with `pw-cli set-param`, the source
# recorded with pw-record as 32-bit float. PipeWire, wireplumber and their
# bus are this test's own (tests/support/pipewire_session.sh): nothing of them
# outlives it. Slow from the start, then fast, then a stop with stop at
# angle on and stop angles 90 and 180 degrees: the recordings must show the
# slow and fast periods and the rests at 2.5 and 5.0. Exits 75 when
# PipeWire, wireplumber or pw-record fail on their own, a graph cycle's
# block lost or played twice included (tests/support/host_fault.sh).
# Usage: pipewire_check.sh CONF CAPTURE_CHECK WORKDIR   (LV2_PATH must find the bundle)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../support/pipewire_session.sh"
pw_isolate "$here/pipewire_check.sh" "$@"
source "$here/../support/host_fault.sh" pipewire_check
conf=$1 check=$2 work=$3
rm -rf "$work" && mkdir -p "$work"

logs() { for f in "$work"/*.log; do echo "--- $f"; tail -n 30 "$f"; done >&2; }
cleanup() {
  local status=$?
  pw_stop
  pw_leftovers >"$work/leftovers"
  if [ -s "$work/leftovers" ]; then
    echo "pipewire_check: processes left running:" >&2
    cat "$work/leftovers" >&2
    [ "$status" -ne 0 ] || status=1
  fi
  if [ "$status" -ne 0 ]; then logs; fi
  exit "$status"
}
trap cleanup EXIT
fail() { echo "pipewire_check: $*" >&2; exit 1; }
# A daemon, session manager or bus that went away did so on its own; the
# filter-chain client that could not load its graph refused the plugin (it
# then exits with 255, which is no signal), and one gone otherwise than by a
# signal refused it too.
alive() {
  pw_died || return 0
  if [ "$pw_gone" = filter-chain ] && grep -q "can't load graph" "$work/filter-chain.log"; then
    fail "the filter-chain refused the plugin: $(grep -m 1 -o 'mod.filter-chain .*' "$work/filter-chain.log")"
  fi
  host_verdict "$pw_gone" "$pw_gone_status" "$work/$pw_gone.log" || true
  [ "$pw_gone" = filter-chain ] || host_fault "$pw_gone exited ($pw_gone_status) $1"
  fail "the filter-chain client exited ($pw_gone_status) $1"
}
# A PipeWire command-line tool: one that hangs or is killed met a wedged
# daemon; pw-cli says "Error" when the daemon refuses a command.
pw_tool() {  # log, command...
  local log=$1 status=0
  shift
  timeout -k 5 10 "$@" >>"$log" 2>&1 || status=$?
  host_verdict "$1" "$status" "$log" || fail "$* failed ($status)"
  ! tail -n 5 "$log" | grep -q '^Error' || fail "$* refused: $(grep '^Error' "$log" | tail -n 1)"
}
controls() {  # symbol value...
  local params=""
  while [ $# -gt 0 ]; do params+=" \"vx:$1\" $2"; shift 2; done
  alive "before setting$params"
  pw_tool "$work/pw-cli.log" pw-cli set-param vx_input Props "{ params = [$params ] }"
}
record() {  # name, seconds
  local file="$work/$1.wav" status=0 pid
  alive "before recording $1"
  pw-record --target vx_source --format f32 --rate 48000 --channels 2 "$file" \
    </dev/null >>"$work/pw-record.log" 2>&1 &
  pid=$!
  sleep "$2"
  kill -INT "$pid" 2>/dev/null || true
  for ((i = 0; i < 50; i++)); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" || status=$?
  # pw-record 0.3.65 ends with status 1 on SIGINT, saying nothing. It is
  # the host's tool: whatever stops it or spoils what it writes is not the
  # plugin's doing.
  [ "$status" -eq 1 ] && [ ! -s "$work/pw-record.log" ] && status=0
  [ "$status" -eq 0 ] || host_verdict pw-record "$status" "$work/pw-record.log" ||
    host_fault "pw-record failed ($status): $(tail -n 1 "$work/pw-record.log")"
  [ -f "$file" ] || host_fault "pw-record wrote no $1.wav"
  host_recording pw-record "$file" "$check" || fail "pw-record recorded values out of range"
  alive "while recording $1"
}

# A block the graph dropped or played twice under load is the host's
# (capture_check gaps, status 3); any other step off the speeds is ours.
cruising() {  # recording, horn and drum speeds
  host_check 0 "$check" gaps "$work/$1.wav" 0.5 2.4 "$2" "$3" ||
    fail "the $1 recording does not step at $2 and $3 Hz"
}

pw_start "$work" || host_fault "the PipeWire daemon did not answer within 10 s"
alive "after starting"
# The README's commands: the feed, made in the daemon so that it outlives
# pw-cli, then the filter-chain client.
pw_tool "$work/pw-cli.log" pw-cli create-node adapter \
  '{ factory.name=support.null-audio-sink node.name=vx_feed media.class=Audio/Sink audio.position=[ FL FR ] object.linger=true }'
pw_spawn filter-chain pipewire -c "$conf"
for ((i = 0; i < 100; i++)); do
  alive "before publishing its source"
  pw_tool "$work/nodes.log" pw-cli ls Node
  grep -q 'node.name = "vx_source"' "$work/nodes.log" && break
  : >"$work/nodes.log"
  sleep 0.1
done
grep -q 'node.name = "vx_source"' "$work/nodes.log" || host_fault "no vx_source node after 10 s"

# Windows from half a second in: pw-record's stream links up first.
record slow 3
cruising slow 0.8 0.67
"$check" period "$work/slow.wav" 0.5 2.4 1.25 1.4925373 || fail "slow periods"
# The drum reaches fast about 5.3 s after the switch.
controls speed 2
sleep 6.5
record fast 3
cruising fast 6.7 5.7
"$check" period "$work/fast.wav" 0.5 2.4 0.1492537 0.1754386 || fail "fast periods"
# From fast, the drum's stop run takes about 7 s.
controls stopMode 1 hornStopAngle 90 drumStopAngle 180
controls speed 0
sleep 9
record rest 2
"$check" rest "$work/rest.wav" 0.5 2.5 5.0 || fail "rest angles"
echo "pipewire_check: passed"
