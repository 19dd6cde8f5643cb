#!/usr/bin/env bash
# The plugin in a real-time host: jalv under a JACK server of this test's own
# (dummy backend, no real-time scheduling, nothing else connected, in a
# private /dev/shm: tests/support/jack_server.sh), its two outputs recorded with
# jack_capture as 32-bit float. First the rotors turn at the fast speed set
# on jalv's command line; then console commands park them, and they must
# come to rest at their stop angles. Then every preset is loaded from the
# console into the running plugin, with the rotors stopped and again with
# them on fast: none may change the selector. Exits 75 when JACK, jalv or
# jack_capture fail on their own (tests/support/host_fault.sh), a recording
# that fails its check included when JACK reported an underrun over it, when
# it holds a cycle's block twice (a cycle jalv finishes late leaves
# jack_capture the block it already had) or when a channel is silent for
# its first cycles (jack_capture records before it has connected both ports).
# Usage: jalv_smoke.sh URI CAPTURE_CHECK WORKDIR   (LV2_PATH must find the bundle)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../support/jack_server.sh"
jack_isolate "$here/jalv_smoke.sh" "$@"
source "$here/../support/host_fault.sh" jalv_smoke
uri=$1 check=$2 work=$3
rm -rf "$work" && mkdir -p "$work"

client=vortalix
jalv_pid=""

