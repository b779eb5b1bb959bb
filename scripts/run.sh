#!/usr/bin/env bash
# run.sh [--real-service] [ZAVIX-ARGUMENT...]
#
# Installs what is missing, builds, and starts the client from a program folder
# of its own (build/run/local, or build/run/real), where it keeps its settings,
# log and stand-in system state from one run to the next.
#
# By default the client runs inside the local service (scripts/local-service.sh):
# its documents, OpenVPN servers and V2Ray far end in throw-away network
# namespaces, the client in the service's client namespace. Ending the client
# removes the service; nothing is left over. As soon as the client's window shows,
# the script prints the account to enter, how to end the run, and the scenario
# file through which the service's answers can be changed or the service taken
# down.
#
# One client runs per user (the client runs as root: per machine), whichever
# program folder it was started from: its single-instance lock is the user's own
# across the machine. While one runs, a second run starts nothing (no service, no
# X server): a new copy hands over to the running one, which shows its window,
# and the script says which copy that is and where. Another user's program named
# zavix is no client of it.
#
# --real-service: against the service's real hosts. The client still runs in a
# network namespace made for it (a real OpenVPN puts its TUN device and routes
# there, never into this machine's own network); slirp4netns gives that
# namespace its way out as an ordinary user-space program, so this machine's
# interfaces, routes, DNS and firewall stay untouched.
#
# Without a display the client runs on a virtual X server (Xvfb); the script
# prints how to take a screenshot of it. Needs root for the namespaces: a plain
# user's run builds first and then goes on through sudo, keeping the display.
#
# However the run ends (Ctrl-C, TERM or HUP to the script or to its whole process
# group, once or again; the client's own end; the script killed outright), the
# client ends in order first (it disconnects and puts the network back), and only
# then do its service and its X server go. A client left running by a run whose
# processes were all killed is ended by the next run before it starts.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${ZAVIX_BUILD_DIR:-$root/build}"
source "$root/scripts/fixture/netns.sh"
source "$root/scripts/fixture/handon.sh"

# The run's owner: the process the user started (this one, or the sudo it goes on through),
# with its start, so that a process given its id later is not taken for it.
if [ -z "${ZAVIX_RUN_OWNER:-}" ]; then
    ZAVIX_RUN_OWNER="$$:$(proc_start $$)"
    export ZAVIX_RUN_OWNER
fi
# owner_runs OWNER: whether the owner named "PID:START" runs.
owner_runs() {
    [ "$(proc_start "${1%%:*}")" = "${1#*:}" ]
}

mode=local
if [ "${1:-}" = "--real-service" ]; then
    mode=real
    shift
fi

modeArg=()
[ "$mode" = real ] && modeArg=(--real-service)
if [ -z "${ZAVIX_RUN_BUILT:-}" ]; then
    bash "$root/scripts/build.sh"
fi
if [ "$(id -u)" -ne 0 ]; then
    # The user's X server lets root in with the user's cookie.
    if [ -n "${DISPLAY:-}" ] && [ -z "${XAUTHORITY:-}" ] && [ -f "$HOME/.Xauthority" ]; then
        export XAUTHORITY="$HOME/.Xauthority"
    fi
    exec sudo ZAVIX_RUN_BUILT=1 ZAVIX_BUILD_DIR="$build" DISPLAY="${DISPLAY:-}" \
        XAUTHORITY="${XAUTHORITY:-}" ZAVIX_RUN_OWNER="$ZAVIX_RUN_OWNER" \
        bash "${BASH_SOURCE[0]}" "${modeArg[@]}" "$@"
fi

# --- the program folder -----------------------------------------------------------
folder="$build/run/$mode"

