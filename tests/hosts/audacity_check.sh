#!/usr/bin/env bash
# The audio-output twin in Audacity's Generate menu, driven through its
# scripting pipe (mod-script-pipe) under a virtual X server, as the README's
# "Audacity" section describes: generated into a stereo track with the last
# values (the plugin's defaults: slow), then with user presets (fast; stop
# at angle with the rotors stopped at 90 and 180 degrees), each exported as
# 32-bit float WAV. Audacity writes the plugin's first output, the horn,
# into every channel of the track, so the horn is checked in both. Audacity
# scans for plugins at its first start and asks about the new ones in a
# dialog that stops the scripting pipe: a first start makes the plugin
# registry and is ended, the second runs the commands. Everything runs in
# PID, mount and network namespaces of the test's own, with a private /tmp
# (Audacity's pipes have fixed names there), /var/tmp (its unsaved
# projects, which the next start would offer to recover) and home: nothing
# it starts outlives it or is left behind. Exits 75 when Audacity or Xvfb
# fail on their own (tests/support/host_fault.sh).
# Usage: audacity_check.sh CAPTURE_CHECK WORKDIR   (LV2_PATH must find the bundle)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ "$$" -ne 1 ]; then
  as_root=()
  [ "$(id -u)" -eq 0 ] || as_root=(--map-root-user)
  exec unshare "${as_root[@]}" --mount --propagation private --net --pid --fork --mount-proc -- \
    bash "$here/audacity_check.sh" "$@"
fi
source "$here/../support/host_fault.sh" audacity_check
check=$(realpath "$1") work=$2
: "${LV2_PATH:?LV2_PATH must find the bundle}"
rm -rf "$work" && mkdir -p "$work"
work=$(realpath "$work")
# What the test reads and writes may lie under /tmp or /var/tmp (a checkout
# there), which are replaced below: the top folder of each such path there is
# bound again from the machine's own, reached through a descriptor opened
# before the new /tmp hides it.
kept=()
for p in "$check" "$work" "$here" ${LV2_PATH//:/ }; do
  r=$(realpath -m "$p")
  case $r/ in
    /var/tmp/?*) kept+=("/var/tmp/$(cut -d/ -f4 <<<"$r")") ;;
    /tmp/?*) kept+=("/tmp/$(cut -d/ -f3 <<<"$r")") ;;
  esac
done
exec 8</var/tmp 9</tmp
fail() { echo "audacity_check: $*" >&2; exit 1; }

# Audacity's plugin scan talks to a helper process over the loopback.
ip link set lo up
# Its projects' temporary files go to /var/tmp by default.
mount -t tmpfs -o mode=1777 audacity-tmp /tmp
mount -t tmpfs -o mode=1777 audacity-var-tmp /var/tmp
for k in ${kept[@]+"${kept[@]}"}; do
  case $k in
    /var/tmp/*) from=/proc/self/fd/8/${k#/var/tmp/} ;;
    *) from=/proc/self/fd/9/${k#/tmp/} ;;
  esac
  # Not canonicalised: that would read the descriptor's link as the new folder.
  [ -d "$k" ] || { mkdir -p "$k"; mount --no-canonicalize --bind "$from" "$k"; }
done
exec 8<&- 9<&-
config="$work/home/.config/audacity"
mkdir -p "$config" "$work/runtime"
chmod 700 "$work/runtime"
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share" \
  XDG_CACHE_HOME="$work/home/.cache" XDG_RUNTIME_DIR="$work/runtime" DISPLAY=:1
unset DBUS_SESSION_BUS_ADDRESS
to_pipe=/tmp/audacity_script_pipe.to.$(id -u) from_pipe=/tmp/audacity_script_pipe.from.$(id -u)

xvfb_pid="" audacity_pid=""
stop() {  # pid
  kill -TERM "$1" 2>/dev/null || true
  for ((i = 0; i < 50; i++)); do kill -0 "$1" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}
cleanup() {
  local status=$?
  exec 3>&- 4<&- 2>/dev/null || true
  if [ -n "$audacity_pid" ]; then stop "$audacity_pid"; fi
  if [ -n "$xvfb_pid" ]; then stop "$xvfb_pid"; fi
  if [ "$status" -ne 0 ]; then for f in "$work"/*.log; do echo "--- $f"; tail -n 20 "$f"; done >&2; fi
  exit "$status"
}
trap cleanup EXIT
# Audacity gone before the test is done crashed or could not start: no
# plugin of its makes it exit (the plugin's faults show in what it writes).
audacity_gone() {
  local status=0
  wait "$audacity_pid" || status=$?
  audacity_pid=""
  host_verdict audacity "$status" "$work/audacity.log" || true
  host_fault "Audacity exited ($status) $1"
}

Xvfb :1 -nolisten tcp -screen 0 1280x1024x24 >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for ((i = 0; i < 100; i++)); do [ -S /tmp/.X11-unix/X1 ] && break; sleep 0.1; done
[ -S /tmp/.X11-unix/X1 ] || host_fault "Xvfb did not start within 10 s"

# Written before the first start (Audacity keeps and completes it): the
# scripting module on, projects at 48 kHz, WAV export as 32-bit float
# (libsndfile's WAV and float codes: the default, 16-bit, clips at 1.0).
module=""
for m in /usr/lib/audacity/modules/mod-script-pipe.so /usr/lib/*/audacity/modules/mod-script-pipe.so; do
  if [ -f "$m" ]; then module=$m; break; fi