stop() {  # pid, seconds to wait before KILL
  ended "$1" "$2" || kill -KILL "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}
logs() { for f in "$work"/*.log; do echo "--- $f"; cat "$f"; done >&2; }
cleanup() {
  local status=$?
  exec 3>&- || true  # jalv ends when its input closes
  if [ -n "$jalv_pid" ]; then stop "$jalv_pid" 5; fi
  # jalv first: jackd must not go away under a running client.
  jack_stop
  if [ "$status" -eq "$host_fault_status" ]; then logs; fi
}
trap cleanup EXIT
fail() { echo "jalv_smoke: $*" >&2; logs; exit 1; }
# jalv gone by a signal is its own crash; gone otherwise, it refused the plugin.
jalv_gone() {
  local status=0
  wait "$jalv_pid" || status=$?
  jalv_pid=""
  host_verdict jalv "$status" "$work/jalv.log" || fail "jalv exited ($status) $1"
  fail "jalv exited $1"
}

jack_start vortalix-test "$work/jackd.log" || host_fault "the JACK server did not start"

# jalv reads commands from standard input and quits at its end, so it reads a
# FIFO that this script holds open (and writes commands into) until cleanup.
mkfifo "$work/jalv.in"
exec 3<>"$work/jalv.in"
# Line-buffered, so that what jalv prints can be read while it runs.
stdbuf -oL jalv -x -n "$client" -c speed=2 "$uri" <"$work/jalv.in" >"$work/jalv.log" 2>&1 3>&- &
jalv_pid=$!
has_port() {  # name: whether the server lists it (not in a pipe, so a hang ends the test)
  local status=0
  jack_client 10 jack_lsp >"$work/ports" 2>/dev/null || status=$?
  [ "$status" -ne 124 ] || host_fault "jack_lsp hung: the JACK server stopped answering"
  grep -qx "$1" "$work/ports"
}
for ((i = 0; i < 100; i++)); do
  has_port "$client:drumAngle" && break
  kill -0 "$jalv_pid" 2>/dev/null || jalv_gone "before showing its ports"
  sleep 0.1
done
# A plugin jalv cannot run makes it exit; one that is still there without
# its ports after 10 s is stuck.
has_port "$client:hornAngle" || host_fault "jalv shows no output ports after 10 s"

# jack_capture hands the number of underruns JACK told it of to its close
# hook, which leaves it beside the recording.
# shellcheck disable=SC2016 # the hook's own arguments
printf '#!/bin/sh\necho "$2" >"$1.xruns"\n' >"$work/xruns-hook"
chmod +x "$work/xruns-hook"
capture() {  # file, seconds
  local status=0
  kill -0 "$jalv_pid" 2>/dev/null || jalv_gone "while running"
  rm -f "$1.xruns"
  jack_client 20 jack_capture -b FLOAT -c 2 -p "$client:hornAngle" -p "$client:drumAngle" \
    -d "$2" --daemon --hook-close "$work/xruns-hook" "$1" 3>&- </dev/null >>"$work/capture.log" 2>&1 ||
    status=$?
  # jack_capture is the host's tool: whatever stops it, or spoils what it
  # writes, is not the plugin's doing.
  host_verdict jack_capture "$status" "$work/capture.log" || host_fault "jack_capture failed ($status)"
  host_recording "jack_capture" "$1" "$check" || fail "jack_capture recorded values out of range"
}
judge() {  # mode, file, horn, drum: capture_check's verdict on a recording
  host_check "$(cat "$2.xruns" 2>/dev/null || echo 0)" "$check" "$@" "$jack_period"
}

# Fast from the start: activation puts each rotor at its selected speed.
capture "$work/fast.wav" 1
judge turning "$work/fast.wav" 6.7 5.7 || fail "outputs do not turn at the fast speeds"

# Stop at angle (horn 90 degrees, drum 180) with short braking times, then
# the selector to stop: both rotors brake along their curves and park within
# about two seconds. jalv's console passes each value on to the running plugin.
printf 'set %s\n' "stopMode 1" "hornStopAngle 90" "drumStopAngle 180" "hornBrake 0.5" "drumBrake 1" >&3
sleep 0.5
echo "set speed 0" >&3
for ((i = 0; i < 20; i++)); do
  sleep 0.5
  capture "$work/rest.wav" 0.5
  "$check" resting "$work/rest.wav" 2.5 5.0 >/dev/null 2>&1 && break
done
judge resting "$work/rest.wav" 2.5 5.0 || fail "rotors did not come to rest at their stop angles"

# Presets set the character, never the selector: both what jalv holds after
# each one and what the rotors then do are checked. Each preset is listed
# with a value it sets, which jalv must show once it is loaded.
presets=("$uri#default hornBrake = 1.800000" "$uri#swell rampCurve = 0.600000"
  "$uri#quickTremolo hornFast = 7.200000" "$uri#parked hornStopAngle = 90.000000")
# jalv 1.6.6's console `preset URI` does nothing, silently, until its
# `presets` command has loaded the list; from then on it reaches the running
# plugin (after "Quick tremolo" on fast the rotors turn at 7.2 and 6.2 Hz).
echo presets >&3
load_presets() {  # speed the selector must keep
  local entry p shown
  for entry in "${presets[@]}"; do
    p=${entry%% *}
    echo "preset $p" >&3
    # Up to 10 s: a busy machine must not pass for a preset that did nothing.
    for ((i = 0; i < 100; i++)); do
      sleep 0.1
      [ "$(grep -a -c 'rampCurve = ' "$work/jalv.log")" -gt "$printed" ] && break
    done
    printed=$(grep -a -c 'rampCurve = ' "$work/jalv.log")
    # jalv prints every control after loading, in port order from the
    # selector: the lines from its last "speed = " on are the new values.
    shown=$(grep -a -o -E '[a-zA-Z]+ = [0-9.]+' "$work/jalv.log" |
      awk '/^speed = / {n = 0} {line[n++] = $0} END {for (i = 0; i < n; i++) print line[i]}' || true)
    grep -q -x "${entry#* }" <<<"$shown" || fail "jalv shows no ${entry#* } after loading $p"
    grep -q -x "speed = $1.000000" <<<"$shown" || fail "preset $p changed the selector from $1"
  done
}
printed=$(grep -a -c 'rampCurve = ' "$work/jalv.log" || true)
load_presets 0
capture "$work/presets-stopped.wav" 0.5
judge resting "$work/presets-stopped.wav" 2.5 5.0 || fail "a preset moved the stopped rotors"
echo "set speed 2" >&3
sleep 3  # long enough for the drum to pass 2 Hz on its way to fast
load_presets 2
sleep 1
capture "$work/presets-fast.wav" 0.5
# Fast is at least 3 Hz (horn) and 1 Hz (drum), slow at most 2 Hz: above
# 2.5 and 2 Hz the rotors are on fast whatever speeds a preset gives them.
judge faster "$work/presets-fast.wav" 2.5 2 || fail "a preset took the rotors off fast"

exec 3>&-
ended "$jalv_pid" 5 || host_fault "jalv did not quit at the end of its input"
status=0
wait "$jalv_pid" || status=$?
jalv_pid=""
host_verdict jalv "$status" "$work/jalv.log" || true
echo "jalv_smoke: passed"