# --- the client and Ctrl-C ---------------------------------------------------------
# A Ctrl-C in the terminal must not take the service down under a client that is still ending:
# its disconnect, and the protection it puts back, need the service's network until they are
# done, and the service's teardown ends what still runs in its namespaces (the client too) after
# a few seconds. So the client runs in a session of its own, which the terminal's Ctrl-C does not
# reach; the signal reaches this script, which hands it on to the client as a request to end
# (TERM, which ends the client as its Exit does: it disconnects and puts the network back) and
# goes on waiting, through further Ctrl-Cs, until the client has ended. Only then do the scripts
# that called this one take the service down. The same for TERM and HUP. Each script between
# the terminal and this one (xserver.sh, local-service.sh, run.sh) hands a signal on the same
# way and waits for the one it runs (scripts/fixture/handon.sh), so that one to the outermost
# script alone is enough; handon_signal is the status of the first one.
client=""
# client_start COMMAND...: starts the client; client holds its process id.
client_start() {
    handon_start setsid "$@" </dev/null
    client=$handon_pid
    # From here on this script waits for the client and says what happens: a line that cannot
    # be written (no one reads the output any more: the terminal or the pipe of a run whose
    # script was killed) must not end it while the client runs. The line is lost instead.
    trap '' PIPE
    set +e
}
# client_wait [unwatched]: waits until the client (what client_start started) has ended; its
# exit status in client_status.
client_wait() {
    # Should the run's owner be killed outright meanwhile, no signal comes: the client is asked
    # to end all the same, by a watcher of this script's. (Not for the service script, which
    # would take the service down at once should it find the script inside it gone too.)
    local watcher=""
    if [ "${1:-}" != unwatched ]; then
        watch_owner "$client" &
        watcher=$!
    fi
    handon_wait
    client_status=$handon_status
    [ -z "$watcher" ] || kill "$watcher" 2>/dev/null || true
}
# say_ended TEXT: the run's line once zavix has ended, with its exit status: on a line of its
# own (after a Ctrl-C in a terminal the cursor stands behind the "^C" the terminal echoed), and
# with what an end that could not put everything back means for the user.
say_ended() {
    [ "$handon_signal" = 130 ] && [ -t 1 ] && echo
    echo "run: zavix ended (exit status $client_status) $1"
    if [ "$client_status" = 3 ]; then
        echo "     It could not put back everything its protection changed: its log says what"
        echo "     (\"the end could not put back\"), and its next start puts that back."
    fi
}
# why_ended FILE: how the client ended by itself, as its console output FILE tells.
why_ended() {
    if grep -q "ended in order without its display" "$1"; then
        echo "its display went away (it ended in order without it)"
    elif grep -q "asked to end: " "$1"; then
        echo "it was asked to end from outside the run ($(grep -o 'asked to end: "[A-Z]*"' "$1" \
            | head -n 1 | tr -d '"' | sed 's/asked to end: //'))"
    elif grep -q "void Model::aboutToQuit() completed" "$1"; then
        echo "its window was closed or Exit was chosen"
    else
        echo "unexpectedly (see its console output: $1)"
    fi
}
# watch_owner CLIENT: once the run's owner has ended while the client runs, asks the client to
# end (TERM), as a signal to the run would have. Also should this script be gone by then.
watch_owner() {
    while owner_runs "$ZAVIX_RUN_OWNER"; do
        kill -0 "$1" 2>/dev/null || return 0
        sleep 0.5
    done
    kill -TERM "$1" 2>/dev/null || return 0
    # Said after the request: no one may read it any more.
    trap '' PIPE
    {
        echo "run: the run's script (pid ${ZAVIX_RUN_OWNER%%:*}) has ended without ending zavix"
        echo "     (killed outright?): zavix is asked to end now; its service and display go after it."
    } 2>/dev/null || true
}
# say_how_to_end: how the user ends this run, as the display it runs on allows.
say_how_to_end() {
    # A window manager that follows the desktop conventions names its check window on the root
    # window; without one (a virtual X server of its own) the window has no close button.
    if command -v xprop >/dev/null \
        && ! xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; then
        echo "       To end the run: Ctrl-C here (no window manager runs on display $DISPLAY, so the"
        echo "       window has no close button)."
        # A display of its own (xvfb-run's) is reached with its cookie.
        if [ -n "${XAUTHORITY:-}" ] && [ -f "$XAUTHORITY" ]; then
            echo "       The display's cookie is $XAUTHORITY; a screenshot:"
            echo "         DISPLAY=$DISPLAY XAUTHORITY=$XAUTHORITY import -window root zavix.png"
        fi
    else
        echo "       To end the run: close the window (and agree to the question while connected),"
        echo "       or Ctrl-C here."
    fi
}

# answered_by FILE: the client that answered a copy's request to show its window (process, user,
# program), as the copy's console output in FILE names it; nothing when none answered.
answered_by() {
    sed -n 's/.*the running copy was asked to show its window over .* and answered: //p' "$1" \
        | tail -n 1
}
# not_run_because FILE: why a copy that found another client running could not hand over to it,
# or could not run at all, as it told its user.
not_run_because() {
    grep -o 'Zavix is already running.*\|Zavix cannot start.*' "$1" | tail -n 1
}

