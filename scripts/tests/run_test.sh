#!/usr/bin/env bash
# scripts/run end to end, as a user runs it:
#   run_test.sh BUILD_DIR CASE
#   keeps-data  no bus or sound server of the user's: run, record, Ctrl-C, run again; the
#               second run has the first one's recording (the data is the user's)
#   display     the same with a display of the user's: Parvane opens there, on the private
#               bus and sound server
#   desktop     a session whose sound server lacks "Tonquil Audio Device": the run adds it
#               and removes it again at its end
#   second      a second run on the same session while the first serves: it is refused,
#               says so and never calls itself ready; the first one serves on
#   startup-stop  Ctrl-C on the run's terminal while the daemon starts: the daemon ends
#               cleanly, the driver stand-in after it; startup-stop-private the same
#               without a session of the user's (the private environment's teardown waits
#               for the run's own order)
#   crash-report  no session of the user's: the daemon crashes; its report is kept in the
#               user's state folder and the run says where
# Every case also checks that "ready" means a call reaches the daemon, and that the block
# of exports reaches it from outside. Exit 77 skips.
set -euo pipefail

BUILD_DIR=$1
CASE=$2
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
BUS_NAME=QXService.AudioController
CTRL=("$BUS_NAME" /AudioController QXServiceLib.IAudioController)
LIST=("$BUS_NAME" /AudioController/PlayList QXServiceLib.IPlayList)
export TONQUIL_BUILD_DIR=$BUILD_DIR TONQUIL_RUN_BUILD=0

