#!/usr/bin/env bash
# The JACK tests leave the machine's JACK registry as it was. Ten times, a
# server is started and ended the way the jalv test does it
# (tests/support/jack_server.sh), half of them killed with SIGKILL the way a timeout
# ends a test: inside its namespace the registry lists the server, killed or
# not; outside, neither the registry nor anything else in /dev/shm ever
# names it. (Other servers on the machine may come and go meanwhile; only
# this test's names are looked for.) Exits 75 if a server does not start.
# Usage: jack_registry_check.sh WORKDIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../support/jack_server.sh"
source "$here/../support/host_fault.sh" jack_registry_check
registry=/dev/shm/jack-shm-registry

# Whether anything in this /dev/shm names the server: its registry slot, or
# the semaphores and sockets it names after itself.
names() {  # server
  grep -a -q -F "$1" "$registry" 2>/dev/null || compgen -G "/dev/shm/*$1*" >/dev/null
}

if [ "${1:-}" = --server ]; then  # one server's life, in its own namespace
  name=$2 ending=$3 log=$4
  jack_isolate "$here/jack_registry_check.sh" "$@"
  jack_start "$name" "$log" || host_fault "the JACK server did not start"
  names "$name" || { echo "jack_registry_check: the running $name is not in its registry" >&2; exit 1; }
  if [ "$ending" = kill ]; then
    kill -KILL "$jackd_pid"
    wait "$jackd_pid" 2>/dev/null || true
    # What a shared /dev/shm would have kept: the slot of a killed server.
    names "$name" || { echo "jack_registry_check: killed, $name left no trace even here" >&2; exit 1; }
  else
    jack_stop
  fi
  exit 0
fi

work=${1:?usage: jack_registry_check.sh WORKDIR}
rm -rf "$work" && mkdir -p "$work"
for i in {1..10}; do
  name="vortalix-registry-$$-$i"
  ending='stop'
  [ $((i % 2)) -eq 0 ] && ending='kill'
  bash "$here/jack_registry_check.sh" --server "$name" "$ending" "$work/jackd-$i.log"
  if names "$name"; then
    echo "jack_registry_check: server $name ($ending) is left in the machine's /dev/shm:" >&2
    ls -la /dev/shm >&2
    exit 1
  fi
done
echo "jack_registry_check: 10 servers started and ended (5 killed), none left in the machine's /dev/shm"