# console_file FOLDER: where the client's console output goes: FOLDER/console.txt, unless a
# client that runs still writes there (one of another IPC namespace, which the new client then
# hands over to): its file is left to it, and this run's goes to a file of its own.
console_file() {
    local file="$1/console.txt" fd
    for fd in /proc/[0-9]*/fd/[0-9]*; do
        if [ "$(readlink "$fd" 2>/dev/null)" = "$file" ]; then
            echo "$1/console-$$.txt"
            return 0
        fi
    done
    echo "$file"
}

# --- inside the local service: the client's session --------------------------------
# (run.sh runs itself there as the service's command, with ZAVIX_RUN_SESSION set)
if [ -n "${ZAVIX_RUN_SESSION:-}" ]; then
    # The stand-in machine's default gateway is the client namespace's own, so that the
    # routes the client has OpenVPN set through it (the kill switch's route to the server)
    # succeed.
    route="$build/bin/route.exe"
    if ! "$route" print | tr -d '\r' | awk -v gw="$ZAVIX_SERVICE_GATEWAY" \
        '$1 == "0.0.0.0" && $2 == "0.0.0.0" && $3 == gw { found = 1 } END { exit !found }'; then
        "$route" delete 0.0.0.0 mask 0.0.0.0 >/dev/null || true
        "$route" add 0.0.0.0 mask 0.0.0.0 "$ZAVIX_SERVICE_GATEWAY" metric 25 if 2 >/dev/null
    fi
    # The program echoes its log on its console: kept in a file, so that what follows
    # stays readable here.
    console_txt="$(console_file "$folder")"
    client_start "$folder/zavix" "$@" >"$console_txt" 2>&1
    zavix=$client
    # Up once a window of it shows (the main window, or a question it asks first). A client
    # set to start minimized shows none: it is up once its single-instance channel, which it
    # opens last, listens.
    minimized=""
    grep -qx 'startMinimized=true' "$folder/zavix.conf" 2>/dev/null && minimized=1
    up=""
    while [ -z "$handon_signal" ] && kill -0 "$zavix" 2>/dev/null; do
        # A copy that does not run says why in a message box, once it has said it on its console.
        [ -n "$(not_run_because "$console_txt")" ] && break
        if xdotool search --onlyvisible --pid "$zavix" >/dev/null 2>&1; then
            up=window
            break
        fi
        if [ -n "$minimized" ] && grep -q "ipcServer listens on" "$console_txt"; then
            up=minimized
            break
        fi
        sleep 0.1
    done
    handed=""
    if [ -z "$up" ] && { grep -q "bringRunningApplicationToFront" "$console_txt" \
        || [ -n "$(not_run_because "$console_txt")" ]; }; then
        handed=1
        by="$(answered_by "$console_txt")"
        if [ -n "$by" ]; then
            echo "run: another client runs ($by): this copy asked it to show its window,"
            echo "     it answered, and this copy ended. The service ends with it."
        else
            because="$(not_run_because "$console_txt")"
            echo "run: this copy did not run: ${because:-no other client answered it.}"
            echo "     It ends once its message is answered, and the service with it."
        fi
        echo "     Its console output: $console_txt"
    fi
    if [ "$up" = minimized ] && [ -z "$handon_signal" ]; then
        echo "run: zavix runs (pid $zavix), started minimized: no window of it shows (where no"
        echo "       tray shows it, a second scripts/run.sh does)."
    fi
    if [ -n "$up" ] && [ -z "$handon_signal" ]; then
        [ "$up" = window ] && echo "run: zavix runs (pid $zavix)."
        cat <<END
       Its console output goes to $console_txt.
       Account: $ZAVIX_SERVICE_USER / $ZAVIX_SERVICE_PASSWORD. Enter it on the Preferences
       page (there is no separate sign-in); the next connect uses it.
       The address panel shows the home address $ZAVIX_SERVICE_HOME until a connect,
       then the exit address of the location's site.
END
        say_how_to_end
        cat <<END
       Scenario file: $ZAVIX_SERVICE_SCENARIO
       Rewrite it to change an answer; {"routes": {}, "default": {"close": true}} takes
       the service down (keep a copy to bring it back).
