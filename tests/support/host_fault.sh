# shellcheck shell=bash
# Sourced by the host tests: telling a host's own failure from ours. A host
# test exits 0 when it passes, 1 when the plugin gave a wrong result (ours),
# and 75 (EX_TEMPFAIL) when the host failed on its own: it died by a signal
# or an allocator's abort, hung, or wrote an empty, all-zero or damaged
# recording. tests/support/host_attempts.sh runs such a test again on 75, a bounded
# number of times.
# Usage: source host_fault.sh NAME   (NAME prefixes the test's messages)
#   host_fault REASON...          says so and exits 75
#   host_verdict WHAT STATUS LOG  after a host command: returns 0 if STATUS
#                                 is 0, exits 75 if the host died on its own,
#                                 else returns 1 for the caller to fail on
#   host_recording WHAT FILE CAPTURE_CHECK [CHUNK]
#                                 exits 75 if the recording shows the host's
#                                 own damage (capture_check screen), returns 1
#                                 if its values are ours and wrong
#   host_check XRUNS CAPTURE_CHECK MODE FILE ARG...
#                                 a check of what a recording shows (turning,
#                                 resting...): returns 0 if it passes, exits
#                                 75 if it failed on the host's own damage
#                                 (status 3: a block given twice, a port not
#                                 yet connected) or while the
#                                 host reported XRUNS > 0 underruns over the
#                                 recording (a late cycle can leave any
#                                 block stale), else returns 1
host_fault_status=75
host_test_name=${1:?usage: source host_fault.sh NAME}

host_fault() {
  echo "$host_test_name: host fault: $*" >&2
  # The retry wrapper logs the reason with the retry.
  if [ -n "${HOST_FAULT_NOTE:-}" ]; then echo "$*" >"$HOST_FAULT_NOTE"; fi
  exit "$host_fault_status"
}

# glibc's words when it finds its heap corrupted, just before it aborts.
host_allocator_words='free\(\): |malloc\(\): |double free|corrupted (size|double-linked)|munmap_chunk\(\)|realloc\(\): '

host_verdict() {
  local what=$1 status=$2 log=$3 abort
  [ "$status" -eq 0 ] && return 0
  abort=$(grep -a -m 1 -o -E "($host_allocator_words).*" "$log" 2>/dev/null || true)
  if [ "$status" -gt 128 ]; then
    host_fault "$what killed by SIG$(kill -l $((status - 128)) 2>/dev/null || echo $((status - 128)))${abort:+ ($abort)}"
  elif [ "$status" -eq 124 ]; then
    host_fault "$what hung (stopped by timeout)"
  elif [ -n "$abort" ]; then
    host_fault "$what aborted: $abort"
  fi
  return 1
}

host_recording() {
  local what=$1 file=$2 check=$3 status=0 said
  said=$("$check" screen "$file" ${4:+"$4"} 2>&1) || status=$?
  case $status in
    0) return 0 ;;
    3) host_fault "$what: $said" ;;
    *) echo "$said" >&2; return 1 ;;
  esac
}

host_check() {
  local xruns=$1 check=$2 file=$4 status=0 said
  shift 2
  said=$("$check" "$@" 2>&1) || status=$?
  printf '%s\n' "$said"
  said=${said//$'\n'/; }  # one line for the retry log
  case $status in
    0) return 0 ;;
    3) host_fault "the recording $file: $said" ;;
  esac
  if [ "$status" -eq 1 ] && [ "${xruns:-0}" -gt 0 ]; then
    host_fault "$xruns underruns (xruns) reported while recording $file, which then failed: $said"
  fi
  return 1
}
