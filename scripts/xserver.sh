#!/usr/bin/env bash
# The one way the tests, the benchmarks and the scripts start a private virtual X server
# (Xvfb, 1280x1024x24 at 96 dpi, no TCP, no reset when its last client leaves) on a free display.
#
# The display is chosen as X servers choose it: the first number that no lock file
# (/tmp/.X<n>-lock) holds, so that two private servers never meet and a user's own display is
# never taken, also when a test's server has a private socket folder or network namespace. Xvfb
# turns its own lock off once it is given -displayfd, so this script holds the lock for it
# (created as the X server creates it, by a hard link, so it appears whole or not at all) and
# uses -displayfd for what it tells best: the moment the server accepts clients. A start that
# fails (another server took the number in between) is tried once more on the next free number.
#
#     xserver.sh COMMAND [ARGUMENT...]   runs COMMAND with DISPLAY set; the server ends with it
#     xserver.sh --serve                 prints the display (":N") on a line of its own once it
#                                        accepts clients, and keeps the server until its standard
#                                        input ends or it is ended (TERM, INT, HUP)
#
# The server lives until COMMAND has ended: a termination signal (TERM, INT or HUP, to this
# script or to its whole process group, once or again) is handed on to COMMAND as TERM, and the
# server goes once COMMAND has ended in its own order (a program on the display may need it
# until then: a window's program ends in order when asked, and only then its display goes).
# Should this script be killed outright, a keeper of its own session ends the server and its
# lock once COMMAND has ended too (or at once, when COMMAND is gone as well).
#
# Exits 77 (a test reports it as skipped) when Xvfb is not installed, 1 when it does not come up.
set -u
if ! command -v Xvfb >/dev/null 2>&1; then
    echo "xserver: Xvfb is not installed; skipped" >&2
    exit 77
fi
work="$(mktemp -d)"
xvfb=""
lock=""
stop() {
    if [ -n "$xvfb" ]; then
        kill "$xvfb" 2>/dev/null
        wait "$xvfb" 2>/dev/null
        xvfb=""
    fi
    if [ -n "$lock" ]; then
        rm -f "$lock"
        lock=""
    fi
}
trap 'stop; rm -rf "$work"' EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

# The start of process $1 (the 22nd field of /proc/<pid>/stat), empty once it has ended: with
# the process id it names one process, never another that was given the id since.
process_start() {
    local stat
    stat="$(cat "/proc/$1/stat" 2>/dev/null)" || return 0
    # shellcheck disable=SC2086 # the fields after the command name, one per word
    set -- ${stat##*) }
    [ "$1" = Z ] || echo "${20}"
}

# keep_server SCRIPT SCRIPT_START COMMAND COMMAND_START XVFB XVFB_START LOCK: waits until the
# script and the command (none: an empty pid) have both ended, then ends the X server, should it
# still run, and removes its lock, should it still name the script.
keep_server() {
    while [ "$(process_start "$1")" = "$2" ] || { [ -n "$3" ] && [ "$(process_start "$3")" = "$4" ]; }; do
        sleep 0.2
    done
    if [ "$(process_start "$5")" = "$6" ]; then
        kill "$5" 2>/dev/null
        local i
        for ((i = 0; i < 50; ++i)); do
            [ "$(process_start "$5")" = "$6" ] || break
            sleep 0.1
        done
        [ "$(process_start "$5")" = "$6" ] && kill -KILL "$5" 2>/dev/null
    fi
    [ "$(tr -d ' \n' <"$7" 2>/dev/null)" = "$1" ] && rm -f "$7"
    return 0
}

# Starts the keeper: in a session of its own, so that the signals for the script's process group
# do not reach it, with nothing of the script's output (whoever waits for that output to end
# does not wait for the keeper).
start_keeper() {
    export -f process_start keep_server
    setsid bash -c 'trap "" INT TERM HUP; keep_server "$@"' keeper "$$" "$(process_start $$)" \
        "${1:-}" "${1:+$(process_start "$1")}" "$xvfb" "$(process_start "$xvfb")" "$lock" \
        </dev/null >/dev/null 2>&1 &
}

# Takes the lock of the first free display from $1 on; sets number.
#
# A free display is taken by the link alone, which succeeds for one start only. A stale lock
# takes three steps (read its owner, remove it, link our own), and two starts that interleave
# them would both take the display: the second removes the lock the first has just made. So
# every start of this script takes its display while it holds a lock of its own on the lock
# files' folder (flock on /tmp, which every user can open; the kernel drops it when its holder
# dies): under it, the owner read is still the owner when the lock is removed.
take_lock() {
    # The X servers' form: the owner's process id in ten columns; this script lives as long as
    # the server, and a lock whose owner is gone is taken as stale by the X servers.
    # The link's source must be on the lock's own file system.
    local draft="/tmp/.tX$$-lock" guard taken=1
    printf '%10d\n' $$ >"$draft" || return 1
    exec {guard}</tmp
    if ! flock -w 30 "$guard"; then
        echo "xserver: another start holds /tmp" >&2
        exec {guard}<&-
        rm -f "$draft"
        return 1
    fi
    for ((number = $1; number < 1000; ++number)); do
        [ -e "/tmp/.X11-unix/X$number" ] && continue
        if [ -e "/tmp/.X$number-lock" ]; then
            # A lock whose owner is gone is stale, as the X servers take it (a killed run). A
            # lock that names no process id, or one that runs (another user's too), is kept.
            local owner
            owner="$(tr -d ' \n' <"/tmp/.X$number-lock" 2>/dev/null)"
            case "$owner" in '' | *[!0-9]*) continue ;; esac
            [ -e "/proc/$owner" ] && continue
            rm -f "/tmp/.X$number-lock"
        fi
        if ln "$draft" "/tmp/.X$number-lock" 2>/dev/null; then
            lock="/tmp/.X$number-lock"
            taken=0
            break
        fi
    done
    exec {guard}<&-
    rm -f "$draft"
    return "$taken"
}