END
    fi
    client_wait
    if [ -n "$handon_signal" ]; then
        say_ended "as asked; the service goes now."
        exit "$handon_signal"
    fi
    if [ -z "$up" ] && [ -z "$handed" ]; then
        echo "run: zavix ended (exit status $client_status) before a window of it showed; its"
        echo "     console output: $console_txt"
    elif [ -n "$up" ]; then
        say_ended "by itself: $(why_ended "$console_txt"). The service goes now."
    fi
    exit "$client_status"
fi
mkdir -p "$folder/winsim" "$folder/home" "$folder/xdg" "$folder/libressl" "$folder/Tap"
mkdir -p -m 700 "$folder/run"
# Hard links (copies across file systems): the client finds its OpenVPN by the
# program's path, and the program's own folder is where it keeps its files; a
# symbolic link would name the build's folder instead.
for program in zavix openvpn-openssl.exe libressl/openvpn-libressl.exe v2ray.exe \
    Tap/tap-windows-9.21.2.exe Tap/tap-windows-xp.exe; do
    ln -f "$build/bin/$program" "$folder/$program" 2>/dev/null \
        || cp -f "$build/bin/$program" "$folder/$program"
done
if [ ! -f "$folder/zavix.conf" ]; then
    # Closing the window ends the run (and with it the local service) instead of
    # hiding the client in a tray that a virtual X server does not show; the
    # default protocol (ECC) needs the LibreSSL option on Debian's OpenSSL.
    printf '[General]\nminimizeOnClose2=false\nuseOpenVPNInsteadOpenSSL=true\n' >"$folder/zavix.conf"
    chmod 600 "$folder/zavix.conf"
fi
export ZAVIX_WINSIM_DIR="$folder/winsim"
export HOME="$folder/home" XDG_CONFIG_HOME="$folder/xdg" XDG_RUNTIME_DIR="$folder/run"
export ZAVIX_BIN_DIR="$build/bin"
export QT_QPA_PLATFORM=xcb
unset QT_QUICK_BACKEND

# --- the clients that run ------------------------------------------------------------
# The /proc folders of the zavix programs of this script's user that share this IPC namespace
# (the single-instance lock's, which is each user's own), found in one look over every process
# rather than a program started per process: a busy machine has many, and each start may be
# slow. Another user's program named zavix is no client of this run: it is neither handed over
# to nor ended. Its user is read from the process's status (the owner of its /proc folder is
# root for a process that made itself undumpable).
zavix_processes() {
    local ipc exe proc key real effective rest
    ipc="$(readlink /proc/self/ns/ipc)"
    while IFS= read -r exe; do
        proc="${exe%/exe}"
        [ "$(readlink "$proc/ns/ipc" 2>/dev/null)" = "$ipc" ] || continue
        effective=""
        while read -r key real effective rest; do
            [ "$key" = "Uid:" ] && break
            effective=""
        done 2>/dev/null <"$proc/status" || true
        [ "$effective" = "$EUID" ] && echo "$proc"
    done < <(find /proc/[0-9]*/exe -maxdepth 0 \( -lname '*/zavix' -o -lname '*/zavix (deleted)' \) \
        2>/dev/null)
    return 0
}

# --- a killed run's client ------------------------------------------------------------
# A run whose script was killed outright ends its client all the same (client_wait); one whose
# other processes were killed too leaves the client running, connected, with its service and
# display. Such a client (one this command started, whose run's owner has ended) is ended first,
# as a termination signal ends it: it disconnects and puts the network back while its service is
# still there. What is left of that run goes after it: its service's namespaces as the next
# service starts (their owner has ended), its own X server with its keeper (scripts/xserver.sh).
end_killed_runs_clients() {
    local proc exe owner pid start
    while IFS= read -r proc; do
        exe="$(readlink "$proc/exe" 2>/dev/null)" || continue
        exe="${exe% (deleted)}"
        owner="$(tr '\0' '\n' <"$proc/environ" 2>/dev/null | sed -n 's/^ZAVIX_RUN_OWNER=//p')"
        { [ -n "$owner" ] && ! owner_runs "$owner"; } || continue
        pid="${proc#/proc/}"
        start="$(proc_start "$pid")"
        [ -n "$start" ] || continue
        echo "run: zavix of a run that was killed still runs (pid $pid, from ${exe%/*}); it is"
        echo "     ended first, in order (it disconnects and puts the network back)."
        kill -TERM "$pid" 2>/dev/null || true
        local deadline=$((SECONDS + 90))
        while [ "$(proc_start "$pid")" = "$start" ] && ((SECONDS < deadline)); do
            sleep 0.2
        done
        if [ "$(proc_start "$pid")" = "$start" ]; then
            echo "run: it has not ended within 90 s: end it yourself (kill $pid; kill -KILL $pid"
            echo "     leaves its network changes to its next start) and run again."
            exit 1
        fi
        echo "     It has ended (its log: ${exe%/*}/log.txt)."
    done < <(zavix_processes)
    return 0
}
end_killed_runs_clients