fail() {
    echo "FAIL: $*" >&2
    for f in "$BASE"/*.err; do [[ -f $f ]] && { echo "--- $f" >&2; cat "$f" >&2; }; done
    exit 1
}
note() { echo "-- $*"; }

base=${TMPDIR:-/tmp}
((${#base} <= 40)) || base=/tmp
BASE=$(mktemp -d "$base/run-test.XXXXXX")
RUN_PID=
cleanup() {
    if [[ -n $RUN_PID ]] && kill -0 "$RUN_PID" 2>/dev/null; then
        kill -INT "$RUN_PID" 2>/dev/null
        wait "$RUN_PID" 2>/dev/null
    fi
    rm -rf "$BASE"
}
trap cleanup EXIT

# start_run NAME: scripts/run in the background as from a terminal (SIGINT not ignored).
start_run() {
    env --default-signal=INT,QUIT bash "$ROOT/scripts/run" >"$BASE/$1.out" 2>"$BASE/$1.err" </dev/null &
    RUN_PID=$!
}
# wait_ready NAME: until "ready" is said (the run must not end before), then loads the
# block of exports into this shell.
wait_ready() {
    local i
    for ((i = 0; i < 3000; i++)); do
        grep -q '^run: ready: ' "$BASE/$1.err" && break
        kill -0 "$RUN_PID" 2>/dev/null || fail "scripts/run ended before it was ready"
        sleep 0.1
    done
    grep -q '^run: ready: ' "$BASE/$1.err" || fail "scripts/run was not ready within 300 s"
    for ((i = 0; i < 100; i++)); do grep -q '^# then' "$BASE/$1.out" && break; sleep 0.1; done
    grep -q '^export DBUS_SESSION_BUS_ADDRESS=' "$BASE/$1.out" || fail "no bus address in the block: $(cat "$BASE/$1.out")"
    # shellcheck disable=SC1090
    source <(grep '^export ' "$BASE/$1.out")
    # Ready means ready: the first call reaches the daemon.
    ok GetCurrentState >/dev/null
    note "$(grep '^run: ready: ' "$BASE/$1.err")"
}
# stop_run NAME: Ctrl-C, then the run's end; the daemon must have ended cleanly.
stop_run() {
    local i
    kill -INT "$RUN_PID"
    for ((i = 0; i < 1200; i++)); do kill -0 "$RUN_PID" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$RUN_PID" 2>/dev/null && fail "scripts/run did not end within 120 s of Ctrl-C"
    wait "$RUN_PID" || true
    RUN_PID=
    grep -q 'QXService ended with exit status 0' "$BASE/$1.err" || fail "the daemon did not end cleanly"
}
call() { busctl --user --timeout=30 call "$@"; }
# ok METHOD: a controller call that must answer S_OK; prints the rest of the answer.
ok() {
    local out sig hr rest
    out=$(call "${CTRL[@]}" "$@") || fail "$* could not be called"
    read -r sig hr rest <<<"$out"
    [[ $hr == 0 ]] || fail "$* answered $out"
    echo "$rest"
}
count() { call "${LIST[@]}" Count | awk '{print $3}'; }

# A recording of at least 2 s that becomes a selection.
record() {
    local i
    ok Record >/dev/null
    for ((i = 0; i < 600; i++)); do (($(ok GetRecordPosition) >= 2000)) && break; sleep 0.1; done
    (($(ok GetRecordPosition) >= 2000)) || fail "nothing was recorded within 60 s"
    ok StopRecord >/dev/null
    for ((i = 0; i < 300; i++)); do (($(count) > 0)) && break; sleep 0.1; done
    (($(count) > 0)) || fail "the recording did not become a selection"
}

# A user with no session of their own: their home only.
as_user_without_session() {
    mkdir -p "$BASE/home"
    export HOME=$BASE/home
    unset XDG_DATA_HOME XDG_CONFIG_HOME XDG_RUNTIME_DIR XDG_CACHE_HOME TONQUIL_DATA_DIR TONQUIL_RUNTIME_DIR
    unset DBUS_SESSION_BUS_ADDRESS PULSE_SERVER XAUTHORITY
}

case $CASE in
keeps-data)
    command -v pulseaudio >/dev/null || { echo "SKIP: pulseaudio is not installed"; exit 77; }
    as_user_without_session
    unset DISPLAY
    start_run first
    wait_ready first
    grep -q '^export PULSE_SERVER=' "$BASE/first.out" || fail "no PULSE_SERVER in the block"
    pactl info >/dev/null || fail "the block's PULSE_SERVER does not reach the sound server"
    # Where the program's folder cannot be written, the daemon logs in the user's state
    # folder, which must outlive the run's private one.
    daemon_state=
    for pid in $(pgrep -f "^$BUILD_DIR/service/controller/QXService" || true); do
        env_of=$(tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null) || continue
        grep -qx "TONQUIL_DATA_DIR=$HOME/.local/share" <<<"$env_of" || continue
        daemon_state=$(sed -n 's/^XDG_STATE_HOME=//p' <<<"$env_of")
    done
    [[ $daemon_state == "$HOME/.local/state" ]] ||
        fail "the daemon's state folder is '$daemon_state', not the user's $HOME/.local/state"
    record
    songs=$(count)
    position=$(ok GetRecordPosition)
    note "recorded $position ms, $songs selection(s)"
    stop_run first
    data=$HOME/.local/share/Tonquil
    [[ -s $data/QXCache/QXPlaylist.dat ]] || fail "no playlist in $data/QXCache: $(ls -R "$data" 2>&1)"
    start_run second
    wait_ready second
    [[ $(count) == "$songs" ]] || fail "the second run has $(count) selections, not $songs"
    again=$(ok GetRecordPosition)
    # The reading after StopRecord can come before the cache writer has put down the
    # last few milliseconds: the second run may hold a little more, never less.
    ((again >= position && again - position <= 1000)) ||
        fail "the second run's record position is $again ms, not $position"
    note "the second run has $songs selection(s) and $again ms"
    stop_run second
    ;;
display)
    command -v pulseaudio >/dev/null || { echo "SKIP: pulseaudio is not installed"; exit 77; }
    [[ -n ${DISPLAY:-} ]] || { echo "SKIP: no display"; exit 77; }
    xdpyinfo >/dev/null 2>&1 || { echo "SKIP: the display $DISPLAY does not answer"; exit 77; }
    user_display=$DISPLAY
    as_user_without_session
    start_run shown
    wait_ready shown
    grep -qx "export DISPLAY=$user_display" "$BASE/shown.out" || fail "the block has no DISPLAY=$user_display"
    pid=$(sed -n 's/^run: Parvane (pid \([0-9]*\)).*/\1/p' "$BASE/shown.err")
    [[ -n $pid ]] || fail "Parvane was not started"
    tr '\0' '\n' <"/proc/$pid/environ" | grep -qx "DISPLAY=$user_display" || fail "Parvane is not on the display $user_display"
    # On the private bus: its connection is there, from its process.
    for ((i = 0; i < 600; i++)); do
        busctl --user list --no-legend 2>/dev/null | awk '{print $2}' | grep -qx "$pid" && break
        kill -0 "$pid" 2>/dev/null || fail "Parvane ended: $(cat "$BASE/shown.err")"
        sleep 0.1
    done
    busctl --user list --no-legend | awk '{print $2}' | grep -qx "$pid" || fail "Parvane has no connection on the private bus"
    # And a window of its own on the user's display.
    for ((i = 0; i < 600; i++)); do
        xwininfo -root -tree 2>/dev/null | grep -q '"Tonquil' && break
        sleep 0.1
    done
    xwininfo -root -tree | grep -q '"Tonquil' || fail "no window of Parvane on $user_display"
    note "Parvane (pid $pid) runs on $user_display and the private bus"
    stop_run shown
    kill -0 "$pid" 2>/dev/null && fail "Parvane outlived the run"
    ;;
desktop)
    command -v pulseaudio >/dev/null || { echo "SKIP: pulseaudio is not installed"; exit 77; }
    if [[ -z ${RUN_TEST_INSIDE:-} ]]; then
        # A session of its own, whose sound server is then stripped of the product's output.
        RUN_TEST_INSIDE=1 exec bash "$ROOT/scripts/testenv" bash "$0" "$@"
    fi
    [[ -n ${PULSE_SERVER:-} ]] || { echo "SKIP: no sound server"; exit 77; }
    module=$(pactl list short modules | awk '/sink_name=tonquil/ {print $1}')
    pactl unload-module "$module"
    pactl list sinks | grep -q 'Tonquil Audio' && fail "the output is still there"
    unset DISPLAY TONQUIL_DATA_DIR TONQUIL_RUNTIME_DIR
    start_run desktop
    wait_ready desktop
    pactl list sinks | grep -q 'Description: Tonquil Audio Device' || fail "the run did not add the output"
    [[ $(pactl get-default-sink) == tonquil ]] || fail "the added output is not the default"
    # The block names the data and runtime folders, also where nothing set them.
    grep -q '^export TONQUIL_DATA_DIR=' "$BASE/desktop.out" || fail "the block names no data folder"
    grep -q '^export TONQUIL_RUNTIME_DIR=' "$BASE/desktop.out" || fail "the block names no runtime folder"
    ok Record >/dev/null
    ok StopRecord >/dev/null
    stop_run desktop
    pactl list sinks | grep -q 'Tonquil Audio' && fail "the added output outlived the run"
    [[ $(pactl get-default-sink) == speakers ]] || fail "the default output is $(pactl get-default-sink), not speakers again"
    ;;