# One attempt from display $1 on; DISPLAY is set when the server accepts clients within 10 s.
start() {
    if ! take_lock "$1"; then
        echo "xserver: no free display" >"$work/xvfb.log"
        return 1
    fi
    : >"$work/display"
    # A session of its own: a Ctrl-C for the command does not take the display from under it.
    # -noreset: an X server resets when its last client leaves, and drops every connection
    # that arrived in that moment, before its setup was done (the client cannot open the
    # display). Until the first lasting client connects, short ones come and go (a wait for a
    # window polls with xdotool), so a client that starts then would be dropped now and then.
    setsid Xvfb ":$number" -displayfd 3 -screen 0 1280x1024x24 -dpi 96 -nolisten tcp -noreset \
        3>"$work/display" >"$work/xvfb.log" 2>&1 </dev/null &
    xvfb=$!
    local i
    for ((i = 0; i < 200; ++i)); do
        if [ -s "$work/display" ]; then
            DISPLAY=":$number"
            export DISPLAY
            return 0
        fi
        kill -0 "$xvfb" 2>/dev/null || break
        sleep 0.05
    done
    stop
    return 1
}

number=0
if ! start 0; then
    echo "xserver: Xvfb did not start on :$number; once more" >&2
    cat "$work/xvfb.log" >&2
    if ! start $((number + 1)); then
        echo "xserver: Xvfb did not start" >&2
        cat "$work/xvfb.log" >&2
        exit 1
    fi
fi

if [ "${1:-}" = "--serve" ]; then
    start_keeper
    echo "$DISPLAY"
    # Until the owner closes the pipe (or ends, which closes it).
    while read -r _; do :; done
    exit 0
fi
# The command in the background (with this script's input), so that a signal reaches this
# script's trap at once: handed on, while the server stays until the command has ended.
asked=""
command_pid=""
end_command() {
    [ -n "$asked" ] || asked="$1"
    [ -n "$command_pid" ] && kill -TERM "$command_pid" 2>/dev/null
    return 0
}
trap 'end_command 129' HUP
trap 'end_command 130' INT
trap 'end_command 143' TERM
"$@" <&0 &
command_pid=$!
start_keeper "$command_pid"
# A signal that came while it was being started.
[ -n "$asked" ] && kill -TERM "$command_pid" 2>/dev/null
while :; do
    status=0
    wait "$command_pid" || status=$?
    # A signal ends the wait early, while the command is still ending.
    kill -0 "$command_pid" 2>/dev/null || break
done
exit "${asked:-$status}"