# --- a client runs already -----------------------------------------------------------
# Its single-instance lock is one per user (a System V semaphore found by a key made of the
# program's name and the user, with no file anywhere): a client of this user, of any program
# folder and whatever its temporary folder, that shares this IPC namespace (the machine's, unless
# one was made for it) is the one that runs, and a new copy only hands over to it.
running_client() {
    local proc candidates=()
    while IFS= read -r proc; do
        candidates+=("${proc#/proc/}")
    done < <(zavix_processes)
    ((${#candidates[@]})) || return 1
    # The one that runs longest: a copy that is just handing over is newer.
    ps -o pid= --sort=start_time -p "$(IFS=,; echo "${candidates[*]}")" | head -n 1 | tr -d ' '
}

if pid="$(running_client)"; then
    exe="$(readlink "/proc/$pid/exe" 2>/dev/null)"
    exe="${exe% (deleted)}"
    environment="$(tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null || true)"
    display="$(sed -n 's/^DISPLAY=//p' <<<"$environment")"
    auth="$(sed -n 's/^XAUTHORITY=//p' <<<"$environment")"
    where="${display:+on display $display}"
    echo "run: zavix runs already (pid $pid, ${where:-on no X display}), from ${exe%/*}."
    echo "     One client runs per user, whichever program folder it was started from. Started"
    echo "     nothing: no service, no X server."
    # A second copy, as a second start by the user: it finds the lock taken, asks the running
    # copy over its channel to show its window, and ends. On the running copy's display, from
    # its network namespace (an X server's abstract socket is seen per network namespace:
    # from there the display is reached as the running copy reaches it, and so is the
    # channel's name that needs no file, should its socket file be gone); with no display, on
    # none.
    # The new copy waits for the running one's answer (a copy that has just started opens its
    # channel a moment after its window shows) and says who answered, or why it could not ask.
    in_its_network=(nsenter --net="/proc/$pid/ns/net")
    platform=(env DISPLAY="$display" XAUTHORITY="$auth")
    [ -n "$display" ] || platform=(env -u DISPLAY QT_QPA_PLATFORM=offscreen)
    console="$("${platform[@]}" timeout 120 "${in_its_network[@]}" "$folder/zavix" "$@" 2>&1)" \
        && copy=0 || copy=$?
    by="$(answered_by <(printf '%s\n' "$console"))"
    if [ "$copy" != 0 ] || [ -z "$by" ]; then
        because="$(not_run_because <(printf '%s\n' "$console"))"
        echo "     A new copy did not hand over to it (exit status $copy)${because:+: $because}"
        echo "     End it to start afresh."
        exit 1
    fi
    shown=""
    for _ in $(seq 50); do
        if [ -z "$display" ] || DISPLAY="$display" XAUTHORITY="$auth" "${in_its_network[@]}" \
            xdotool search --onlyvisible --pid "$pid" >/dev/null 2>&1; then
            shown=1
            break
        fi
        sleep 0.1
    done
    echo "     A new copy handed over to it, which answered ($by);"
    if [ -n "$display" ] && [ -n "$shown" ]; then
        echo "     its window shows on display $display."
    elif [ -n "$display" ]; then
        echo "     no window of it shows on display $display."
    else
        echo "     it runs on no X display, where no window of it can show."
    fi
    exit 0
fi

# --- the display -------------------------------------------------------------------
if [ -z "${DISPLAY:-}" ]; then
    # The rest of this script again, on a private virtual X server that ends with it.
    exec env ZAVIX_RUN_BUILT=1 ZAVIX_BUILD_DIR="$build" ZAVIX_RUN_OWN_DISPLAY=1 bash "$root/scripts/xserver.sh" \
        bash "${BASH_SOURCE[0]}" "${modeArg[@]}" "$@"
fi
if [ -n "${ZAVIX_RUN_OWN_DISPLAY:-}" ]; then
    # Its own server asks for no cookie.
    unset ZAVIX_RUN_OWN_DISPLAY XAUTHORITY
    # The graphical effects draw with Mesa's software OpenGL only.
    export LIBGL_ALWAYS_SOFTWARE=1
    echo "run: no display; zavix runs on the virtual X server $DISPLAY. A screenshot:"
    echo "       DISPLAY=$DISPLAY import -window root zavix.png    (or: xwd -root -display $DISPLAY)"
fi

echo "run: program folder $folder (settings, log.txt, stand-in state winsim/)"

# --- the service -------------------------------------------------------------------
if [ "$mode" = local ]; then
    echo "run: starting the local service and zavix inside it"
    # Handed a signal on as the client is (see client_start): the service script hands it on to
    # this script's copy inside, which ends the client, and removes the service only then.
    client_start env ZAVIX_RUN_SESSION=1 ZAVIX_RUN_BUILT=1 ZAVIX_BUILD_DIR="$build" \
        bash "$root/scripts/local-service.sh" bash "${BASH_SOURCE[0]}" "$@"
    client_wait unwatched
    exit "${handon_signal:-$client_status}"
fi

command -v slirp4netns >/dev/null || {
    echo "run: --real-service needs slirp4netns (bash scripts/setup.sh installs it)" >&2
    exit 1
}
fixture_begin run
slirp_pid=""
trap 'fixture_cleanup; [ -n "$slirp_pid" ] && kill "$slirp_pid" 2>/dev/null' EXIT
ns="${FIXTURE_TAG}r"
ns_add "$ns"
# User-space network for the namespace only: its own addresses (10.0.2.0/24),
# its own resolver (10.0.2.3), no way to this machine's loopback services. It ends once no one
# holds its exit pipe open for writing: this script and the client (which inherits it), so that
# the namespace keeps its way out until the client has ended, also when this script is killed.
mkfifo "$FIXTURE_WORK/slirp-exit" "$FIXTURE_WORK/slirp-ready"
exec {slirp_open}<>"$FIXTURE_WORK/slirp-exit"
exec {slirp_exit}<"$FIXTURE_WORK/slirp-exit" {slirp_keep}>"$FIXTURE_WORK/slirp-exit"
exec {slirp_open}>&- {slirp_ready}<>"$FIXTURE_WORK/slirp-ready"
slirp4netns --configure --mtu=65520 --disable-host-loopback --netns-type=path \
    --exit-fd="$slirp_exit" --ready-fd="$slirp_ready" "/run/netns/$ns" tap0 \
    >"$FIXTURE_WORK/slirp4netns.log" 2>&1 {slirp_keep}>&- &
slirp_pid=$!
exec {slirp_exit}<&-
# It writes to the ready pipe once the namespace's network is configured.
if ! read -r -n 1 -t 30 -u "$slirp_ready" _; then
    cat "$FIXTURE_WORK/slirp4netns.log" >&2
    echo "run: slirp4netns did not configure the namespace's network" >&2
    exit 1
fi
exec {slirp_ready}<&-
echo "nameserver 10.0.2.3" >"$FIXTURE_WORK/resolv.conf"
in_namespace=(ip netns exec "$ns" sh -c 'mount --bind "$0" /etc/resolv.conf && exec "$@"'
    "$FIXTURE_WORK/resolv.conf")
echo "run: the service's real hosts, from network namespace $ns"
# Said once here, before the window says it as an error: the hosts the client fetches its
# documents from, each asked for a connection to its HTTPS port, all within a few seconds.
mapfile -t hosts < <(sed -n \
    's/^inline const QString \(api\|mirrorStorage\|secondStorage\) = QStringLiteral("\(.*\)");$/\2/p' \
    "$root/core/constants.h")
if ! "${in_namespace[@]}" timeout 10 bash -c \
    'for host; do (exec 3<>"/dev/tcp/$host/443") 2>/dev/null && exit 0; done; exit 1' \
    hosts "${hosts[@]}"; then
    echo "run: the service's hosts (${hosts[0]} and the others) cannot be reached from here."
fi
client_start "${in_namespace[@]}" "$folder/zavix" "$@" >"$folder/console.txt" 2>&1
{
    echo "run: zavix runs (pid $client)."
    echo "       Its console output goes to $folder/console.txt."
    say_how_to_end
} || true
client_wait
if [ -n "$handon_signal" ]; then
    say_ended "as asked."
else
    say_ended "by itself: $(why_ended "$folder/console.txt")."
fi
exit "${handon_signal:-$client_status}"
