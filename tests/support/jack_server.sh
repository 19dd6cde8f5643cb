# shellcheck shell=bash
# Sourced by the tests that start a JACK server. JACK keeps its registry of
# servers (eight slots), its shared memory and its sockets in /dev/shm, and a
# server that is killed keeps its slot there; so the test runs in a mount
# namespace of its own with a private /dev/shm (tests/support/private_shm.sh), where
# its server meets no other and leaves nothing behind however it ends.
# Usage: source jack_server.sh
#   jack_isolate SCRIPT ARG...  re-runs the calling script in such a namespace,
#                               unless it already runs in one
#   jack_start NAME LOG         starts a server on the dummy backend (no
#                               real-time scheduling, cycles of $jack_period
#                               frames at 48 kHz) and sets
#                               JACK_DEFAULT_SERVER; returns 1 if it does not
#                               answer within 10 s
#   jack_stop                   ends it with TERM, with KILL after 10 s
#   jack_client SECONDS CMD...  runs a JACK client; one that hangs (a wedged
#                               server) is stopped and returns 124
#   ended PID SECONDS           waits for a process to end; 1 if it is still there
jack_here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
jackd_pid=""
jack_period=256

jack_isolate() {
  bash "$jack_here/private_shm.sh" --inside || exec bash "$jack_here/private_shm.sh" bash "$@"
}

ended() {
  local i
  for ((i = 0; i < $2 * 10; i++)); do kill -0 "$1" 2>/dev/null || return 0; sleep 0.1; done
  return 1
}

# A client of a server that has stopped answering blocks for good.
jack_client() {
  local seconds=$1
  shift
  timeout -k 5 "$seconds" "$@"
}

jack_start() {
  export JACK_DEFAULT_SERVER=$1 JACK_NO_AUDIO_RESERVATION=1
  jackd -n "$1" --no-realtime -d dummy -r 48000 -p "$jack_period" >"$2" 2>&1 &
  jackd_pid=$!
  jack_client 20 jack_wait -w -t 10 >/dev/null 2>&1
}

jack_stop() {
  [ -n "$jackd_pid" ] || return 0
  kill -TERM "$jackd_pid" 2>/dev/null || true
  ended "$jackd_pid" 10 || kill -KILL "$jackd_pid" 2>/dev/null || true
  wait "$jackd_pid" 2>/dev/null || true
  jackd_pid=""
}
