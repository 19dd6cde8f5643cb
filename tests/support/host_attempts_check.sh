#!/usr/bin/env bash
# tests/support/host_attempts.sh decides whether a failure is hidden, so its rules
# are checked on a stand-in host test that ends with a given status on each
# attempt: a pass after host faults passes, a host fault on every attempt
# fails, our fault fails at once and is never retried, and every retry is
# logged with the reason the test gave.
# Usage: host_attempts_check.sh WORKDIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=${1:?usage: host_attempts_check.sh WORKDIR}
rm -rf "$work" && mkdir -p "$work"
fail() { echo "host_attempts_check: $*" >&2; cat "$work/log" >&2; exit 1; }

# The stand-in: each attempt takes the next status from a list.
cat >"$work/stand_in.sh" <<'STAND_IN'
#!/usr/bin/env bash
# Usage: stand_in.sh STATUS_FILE COUNT_FILE
source "$HOST_FAULT_SH" stand_in
read -r -a statuses <"$1"
n=$(($(cat "$2") + 1))
echo "$n" >"$2"
case ${statuses[n - 1]} in
  75) sh -c 'kill -SEGV $$' || host_verdict "the host" $? /dev/null ;;
  *) exit "${statuses[n - 1]}" ;;
esac
STAND_IN
export HOST_FAULT_SH="$here/host_fault.sh"

# Attempts allowed; the statuses of successive attempts; then the wrapper's
# status and the number of attempts it must have made.
cases=("3|0|0 1" "3|75 75 0|0 3" "3|75 75 75|1 3" "5|75 75 75 75 0|0 5" "3|1|1 1" "3|75 1|1 2")
for c in "${cases[@]}"; do
  IFS='|' read -r attempts statuses want <<<"$c"
  echo "$statuses" >"$work/statuses"
  echo 0 >"$work/count"
  status=0
  bash "$here/host_attempts.sh" -n "$attempts" bash "$work/stand_in.sh" "$work/statuses" "$work/count" \
    >"$work/log" 2>&1 || status=$?
  got="$status $(cat "$work/count")"
  [ "$got" = "$want" ] || fail "$attempts attempts, statuses $statuses: got status and attempts $got, expected $want"
  retries=$(grep -c "trying again" "$work/log" || true)
  logged=$(grep -c "host_attempts: attempt [0-9] of $attempts met the host's own fault (the host killed by SIGSEGV); trying again" "$work/log" || true)
  [ "$retries" -eq "$logged" ] || fail "a retry logged without its reason"
  echo "host_attempts_check: $attempts attempts, statuses $statuses: status ${got% *} after ${got#* } attempts, $retries retries logged"
done