done
[ -n "$module" ] || { echo "audacity_check: no mod-script-pipe.so (package audacity)" >&2; exit 2; }
cat >"$config/audacity.cfg" <<CFG
[Module]
mod-script-pipe=1
[ModulePath]
mod-script-pipe=$module
[ModuleDateTime]
mod-script-pipe=$(date -r "$module" +%Y-%m-%dT%H:%M:%S)
[SamplingRate]
DefaultProjectSampleRate=48000
[FileFormats]
ExportFormat_SF1=65542
[FileFormats/ExportFormat_SF1_Type]
WAV_10000=6
CFG

# First start: the plugin scan, which ends in the dialog about the plugins
# it found (the registry is complete then), and away.
registry="$config/pluginregistry.cfg"
audacity >"$work/first-start.log" 2>&1 &
audacity_pid=$!
# The titles of Audacity's windows: a dialog it opens waits for an answer.
windows() {
  xwininfo -root -tree 2>/dev/null | grep -o ' "[^"]*": ("audacity"' | cut -d'"' -f2 | sort -u |
    paste -sd, || true
}
scanned() { windows | grep -q 'New Plugins'; }
for ((i = 0; i < 600; i++)); do
  scanned && break
  kill -0 "$audacity_pid" 2>/dev/null || audacity_gone "during its first start"
  sleep 0.1
