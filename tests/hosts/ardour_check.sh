#!/usr/bin/env bash
# The audio-output twin in Ardour, headless: ardour7-lua runs
# tests/hosts/ardour/session.lua, which makes a session on the "None (Dummy)"
# backend, inserts the plugin by URI, loads every preset (each must leave the
# selector alone), sets controls, automates the selector (slow, fast at 2 s,
# stop at 8 s with stop at angle from the "Stop at angle" preset) and exports
# the master bus as 32-bit float WAV; the export must show the slow and fast
# periods and the rest angles. Then the saved session is reopened and the
# controls and automation must be as they were saved.
# Ardour 7.3 fails on its own now and then, with or without a plugin: its
# heap corrupted during or after an export (a segfault, or glibc's "free():
# invalid next size" abort), an export of zeros, or stale floats at the
# starts of one channel's 2048-frame chunks. Any of these exits 75 (see
# tests/support/host_fault.sh), for tests/support/host_attempts.sh to run the test again;
# stale floats are never averaged into a result.
# Usage: ardour_check.sh URI CAPTURE_CHECK WORKDIR   (LV2_PATH must find the bundle)
set -euo pipefail
uri=$1 check=$2 work=$3
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../support/host_fault.sh" ardour_check
rm -rf "$work" && mkdir -p "$work/config/ardour7/export" "$work/export"
logs() { for f in "$work"/*.log; do echo "--- $f"; tail -n 40 "$f"; done >&2; }
fail() { echo "ardour_check: $*" >&2; logs; exit 1; }
trap 'status=$?; [ "$status" -ne "$host_fault_status" ] || logs' EXIT

# Ardour's own configuration stays in the scratch folder.
export HOME="$work" XDG_CONFIG_HOME="$work/config"
# An export preset of the user's: every built-in one is 16-bit integer and
# clips at 1.0. It names the system's "BWAV 32float Export" format by its id.
preset=6f0f3c2e-5d7a-4b1e-9c48-2a7e91d0b5f3
cat >"$work/config/ardour7/export/vortalix-float.preset" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<ExportPreset id="$preset" name="Vortalix 32-bit float">
  <ExportFormat id="20b4ab09-6452-4cb3-bd66-b921cdbd2942"/>
  <ExportFilename>
    <Folder relative="0" path="$work/export"/>
    <Field name="label" enabled="0"/>
    <Field name="session" enabled="0"/>
    <Field name="snapshot" enabled="0"/>
    <Field name="timespan" enabled="1"/>
    <Field name="revision" enabled="0"/>
    <Field name="time" enabled="0" value="T_None"/>
    <Field name="date" enabled="0" value="D_None"/>
  </ExportFilename>
</ExportPreset>
XML

run() {  # stage
  local status=0
  # Line-buffered: Lua's print output is otherwise lost if Ardour crashes.
  VX_STAGE=$1 VX_DIR="$work/session" VX_URI="$uri" VX_OUT="$work/export" VX_PRESET="$preset" \
    timeout 60 stdbuf -oL ardour7-lua "$here/ardour/session.lua" </dev/null >"$work/$1.log" 2>&1 ||
    status=$?
  grep -q -E "FAILED|^Error" "$work/$1.log" && fail "a check failed in the $1 stage"
  host_verdict "ardour7-lua ($1 stage)" "$status" "$work/$1.log" || fail "ardour7-lua ($1) failed ($status)"
  grep -q "^check: $1 stage done" "$work/$1.log" || fail "the $1 stage did not finish"
  grep '^check: ' "$work/$1.log" | sed 's/^/ardour: /'
}

run create
shopt -s nullglob
wavs=("$work"/export/*.wav)
[ ${#wavs[@]} -le 1 ] || fail "expected one exported WAV, found ${#wavs[@]}"
[ ${#wavs[@]} -eq 1 ] || host_fault "Ardour reported an export but wrote no WAV"
host_recording "Ardour's export" "${wavs[0]}" "$check" 2048 || fail "export values out of range"
# The plugin runs before the export begins, so the file starts mid-turn:
# periods and rest values are what is checked, not the first angle.
"$check" period "${wavs[0]}" 0.3 1.9 1.25 1.4925373 || fail "slow periods"
"$check" period "${wavs[0]}" 7.4 7.95 0.1492537 0.1754386 || fail "fast periods"
"$check" rest "${wavs[0]}" 16 2.5 5.0 || fail "rest angles"

run reopen
echo "ardour_check: passed"
