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
# Should this script be killed outright, a keeper of its own session ends the server and removes
# its lock, its socket and the script's work folder once COMMAND has ended too (or at once, when
# COMMAND is gone as well). Should the keeper be killed as well, the next start of this script
# (with the same TMPDIR) does that, once nothing of that run is left that may need the server.
# A socket file (/tmp/.X11-unix/X<n>) that a server killed outright left, with no lock held and
# no server listening on it, does not keep its display from being taken.
#
# Exits 77 (a test reports it as skipped) when Xvfb is not installed, 1 when it does not come up.
set -u
if ! command -v Xvfb >/dev/null 2>&1; then
    echo "xserver: Xvfb is not installed; skipped" >&2
    exit 77
fi
source "$(dirname "${BASH_SOURCE[0]}")/fixture/handon.sh"

# Every start of a private X server runs these, often several at once: they read files with
# bash's own read rather than in a program of their own, which a busy machine starts slowly.

# started_of PID: sets `started` to the start of process PID (the 22nd field of
# /proc/<pid>/stat), empty once it has ended: with the process id it names one process, never
# another that was given the id since.
started_of() {
    started=""
    local stat
    read -r stat 2>/dev/null <"/proc/$1/stat" || return 0
    # shellcheck disable=SC2086 # the fields after the command name, one per word
    set -- ${stat##*) }
    [ "$1" = Z ] || started="${20}"
}

# runs PID START: whether the process that started at START still has the id PID.
runs() {
    [ -n "$1" ] || return 1
    started_of "$1"
    [ -n "$started" ] && [ "$started" = "$2" ]
}

# listens SOCKET: whether a server may be listening on the socket file: anything but a refused
# connection (or no file) counts, so that a busy or another user's server is never taken for gone.
# (Perl's socket module is part of every Debian system.)
listens() {
    [ -S "$1" ] || return 1
    perl -MSocket -e '
        $SIG{ALRM} = sub { exit 0 };
        alarm 5;
        socket(my $s, PF_UNIX, SOCK_STREAM, 0) or exit 0;
        exit 0 if connect($s, pack_sockaddr_un($ARGV[0]));
        exit(($!{ECONNREFUSED} || $!{ENOENT}) ? 1 : 0)' "$1" 2>/dev/null
}

# lock_held N: whether the lock of display N names a process that runs (or names no process id,
# which the X servers keep as well).
lock_held() {
    local owner=""
    [ -e "/tmp/.X$1-lock" ] || return 1
    read -r owner 2>/dev/null <"/tmp/.X$1-lock"
    case "$owner" in '' | *[!0-9]*) return 0 ;; esac
    [ -e "/proc/$owner" ]
}

# drop_dead_socket N: removes the socket file of display N that a server killed outright left:
# no lock held for the display and nothing listening on it. Kept when it cannot be removed
# (another user's, in the sticky folder).
drop_dead_socket() {
    local socket="/tmp/.X11-unix/X$1"
    [ -e "$socket" ] || return 0
    lock_held "$1" && return 0
    listens "$socket" && return 0
    rm -f "$socket" 2>/dev/null
    return 0
}

