# Sourced by the tests that start PipeWire: a daemon, its session manager
# (wireplumber) and the private D-Bus session bus wireplumber wants, all of
# this test's own. The test runs in a PID namespace of its own (with its own
# mount namespace, for its /proc): every process it starts lives there, so
# none can outlive it, however it ends (a dbus-daemon forked away from its
# parent included: the kernel ends them all with the namespace's first
# process). The runtime folder (sockets), home, configuration and state are
# folders of the test's own, so nothing meets the machine's sound server or
# a user's settings, and wireplumber is told to leave the machine's sound,
# video and Bluetooth devices alone.
# Usage: source pipewire_session.sh
#   pw_isolate SCRIPT ARG...  re-runs the calling script in such a namespace,
#                             unless it already runs in one
#   pw_start FOLDER           starts the bus, the daemon and wireplumber with
#                             FOLDER for their files and logs; returns 1 if the
#                             bus or the daemon does not answer within 10 s
#   pw_stop                   ends every process pw_start and pw_spawn started,
#                             last first, with TERM, with KILL after 5 s
#   pw_spawn NAME CMD...      runs CMD in the background, its output in
#                             FOLDER/NAME.log, to be ended by pw_stop; its PID
#                             in $pw_spawned
#   pw_died                   whether a process started so is gone: the
#                             first one's name in $pw_gone (its log is
#                             FOLDER/NAME.log), its status in $pw_gone_status;
#                             returns 1 if none (not in a command substitution,
#                             whose shell cannot wait for them)
#   pw_leftovers              lists the processes of the namespace other
#                             than this shell (none once pw_stop has run)
# shellcheck shell=bash
pw_pids=() pw_names=() pw_dir="" pw_gone="" pw_gone_status=0

pw_isolate() {
  # The namespace's first process is the calling script itself.
  [ "$$" -eq 1 ] && return 0
  local as_root=()
  [ "$(id -u)" -eq 0 ] || as_root=(--map-root-user)
  exec unshare "${as_root[@]}" --mount --propagation private --pid --fork --mount-proc -- bash "$@"
}

pw_spawn() {  # name, command...
  local name=$1
  shift
  "$@" </dev/null >"$pw_dir/$name.log" 2>&1 &
  pw_spawned=$!
  pw_pids+=("$pw_spawned")
  pw_names+=("$name")
}

pw_start() {
  local dir=$1 i
  pw_dir=$dir
  mkdir -p "$dir/runtime" "$dir/home" "$dir/config/wireplumber/main.lua.d" \
    "$dir/config/wireplumber/bluetooth.lua.d" "$dir/state"
  chmod 700 "$dir/runtime"
  export XDG_RUNTIME_DIR=$dir/runtime HOME=$dir/home XDG_CONFIG_HOME=$dir/config \
    XDG_STATE_HOME=$dir/state DBUS_SESSION_BUS_ADDRESS=unix:path=$dir/runtime/bus
  unset PIPEWIRE_REMOTE PIPEWIRE_RUNTIME_DIR DISPLAY
  # After the packaged settings (50-*), before they are acted on (90-*).
  printf '%s.enabled = false\n' alsa_monitor v4l2_monitor libcamera_monitor \
    >"$dir/config/wireplumber/main.lua.d/60-no-devices.lua"
  echo 'bluez_monitor.enabled = false' >"$dir/config/wireplumber/bluetooth.lua.d/60-no-devices.lua"
  pw_spawn dbus dbus-daemon --session --nofork --nopidfile \
    --address="$DBUS_SESSION_BUS_ADDRESS"
  for ((i = 0; i < 100; i++)); do [ -S "$dir/runtime/bus" ] && break; sleep 0.1; done
  [ "$i" -lt 100 ] || return 1
  pw_spawn pipewire pipewire
  for ((i = 0; i < 100; i++)); do
    timeout 5 pw-cli info 0 >/dev/null 2>&1 && break
    sleep 0.1
  done
  [ "$i" -lt 100 ] || return 1
  pw_spawn wireplumber wireplumber
}

# shellcheck disable=SC2034 # pw_gone and its status: the sourcing script's
pw_died() {
  local i
  for i in "${!pw_pids[@]}"; do
    kill -0 "${pw_pids[$i]}" 2>/dev/null && continue
    pw_gone=${pw_names[$i]} pw_gone_status=0
    wait "${pw_pids[$i]}" || pw_gone_status=$?
    return 0
  done
  return 1
}

pw_stop() {
  local i j pid
  for ((i = ${#pw_pids[@]} - 1; i >= 0; i--)); do
    pid=${pw_pids[$i]}
    kill -TERM "$pid" 2>/dev/null || true
    for ((j = 0; j < 50; j++)); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  pw_pids=() pw_names=()
}

pw_leftovers() {
  # Builtins only, so that the listing starts no process of its own: call it
  # as `pw_leftovers >FILE`, not in a command substitution.
  local p name
  for p in /proc/[0-9]*; do
    p=${p#/proc/}
    [ "$p" -eq "$$" ] && continue
    name='?'
    read -r -d '' name <"/proc/$p/cmdline" 2>/dev/null || true
    echo "$p $name"
  done
}