second)
    command -v pulseaudio >/dev/null || { echo "SKIP: pulseaudio is not installed"; exit 77; }
    if [[ -z ${RUN_TEST_INSIDE:-} ]]; then
        RUN_TEST_INSIDE=1 exec bash "$ROOT/scripts/testenv" bash "$0" "$@"
    fi
    [[ -n ${PULSE_SERVER:-} ]] || { echo "SKIP: no sound server"; exit 77; }
    unset DISPLAY
    start_run first
    wait_ready first
    first=$RUN_PID
    # A second start on the same session: its daemon is refused and ends, and the run
    # says so instead of calling the first one's bus name its own.
    env --default-signal=INT,QUIT timeout 120 bash "$ROOT/scripts/run" >"$BASE/second.out" 2>"$BASE/second.err" </dev/null &&
        status=0 || status=$?
    ((status != 0 && status != 124)) || fail "the second run ended with exit status $status"
    grep -q '^run: ready: ' "$BASE/second.err" && fail "the second run said it was ready"
    grep -q '^export ' "$BASE/second.out" && fail "the second run printed a block of exports"
    daemon=$(sed -n 's/^run: QXService (pid \([0-9]*\)) is starting.*/\1/p' "$BASE/first.err")
    grep -q "^run: QXService did not start: another QXService (pid $daemon) serves" "$BASE/second.err" ||
        fail "the second run does not say that QXService (pid $daemon) already serves"
    # The first run goes on serving and ends as ever.
    RUN_PID=$first
    ok GetCurrentState >/dev/null
    stop_run first
    ;;