# The lock files' folder is taken under a lock of the scripts' own, so that what a start reads
# of a display's lock and socket is still so when it acts on it: a flock on a file of this user's
# alone (mode 0600; the kernel drops the flock when its holder dies). Another user can neither
# open it nor hold it, so nothing another user does keeps a start waiting; a file of another
# user at its name is removed where this user may (root may in the sticky /tmp). Starts of
# different users meet at the X servers' own lock files only, as X servers themselves do (a
# stale one is removed by its owner or root alone). guard_take sets guard.
guard_take() {
    local file="/tmp/.zavix-xserver-$EUID.guard" draft i
    for ((i = 0; i < 3; ++i)); do
        if [ -L "$file" ] || { [ -e "$file" ] && [ ! -O "$file" ]; }; then
            rm -f "$file" 2>/dev/null
        fi
        # Made whole by a link, which follows no link at the name.
        if [ ! -e "$file" ] && draft="$(mktemp /tmp/.zavix-xserver-guard.XXXXXX 2>/dev/null)"; then
            ln "$draft" "$file" 2>/dev/null
            rm -f "$draft"
        fi
        { exec {guard}<"$file"; } 2>/dev/null || guard=""
        [ -n "$guard" ] || continue
        # What was opened is the file at the name, and this user's: not one put there meanwhile.
        if [ -O "/proc/self/fd/$guard" ] && [ "$(readlink "/proc/self/fd/$guard")" = "$file" ]; then
            if flock -w 30 "$guard"; then
                return 0
            fi
            echo "xserver: another start of this user holds $file" >&2
            exec {guard}<&-
            return 1
        fi
        exec {guard}<&-
    done
    echo "xserver: $file is another user's and cannot be removed" >&2
    return 1
}
guard_drop() {
    exec {guard}<&-
}

# The run's work folder, named for this script (a killed run's is swept by a later start): what
# the keeper and a later start need to know of the run, one "NAME PID START" line each (script,
# keeper, command; "xvfb PID START DISPLAY" for the server).
work="$(mktemp -d "${TMPDIR:-/tmp}/zavix-xserver-$$.XXXXXX")"
started_of $$
script_started="$started"
echo "script $$ $script_started" >"$work/run"
xvfb=""
lock=""
number=""
stop() {
    if [ -n "$xvfb" ]; then
        kill "$xvfb" 2>/dev/null
        wait "$xvfb" 2>/dev/null
        xvfb=""
    fi
    if [ -n "$lock" ]; then
        if guard_take; then
            rm -f "$lock"
            # One that a server killed outright (not by this script) left.
            drop_dead_socket "$number"
            guard_drop
        else
            rm -f "$lock"
        fi
        lock=""
    fi
}
trap 'stop; rm -rf "$work"' EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

# recorded NAME [FOLDER]: sets `record` to "PID START" of what the run's work folder records as
# NAME, empty when it records none.
recorded() {
    record=""
    local name rest
    while read -r name rest; do
        if [ "$name" = "$1" ]; then
            record="$rest"
            return 0
        fi
    done 2>/dev/null <"${2:-$work}/run"
    return 0
}

# end_left_server FOLDER: ends the X server that the run of the work folder FOLDER started,
# should it still run, and removes its lock (when it still names that run's script) and its
# socket (when nothing listens on it any more).
end_left_server() {
    local server script number owner="" i
    recorded xvfb "$1"
    server="$record"
    recorded script "$1"
    script="$record"
    number="${server##* }"
    # shellcheck disable=SC2086 # "PID START"
    if [ -n "$server" ] && runs ${server% *}; then
        kill "${server%% *}" 2>/dev/null
        for ((i = 0; i < 50; ++i)); do
            runs ${server% *} || break
            sleep 0.1
        done
        runs ${server% *} && kill -KILL "${server%% *}" 2>/dev/null
    fi
    case "$number" in '' | *[!0-9]*) return 0 ;; esac
    guard_take || return 0
    read -r owner 2>/dev/null <"/tmp/.X$number-lock"
    [ -n "$owner" ] && [ "$owner" = "${script%% *}" ] && rm -f "/tmp/.X$number-lock"
    drop_dead_socket "$number"
    guard_drop
    return 0
}

# keep_server FOLDER: waits until the script and the command (if any) that the work folder
# records have both ended, then ends the X server, should it still run, with its lock and socket,
# and removes the folder.
keep_server() {
    local script
    recorded script "$1"
    script="$record"
    # shellcheck disable=SC2086 # "PID START"
    while runs $script || { recorded command "$1" && [ -n "$record" ] && runs $record; }; do
        sleep 0.2
    done
    end_left_server "$1"
    rm -rf "$1"
    return 0
}