done
scanned || host_fault "Audacity's first start did not end its plugin scan within 60 s (windows: $(windows))"
# It has written what it keeps by now, and does not end on TERM while the
# dialog is up; its pipes would be taken for the next start's.
kill -KILL "$audacity_pid"
wait "$audacity_pid" 2>/dev/null || true
audacity_pid=""
rm -f "$to_pipe" "$from_pipe"
# Nor may its unsaved project be offered for recovery: the private /var/tmp
# emptied, but for the folders bound from the machine's own.
for f in /var/tmp/* /var/tmp/.[!.]*; do
  [ -e "$f" ] || continue
  case " ${kept[*]-} " in *" $f "*) continue ;; esac
  rm -rf "$f"
done
# No welcome dialog (a first start drops the setting, so it goes in now).
sed -i 's/^\[GUI\]$/[GUI]\nShowSplashScreen=0/' "$config/audacity.cfg"
grep -qx ShowSplashScreen=0 "$config/audacity.cfg" ||
  printf '[GUI]\nShowSplashScreen=0\n' >>"$config/audacity.cfg"
twin='^Path=https://vortalix.audio/plugins/vortalix-audio$'
grep -qs "$twin" "$registry" || fail "Audacity's plugin scan did not find the twin"
grep -A 12 "$twin" "$registry" | grep -qx 'EffectType=Generate' ||
  fail "Audacity does not take the twin for a generator"

# User presets, kept under the plugin's settings key ("Effect_LV2_", its
# vendor and name, in base64) by control name, spaces as underscores. A
# preset must give every control, or Audacity opens the plugin's dialog
# instead of generating.
key=$(printf 'Effect_LV2_Vortalix developers_Vortalix (audio outputs)' | base64 -w 0)
key="base64\\:${key//=/\\=}"
# The twin's controls by name as the bundle has them (the ports with a
# default): one the defaults below lack fails here, not as a dialog.
controls=$(lv2info https://vortalix.audio/plugins/vortalix-audio |
  awk -F ':  *' '/^\t\tName:/ {n = $2} /^\t\tDefault:/ {gsub(/ /, "_", n); print n}' | sort)
[ -n "$controls" ] || fail "lv2info lists no controls of the twin"
preset() {  # name, control=value... over the defaults
  local -A v=([Speed]=1 [Horn_slow_speed]=0.8 [Horn_fast_speed]=6.7 [Drum_slow_speed]=0.67
    [Drum_fast_speed]=5.7 [Horn_acceleration_time]=1.2 [Horn_braking_time]=1.8
    [Drum_acceleration_time]=6 [Drum_braking_time]=7 [Switch_delay]=0 [Stop_at_angle]=0
    [Horn_stop_angle]=0 [Drum_stop_angle]=0 [Ramp_curve]=0)
  local name=$1 c line=""
  [ "$(printf '%s\n' "${!v[@]}" | sort)" = "$controls" ] ||
    fail "the presets' defaults do not name the twin's controls: $(tr '\n' ' ' <<<"$controls")"
  shift
  for c in "$@"; do v[${c%%=*}]=${c#*=}; done
  for c in $(printf '%s\n' "${!v[@]}" | sort); do line+="$c=\"${v[$c]}\" "; done
  printf '[pluginsettings/%s/private/UserPresets/%s]\nParameters=%s\n' "$key" "$name" "${line% }"
}
{
  printf '[pluginsettings/%s/private/UserPresets]\n' "$key"
  preset fast Speed=2
  preset parked Speed=0 Stop_at_angle=1 Horn_stop_angle=90 Drum_stop_angle=180
} >>"$config/pluginsettings.cfg"

audacity >"$work/audacity.log" 2>&1 &
audacity_pid=$!
for ((i = 0; i < 300; i++)); do
  [ -p "$from_pipe" ] && break
  kill -0 "$audacity_pid" 2>/dev/null || audacity_gone "before opening its scripting pipe"
  sleep 0.1
done
[ -p "$from_pipe" ] || host_fault "Audacity opened no scripting pipe within 30 s"
exec 3>"$to_pipe" 4<"$from_pipe"

# One command; its reply, in $reply, ends with "BatchCommand finished: ..."
# and an empty line. Returns 1 if none comes within SECONDS (default 60:
# Audacity hung).
command() {  # command [seconds]
  local line
  reply=""
  echo "$1" >&3
  while IFS= read -r -t "${2:-60}" line <&4; do
    reply+="$line"$'\n'
    case $line in
      "BatchCommand finished: OK") read -r -t 5 line <&4 || true; return 0 ;;
      "BatchCommand finished:"*) fail "Audacity refused '$1': $reply" ;;
    esac
  done
  kill -0 "$audacity_pid" 2>/dev/null || audacity_gone "during '$1'"
  [ -z "${2:-}" ] || return 1
  host_fault "Audacity did not answer '$1' within 60 s (windows: $(windows))"
}
# Commands that come before its project is ready are lost without a word,
# and its plugins' commands come a little after the others: ask about the
# twin's until it is known, then take any late answers away.
for ((i = 0; i < 30; i++)); do
  if command "Help: Command=Vortalix(audioOutputs)" 3; then
    grep -qF '"id":"Vortalix(audioOutputs)"' <<<"$reply" && break
    sleep 1
  fi
done
[ "$i" -lt 30 ] || host_fault "Audacity did not know the twin's command within 30 s (windows: $(windows))"
while IFS= read -r -t 1 line <&4; do :; done
generate() {  # name, preset or "" for the last values
  command "NewStereoTrack:"
  command "SelectTime: Start=0 End=4"
  command "Vortalix(audioOutputs):${2:+ Use_Preset=\"User Preset:$2\"}"
  command "Export2: Filename=$work/$1.wav NumChannels=2"
  command "RemoveTracks:"
  [ -f "$work/$1.wav" ] || host_fault "Audacity exported no $1.wav"
  host_recording audacity "$work/$1.wav" "$check" || fail "Audacity exported values out of range"
}

generate slow ""
"$check" period "$work/slow.wav" 0.1 3.9 1.25 1.25 || fail "slow horn periods"
generate fast fast
"$check" period "$work/fast.wav" 0.1 3.9 0.1492537 0.1492537 || fail "fast horn periods"
generate parked parked
"$check" rest "$work/parked.wav" 0 2.5 2.5 || fail "horn not at rest at its stop angle"
echo "audacity_check: passed"
