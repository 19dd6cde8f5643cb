#!/usr/bin/env bash
# Runs a host test, and runs it again when it ends with 75, the host's own
# failure (see tests/support/host_fault.sh), logging each retry with its reason. It
# passes when an attempt passes and fails at once on any other status (a
# wrong result is ours); when every attempt meets a host fault it fails too,
# since a crash that repeats each time may well be ours.
# Usage: host_attempts.sh [-n ATTEMPTS] COMMAND [ARG...]   (default 3 attempts)
set -euo pipefail
attempts=3
if [ "${1:-}" = -n ]; then attempts=$2; shift 2; fi
{ [ $# -gt 0 ] && [ "$attempts" -ge 1 ] 2>/dev/null; } ||
  { echo "usage: host_attempts.sh [-n ATTEMPTS] COMMAND [ARG...]" >&2; exit 2; }
source "$(dirname "$0")/host_fault.sh" host_attempts

export HOST_FAULT_NOTE
HOST_FAULT_NOTE=$(mktemp)
trap 'rm -f "$HOST_FAULT_NOTE"' EXIT
reasons=()
for ((i = 1; i <= attempts; i++)); do
  : >"$HOST_FAULT_NOTE"
  status=0
  "$@" || status=$?
  [ "$status" -eq 0 ] && exit 0
  [ "$status" -eq "$host_fault_status" ] || exit "$status"
  reason=$(cat "$HOST_FAULT_NOTE")
  reasons+=("${reason:-no reason given}")
  if [ "$i" -lt "$attempts" ]; then
    echo "host_attempts: attempt $i of $attempts met the host's own fault (${reasons[-1]}); trying again" >&2
  fi
done
echo "host_attempts: the host failed on its own in all $attempts attempts; a fault that repeats is taken as ours:" >&2
printf 'host_attempts:   %s\n' "${reasons[@]}" >&2
exit 1