# Starts the keeper: in a session of its own, so that the signals for the script's process group
# do not reach it, with nothing of the script's output (whoever waits for that output to end
# does not wait for the keeper).
start_keeper() {
    export -f started_of runs listens lock_held drop_dead_socket guard_take guard_drop \
        recorded end_left_server keep_server
    setsid bash -c 'trap "" INT TERM HUP; started_of $$; echo "keeper $$ $started" >>"$1/run"
        keep_server "$1"' keeper "$work" </dev/null >/dev/null 2>&1 &
}

# sweep_left_runs: what runs of this script that were killed outright with their keepers left in
# TMPDIR: once nothing of such a run runs any more (its script, its keeper, its command), its X
# server is ended and its lock, socket and work folder go. Only this user's folders, each judged
# by the processes it records (an id alone may have been given to another process since).
sweep_left_runs() {
    local folder owner name pid start over
    for folder in "${TMPDIR:-/tmp}"/zavix-xserver-*.*; do
        [ "$folder" != "$work" ] && [ -d "$folder" ] && [ ! -L "$folder" ] && [ -O "$folder" ] \
            || continue
        owner="${folder##*/zavix-xserver-}"
        owner="${owner%%.*}"
        case "$owner" in '' | *[!0-9]*) continue ;; esac
        # Its script's id names it: while a process has that id, the run goes on (or another
        # process got the id since, and a later start looks again); so also for a folder that
        # does not record its script yet, being made.
        [ -e "/proc/$owner" ] && continue
        over=1
        while read -r name pid start; do
            case "$name" in script | keeper | command) ;; *) continue ;; esac
            if runs "$pid" "$start"; then
                over=""
                break
            fi
        done 2>/dev/null <"$folder/run"
        [ -n "$over" ] || continue
        end_left_server "$folder"
        rm -rf "$folder"
    done
    return 0
}

# Takes the lock of the first free display from $1 on; sets number.
#
# A free display is taken by the link alone, which succeeds for one start only. A stale lock
# takes three steps (read its owner, remove it, link our own), and two starts that interleave
# them would both take the display: the second removes the lock the first has just made. So
# every start of this script takes its display while it holds a lock of its own on the lock
# files' folder (guard_take): under it, the owner read is still the owner when the lock is
# removed.
take_lock() {
    # The X servers' form: the owner's process id in ten columns; this script lives as long as
    # the server, and a lock whose owner is gone is taken as stale by the X servers.
    # The link's source must be on the lock's own file system; a name of its own, made afresh
    # (a file another user put at a name it could foresee would become the lock), readable by
    # every user as X servers' locks are.
    local draft taken=1
    draft="$(mktemp /tmp/.tXzavix.XXXXXX)" || return 1
    if ! printf '%10d\n' $$ >"$draft" || ! chmod 444 "$draft"; then
        rm -f "$draft"
        return 1
    fi
    if ! guard_take; then
        rm -f "$draft"
        return 1
    fi
    for ((number = $1; number < 1000; ++number)); do
        # A lock that names no process id, or one that runs (another user's too), is kept; one
        # whose owner is gone is stale, as the X servers take it (a killed run). So is a socket
        # that a server killed outright left, once no lock is held for it.
        lock_held "$number" && continue
        if [ -e "/tmp/.X11-unix/X$number" ]; then
            drop_dead_socket "$number"
            [ -e "/tmp/.X11-unix/X$number" ] && continue
        fi
        rm -f "/tmp/.X$number-lock"
        if ln "$draft" "/tmp/.X$number-lock" 2>/dev/null; then
            lock="/tmp/.X$number-lock"
            taken=0
            break
        fi
    done
    guard_drop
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
    started_of "$xvfb"
    printf 'script %s %s\nxvfb %s %s %s\n' $$ "$script_started" "$xvfb" "$started" "$number" \
        >"$work/run"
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

sweep_left_runs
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
# Handed a termination signal on, while the server stays until the command has ended.
handon_start "$@"
started_of "$handon_pid"
echo "command $handon_pid $started" >>"$work/run"
start_keeper
handon_wait
exit "${handon_signal:-$handon_status}"