startup-stop | startup-stop-private)
    command -v pulseaudio >/dev/null || { echo "SKIP: pulseaudio is not installed"; exit 77; }
    if [[ $CASE == startup-stop ]]; then
        if [[ -z ${RUN_TEST_INSIDE:-} ]]; then
            RUN_TEST_INSIDE=1 exec bash "$ROOT/scripts/testenv" bash "$0" "$@"
        fi
        [[ -n ${PULSE_SERVER:-} ]] || { echo "SKIP: no sound server"; exit 77; }
    else
        as_user_without_session
        export TONQUIL_DATA_DIR=$HOME/.local/share
    fi
    unset DISPLAY
    # A terminal of its own: Ctrl-C reaches every process of its foreground group.
    setsid env --default-signal=INT,QUIT bash "$ROOT/scripts/run" >"$BASE/early.out" 2>"$BASE/early.err" </dev/null &
    RUN_PID=$!
    # Once the daemon holds its data folder's lock (its stop signals are taken by then),
    # and seconds before it serves.
    lock=$TONQUIL_DATA_DIR/Tonquil/QXService.lock
    for ((i = 0; i < 3000; i++)); do
        [[ -e $lock ]] && break
        kill -0 "$RUN_PID" 2>/dev/null || fail "scripts/run ended before the daemon started"
        sleep 0.1
    done
    [[ -e $lock ]] || fail "the daemon did not take its lock within 300 s"
    driver=$(pgrep -x tonquil-audio-d | while read -r p; do
        tr '\0' '\n' <"/proc/$p/environ" 2>/dev/null | grep -qx "TONQUIL_DATA_DIR=$TONQUIL_DATA_DIR" && echo "$p"
    done) || true
    [[ -n $driver ]] || fail "the run has no driver stand-in"
    kill -INT -- "-$RUN_PID"
    for ((i = 0; i < 1200; i++)); do kill -0 "$RUN_PID" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$RUN_PID" 2>/dev/null && fail "scripts/run did not end within 120 s of Ctrl-C"
    wait "$RUN_PID" && status=0 || status=$?
    RUN_PID=
    if grep -q '^run: ready: ' "$BASE/early.err"; then
        echo "SKIP: the daemon was serving before the Ctrl-C came"
        exit 77
    fi
    # The daemon finishes its start and ends as at any other stop; the driver goes after it.
    grep -q 'QXService ended with exit status 0' "$BASE/early.err" || fail "a Ctrl-C during the start failed the daemon"
    # (without a session the private environment ends as interrupted: 130)
    ((status == 0)) || [[ $CASE == startup-stop-private && $status == 130 ]] || fail "scripts/run ended with exit status $status"
    grep -q '^tonquil-audio-driver: stopped (Terminated)' "$BASE/early.err" || fail "the driver did not end after the daemon"
    kill -0 "$driver" 2>/dev/null && fail "the driver stand-in (pid $driver) outlived the run"
    [[ $CASE == startup-stop ]] && { pactl list sinks | grep -q 'Tonquil Audio' || fail "the session's own output went with the run"; }
    ;;
crash-report)
    command -v pulseaudio >/dev/null || { echo "SKIP: pulseaudio is not installed"; exit 77; }
    as_user_without_session
    unset DISPLAY
    start_run crashed
    wait_ready crashed
    daemon=$(sed -n 's/^run: QXService (pid \([0-9]*\)) is starting.*/\1/p' "$BASE/crashed.err")
    [[ -n $daemon ]] || fail "no daemon pid"
    kill -SEGV "$daemon"
    for ((i = 0; i < 1200; i++)); do kill -0 "$RUN_PID" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$RUN_PID" 2>/dev/null && fail "scripts/run did not end within 120 s of the crash"
    wait "$RUN_PID" || true
    RUN_PID=
    kept=$HOME/.local/state/Tonquil/QXService.dmp
    [[ -s $kept ]] || fail "no crash report in $kept"
    grep -q "^run: QXService crashed; its crash report is $kept" "$BASE/crashed.err" || fail "the run did not say where the report is"
    note "the crash report is kept in $kept"
    ;;
*)
    echo "unknown case $CASE" >&2
    exit 2
    ;;
esac
note "$CASE passed"
