#!/usr/bin/env bash
# The driver stand-in started on a sound server that has lost "Tonquil Audio Device"
# since it was installed (the server restarted, or the user logged in again: the output
# is made at run time and does not outlive its server). The driver puts it back, as it
# does when the server restarts under it, and serves; the server's default stays the
# server's. Once uninstalled, the output is not made again by a driver that starts.
# On PulseAudio, or on PipeWire with TONQUIL_SOUND_SERVER=pipewire.
set -u
driver=$1
sound_server=$2
tavrin=$3
command -v pactl >/dev/null 2>&1 || { echo "SKIP: pactl is not installed"; exit 77; }

base=${TMPDIR:-/tmp}
((${#base} <= 60)) || base=/tmp
dir=$(mktemp -d "$base/drvstart.XXXXXX")
driver_pid=
cleanup() {
    [[ -n $driver_pid ]] && kill "$driver_pid" 2>/dev/null && wait "$driver_pid" 2>/dev/null
    bash "$sound_server" stop "$dir/sound" >/dev/null 2>&1
    rm -rf "$dir"
}
trap cleanup EXIT
mkdir -p "$dir/run" "$dir/bin"
chmod 700 "$dir/run"
export TONQUIL_RUNTIME_DIR=$dir/run PULSE_SERVER="unix:$dir/sound/pulse.sock"
# The installer's unit goes to a data folder of the test's own; no user service
# manager answers it (a stand-in systemctl that refuses).
export XDG_DATA_HOME=$dir/data
printf '#!/bin/sh\nexit 1\n' >"$dir/bin/systemctl"
chmod +x "$dir/bin/systemctl"
tavrin_run() { PATH="$dir/bin:$PATH" XDG_STATE_HOME="$dir/state" "$tavrin" "$1" >>"$dir/tavrin.log" 2>&1; }

fail() {
    echo "FAIL: $*"
    sed 's/^/  driver: /' "$dir/driver.log" 2>/dev/null
    exit 1
}

bash "$sound_server" start "$dir/sound" >/dev/null 2>&1 || { echo "SKIP: a private sound server did not start"; exit 77; }
tavrin_run /install || fail "the install failed: $(cat "$dir/tavrin.log")"
# The server as a new login finds it: the speakers are back, the output made at install is not.
bash "$sound_server" restart "$dir/sound" >/dev/null 2>&1 || { echo "SKIP: the private sound server did not restart"; exit 77; }

count() { pactl list short sinks | awk '$2 == "tonquil"' | wc -l; }
[[ $(count) == 0 ]] || fail "the output survived the restart: nothing to test"
before=$(pactl get-default-sink)

"$driver" --source pulse 2>"$dir/driver.log" &
driver_pid=$!
# Generous: the driver may take a while to reach a loaded server.
for _ in $(seq 600); do
    [[ $(count) == 1 && -S $dir/run/ParvaneAD ]] && break
    kill -0 "$driver_pid" 2>/dev/null || { wait "$driver_pid"; fail "the driver ended (status $?)"; }
    sleep 0.05
done
[[ $(count) == 1 ]] || fail "the driver did not put \"Tonquil Audio Device\" back"
[[ -S $dir/run/ParvaneAD ]] || fail "the driver does not serve its device"
pactl list sinks | grep -q 'Description: Tonquil Audio Device' || fail "the output came back with another description"
[[ $(pactl get-default-sink) == "$before" ]] || fail "the default output changed from $before to $(pactl get-default-sink)"
grep -q 'put "Tonquil Audio Device" back' "$dir/driver.log" || fail "the driver did not say that it put the output back"

kill "$driver_pid"
wait "$driver_pid"
rc=$?
driver_pid=
[[ $rc == 0 ]] || fail "the driver ended with status $rc on SIGTERM"

# Uninstalled: a driver started later (the recorder starts one when none runs) does
# not undo the uninstall; it ends and says why.
tavrin_run /uninstall || fail "the uninstall failed: $(cat "$dir/tavrin.log")"
[[ $(count) == 0 ]] || fail "the uninstall left the output"
"$driver" --source pulse 2>"$dir/driver.log" &
driver_pid=$!
for _ in $(seq 600); do
    kill -0 "$driver_pid" 2>/dev/null || break
    sleep 0.05
done
kill -0 "$driver_pid" 2>/dev/null && fail "the driver still runs without an install ($(count) output(s) tonquil)"
wait "$driver_pid"
rc=$?
driver_pid=
[[ $rc == 1 ]] || fail "the driver without an install ended with status $rc"
[[ $(count) == 0 ]] || fail "the driver made the uninstalled output again"
grep -q 'not installed' "$dir/driver.log" || fail "the driver did not say that the output is not installed"
echo "PASS"
