#!/usr/bin/env bash
# parvane_radio_start.sh QXSERVICE DRIVER PARVANE
# The program itself, started with the radio window kept open at the last exit,
# where the web engine cannot run as it would by default: as root without the
# tests' sandbox switch, without GL on the display, and without the engine's
# helper program. Each start must bring up the main window and the radio window
# (with the radio or a message that it is unavailable) and keep running.
# Runs in a private environment of its own (its sound server's default output is
# changed). Exit 77 skips.
set -euo pipefail

QX=$1
DRIVER=$2
PARVANE=$3
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)

if [[ -z ${RADIO_START_INSIDE:-} ]]; then
    RADIO_START_INSIDE=1 exec bash "$ROOT/scripts/testenv" bash "$0" "$@"
fi
[[ -n ${DISPLAY:-} ]] || { echo "SKIP: no X display"; exit 77; }
[[ -n ${PULSE_SERVER:-} ]] || { echo "SKIP: no sound server"; exit 77; }
command -v xwininfo >/dev/null || { echo "SKIP: xwininfo is missing"; exit 77; }

LOGS=$(mktemp -d "${TMPDIR:-/tmp}/radio-start.XXXXXX")
PIDS=()
cleanup() {
    local p i
    for p in "${PIDS[@]}"; do
        kill -TERM "$p" 2>/dev/null || true
        for ((i = 0; i < 200; i++)); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
        kill -KILL "$p" 2>/dev/null || true
    done
    wait 2>/dev/null || true
    rm -rf "$LOGS"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*"
    for f in "$LOGS"/*.log; do echo "--- $f"; grep -v '^  \*' "$f" | tail -n 30; done
    exit 1
}

# No question about the default output, no first-start forms: the program goes
# straight to its windows.
pactl set-default-sink tonquil
"$DRIVER" --source tone >"$LOGS/driver.log" 2>&1 &
PIDS+=($!)
for ((i = 0; i < 100; i++)); do [[ -S $TONQUIL_RUNTIME_DIR/ParvaneAD ]] && break; sleep 0.1; done
"$QX" >"$LOGS/daemon.log" 2>&1 &
PIDS=($! "${PIDS[@]}")
for ((i = 0; i < 600; i++)); do
    busctl --user list --no-legend 2>/dev/null | grep -q '^QXService.AudioController ' && break
    sleep 0.1
done
S=(QXService.AudioController /AudioController/Settings QXServiceLib.ISettings)
for setting in "SetRegistered i 1" "SetOpenGuide i 0" "SetRemindUpdateStatus i 0" "SetOpenRadio i 1" "SaveSettings"; do
    # shellcheck disable=SC2086
    busctl --user --timeout=30 call "${S[@]}" $setting >/dev/null || fail "$setting could not be called"
done

# The program's top-level windows that are on screen.
shown_windows() {
    local id
    for id in $(xwininfo -root -tree | awk '/"Tonquil": \("Parvane"/ {print $1}'); do
        xwininfo -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable' && echo "$id"
    done
}

# start NAME ENV...: Parvane with the radio open; it must show its three windows
# (main, playlist, radio) and keep running.
start() {
    local name=$1 pid i
    shift
    env -u QTWEBENGINE_DISABLE_SANDBOX -u QTWEBENGINE_CHROMIUM_FLAGS "$@" QT_QPA_PLATFORM=xcb "$PARVANE" \
        >"$LOGS/$name.log" 2>&1 &
    pid=$!
    for ((i = 0; i < 600; i++)); do
        kill -0 "$pid" 2>/dev/null || { wait "$pid" && rc=0 || rc=$?; fail "$name: Parvane ended with $rc"; }
        (($(shown_windows | wc -l) >= 3)) && break
        sleep 0.1
    done
    (($(shown_windows | wc -l) >= 3)) || fail "$name: the main, playlist and radio windows are not all shown"
    # The engine starts its helpers and draws its first page meanwhile.
    for ((i = 0; i < 50; i++)); do
        kill -0 "$pid" 2>/dev/null || { wait "$pid" && rc=0 || rc=$?; fail "$name: Parvane ended with $rc"; }
        sleep 0.1
    done
    echo "-- $name: Parvane runs with its radio window"
    kill -TERM "$pid"
    wait "$pid" 2>/dev/null || true
}

if (($(id -u) == 0)); then
    start as-root
    grep -q "the web engine's sandbox is off" "$LOGS/as-root.log" || fail "as-root: the sandbox was not switched off"
else
    echo "-- not root: the start as root is not tried"
fi
start without-gl QT_XCB_GL_INTEGRATION=none
grep -q "no GL on this display" "$LOGS/without-gl.log" || fail "without-gl: GL was not found missing"
start without-helper QTWEBENGINEPROCESS_PATH=/nonexistent/QtWebEngineProcess
grep -q "the web engine cannot run here: /nonexistent/QtWebEngineProcess is missing" "$LOGS/without-helper.log" ||
    fail "without-helper: the radio did not say that it is unavailable"
busctl --user list --no-legend | grep -q '^QXService.AudioController ' || fail "the daemon does not serve any more"
