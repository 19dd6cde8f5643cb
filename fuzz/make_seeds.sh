#!/usr/bin/env bash
# Writes the seed corpus: a few host sessions in the fuzz target's encoding, so
# fuzzing starts from realistic call sequences rather than from nothing.
# Encoding (described above decode() in host_fuzzer.cpp): an op byte =
# call | slot << 3 | callerMode << 4,
# followed by its operands. Usage: fuzz/make_seeds.sh [DIR] (default fuzz/corpus)
set -euo pipefail
dir=${1:-$(dirname "$0")/corpus}
table="$(dirname "$0")/../src/params/parameter_table.h"

# The control rows' symbols in order and the first control's port, read off
# the parameter table; a table this reading does not understand stops here.
mapfile -t symbols < <(sed -n '/^inline constexpr ParameterSpec parameterTable/,/^};/s/^    {[0-9]*, "\([A-Za-z]*\)".*/\1/p' "$table")
count=$(sed -n 's/^inline constexpr std::size_t parameterCount = \([0-9]*\);$/\1/p' "$table")
first=$(sed -n 's/^inline constexpr std::uint32_t firstControlPort = \([0-9]*\);$/\1/p' "$table")
if [ -z "$count" ] || [ -z "$first" ] || [ "${#symbols[@]}" -ne "$count" ]; then
  echo "make_seeds.sh: cannot read the control rows of $table" >&2
  exit 1
fi
row() {  # symbol -> its row
  local r
  for r in "${!symbols[@]}"; do [ "${symbols[r]}" = "$1" ] && { echo "$r"; return; }; done
  echo "make_seeds.sh: no control $1 in $table" >&2
  exit 1
}
speed=$(row speed)
stop_mode=$(row stopMode)
horn_stop=$(row hornStopAngle)
drum_stop=$(row drumStopAngle)
ramp_curve=$(row rampCurve)
mkdir -p "$dir"

# shellcheck disable=SC2059 # the format is the byte's escape
bytes() { for x in "$@"; do printf "\\x$(printf %02x "$x")"; done; }
# op CALL [SLOT [MODE]]
op() { bytes $(( $1 | ${2:-0} << 3 | ${3:-0} << 4 )); }
instantiate() { op 0 "${3:-0}" "${4:-0}"; bytes "$1" "$2"; }       # flags rateIndex [slot mode]
toggle() { op 2 "${1:-0}" "${2:-0}"; bytes 0; }                     # activate / deactivate
output() { op 3 "${3:-0}"; bytes $(( $1 | $2 << 1 )); }             # port target(0 none,1 own,2 other)
control() { op 4 "${3:-0}"; bytes $(( ($1 - first) | ${2:-0} << 7 )); } # port disconnect(0/1)
set_range() { op 5 "${3:-0}"; bytes "$1" 14 $(( $2 & 255 )) $(( $2 >> 8 )); }  # row u16 (palette 14)
set_palette() { op 5 "${3:-0}"; bytes "$1" "$2"; }                  # row paletteIndex
run() { op 6 "${2:-0}" "${3:-0}"; bytes $(( $1 & 255 )) $(( $1 >> 8 )); }
runs() { op 7 "${3:-0}"; bytes $(( $1 - 1 )) $(( $2 & 255 )) $(( $2 >> 8 )); }   # blocks frames

# A plain session: 48 kHz, everything connected, slow, fast, back to slow.
# (One input runs at most 16384 frames; the target ignores blocks beyond.)
{
  instantiate 2 0
  runs 4 512
  set_range "$speed" 65535; runs 2 4096
  set_range "$speed" 40000; runs 1 4096
} >"$dir/plain-session"

# Stop at an angle after a second at fast speed, at 1 kHz so that both rotors
# land within the input's frames; then a second run straight from slow speed.
{
  instantiate 2 26
  set_range "$stop_mode" 65535; set_range "$horn_stop" 30000; set_range "$drum_stop" 50000
  set_range "$speed" 65535; runs 1 1000
  set_range "$speed" 0; runs 10 1000
  set_range "$speed" 30000; runs 1 1000
  set_range "$speed" 0; set_range "$horn_stop" 0; runs 3 1000
} >"$dir/stop-at-angle"

# Both outputs on one buffer, as lv2bench connects them, and then apart again.
{
  instantiate 2 0
  output 1 2; runs 2 4096
  output 0 2; run 4096
  output 0 1; output 1 1; run 100
} >"$dir/shared-buffer"

# Every rate of the fuzz target's table, usable or not, each run if it exists.
{
  for i in $(seq 0 27); do instantiate 2 "$i"; run 256; done
} >"$dir/rates"

# Every awkward value on every control port.
{
  instantiate 2 0
  for r in $(seq 0 $((count - 1))); do
    for p in $(seq 0 14); do set_palette "$r" "$p"; run 64; done
  done
} >"$dir/palette"

# Unusual but allowed orders: nothing connected, outputs one at a time,
# reactivation, two instances interleaved under different caller modes.
{
  instantiate 1 6; toggle; run 64; output 0 1; run 64; output 1 1; run 0; run 64
  for p in $(seq "$first" $((first + count - 1))); do control "$p"; done; run 64
  toggle; toggle; run 64; control "$first" 1; toggle; toggle; run 64
  instantiate 2 4 1 5; run 512 1 6; run 512 0 7; run 512 1 3; run 512 0 12
  toggle 1; toggle 1 9; run 512 1 10
} >"$dir/lifecycle"

# Short block sizes with frequent control changes under every caller mode.
{
  instantiate 2 0
  for m in $(seq 0 15); do
    set_range "$speed" $(( m * 4000 )); set_range "$ramp_curve" $(( m * 4369 )); run $(( m * 37 )) 0 "$m"
  done
} >"$dir/caller-modes"
