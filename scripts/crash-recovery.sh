#!/usr/bin/env bash
# crash-recovery.sh [N]
#
# Reliability figures of the restart after a crash, and of an end asked for at a delicate
# moment, against the local service. N rounds (20 by default) of the client connecting by
# itself with the kill switch on (and the DNS and IPv6 protection taking turns), killed
# outright (SIGKILL) at one of nine moments taking turns (once connected, right after it
# started OpenVPN, while Connecting, during a location switch, during a disconnect once
# OpenVPN tells the server it goes, once connected through V2Ray, once connected with the
# next start's kill switch, IPv6 block and DNS changes turned off, while OpenVPN waits for the
# user name, once connected through V2Ray with the OpenVPN the next start takes over dying
# under it), started again and closed. A round counts as restored when the next start took
# the dead copy's tunnel over (or found it ended, or ended it) and is connected, and, once
# closed, left the network exactly as before the connect, no program of either copy running
# (its V2Ray included) and no management password file; in the last moment, the V2Ray taken
# over also ended with the tunnel that dropped, before the close. Then each end asked for (a
# termination signal once connected, while Connecting, at "Connected..." while the protection
# is put in place, at "start attaching...", as OpenVPN gets its address, as the start after a
# kill takes the dead copy's OpenVPN over; a window close agreed to at "Connected...")
# repeats as many rounds as each moment of the kill (N/9, rounded up); such a round counts as
# restored when the client ended with status 0 and left the network exactly as before the
# connect, with no program running and no management password file.
# Then the display going away (its X server ends) repeats the same way, at Connected, while
# Connecting, at "Connected..." and with the close question open: the same end, without the
# window. Then the ends with something in their way: every route deletion hanging (on SIGTERM
# and with the display gone: the end is over within its bounds, says what it could not put back
# and exits with 3, and the next start puts that back), OpenVPN not ending on its exit event
# (its stand-in kills it: status 0), nor at all (the stand-in stopped too: its record kept,
# status 3).
# Runs the test tst_crashrecovery inside the local service (scripts/local-service.sh); builds
# it first when needed. Needs root. Runs in a System V IPC namespace and a temporary folder of
# its own, as the tests do (or refuses to start): the client's single-instance lock and channel
# then meet no other client of this machine, which would take the rounds' starts over.
#
# Prints "N of N restored, 0 left over" in all and per moment, and the times taken; exits
# 1 when a round failed, keeping the test's output and the failing round's files (its log.txt,
# openvpn.log and stand-in state) in a folder whose path it prints.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${ZAVIX_BUILD_DIR:-$root/build}"
rounds="${1:-20}"
case "$rounds" in
'' | *[!0-9]* | 0)
    echo "usage: crash-recovery.sh [rounds]" >&2
    exit 2
    ;;
esac
[ "$(id -u)" -eq 0 ] || {
    echo "crash-recovery: needs root (network namespaces)" >&2
    exit 1
}
if [ -z "${ZAVIX_CRASH_OWN_IPC:-}" ]; then
    if ! unshare --ipc true 2>/dev/null; then
        echo "crash-recovery: cannot make a System V IPC namespace of its own (unshare --ipc);" >&2
        echo "     without one another client of this machine would take the starts over" >&2
        exit 1
    fi
    exec env ZAVIX_CRASH_OWN_IPC=1 unshare --ipc -- bash "${BASH_SOURCE[0]}" "$@"
fi

if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" -j3 --target tst_crashrecovery >/dev/null

# The run's own temporary folder (the client's channel socket, the test's scratch folders), its
# output, and the files of a round that fails; removed when every round restored.
work="$(mktemp -d /tmp/zavix-crash-recovery.XXXXXX)"
mkdir -p "$work/tmp"
export TMPDIR="$work/tmp"
output="$work/output.txt"
keep="$work/failed-round"
status=0
# The environment CTest gives the test; a minute per round at most (the ends asked for are one
# function: every row of it repeats a ninth of N, the share of each of the nine moments of
# the kill; the take-over row and the rows whose route deletions hang run two copies a round).
per_moment=$(((rounds + 8) / 9))
function_rounds=$((rounds > per_moment * 21 ? rounds : per_moment * 21))
env ZAVIX_CRASH_ROUNDS="$rounds" ZAVIX_BIN_DIR="$build/bin" ZAVIX_SOURCE_DIR="$root" \
    ZAVIX_CRASH_KEEP="$keep" QT_QPA_PLATFORM=offscreen \
    QTEST_FUNCTION_TIMEOUT=$((function_rounds * 60000)) \
    bash "$root/scripts/local-service.sh" "$build/tests/tst_crashrecovery" >"$output" 2>&1 ||
    status=$?

# Programs of the test's program folder still running after the end.
folder="$(sed -n 's/.*QINFO  : [^ ]*initTestCase() FOLDER //p' "$output" | head -1)"
left=0
if [ -n "$folder" ]; then
    for proc in /proc/[0-9]*; do
        exe="$(readlink "$proc/exe" 2>/dev/null || true)"
        cwd="$(readlink "$proc/cwd" 2>/dev/null || true)"
        case "$exe $cwd" in
        *"$folder"*) left=$((left + 1)) ;;
        esac
    done
fi

summed=0
python3 - "$output" "$status" "$left" <<'EOF' || summed=$?
import re, statistics, sys
text = open(sys.argv[1], errors="replace").read()
status, left = int(sys.argv[2]), int(sys.argv[3])
# Every moment with the rounds it was to run, in the order of the test: a moment whose rounds
# stopped at a failure has fewer ROUND lines than planned.
plans = {}
signalled = set()
for name, count, asked in re.findall(r"PLAN moment=([\w-]+) rounds=(\d+)( signalled=1)?", text):
    plans[name] = plans.get(name, 0) + int(count)
    if asked:
        signalled.add(name)
rows = {name: [] for name in plans}
for name, line in re.findall(r"ROUND \d+ moment=([\w-]+) ([^\n]*)", text):
    rows.setdefault(name, []).append(dict(re.findall(r"(\w+)=(\d+)", line)))
planned = sum(plans.values())
done = [r for name in rows for r in rows[name]]
restored = sum(1 for r in done if r.get("restored") == "1")
leftover = sum(int(r.get("leftover", 0)) for r in done) + left
print(f"{restored} of {planned} restored, {leftover} left over")
def summary(values):
    return f"median {statistics.median(values):.0f} ms, max {max(values)} ms"
for name, here in rows.items():
    ok = sum(1 for r in here if r.get("restored") == "1")
    left_here = sum(int(r.get("leftover", 0)) for r in here)
    of = plans.get(name, len(here))
    if name in signalled:
        timing = ", end " + summary([int(r["end_ms"]) for r in here]) if here else ""
        print(f"  ended {name}: {ok} of {of} restored, {left_here} left over{timing}")
    else:
        taken = sum(1 for r in here if r.get("takenover") == "1")
        print(f"  killed {name}: {ok} of {of} restored, {left_here} left over, "
              f"taken over in {taken}")
killed = [r for r in done if r.get("signalled") != "1"]
if killed:
    taken = [r for r in killed if r.get("takenover") == "1"]
    ended = [r for r in killed if r.get("takenover") != "1"]
    print(f"dead copy's OpenVPN taken over in {len(taken)} of {len(killed)}, ended in {len(ended)}")
    def line(what, rows, key):
        if rows:
            print(f"{what}: {summary([int(r[key]) for r in rows])}")
    line("next start to connected, OpenVPN taken over", taken, "connected_ms")
    line("next start to connected, new tunnel", ended, "connected_ms")
    line("close to network restored", killed, "restore_ms")
if status != 0 or not planned or restored != planned or leftover:
    print("FAILED:", file=sys.stderr)
    for line in text.splitlines():
        if "FAIL!" in line or "Loc:" in line or "   Actual" in line or "   Expected" in line:
            print(line, file=sys.stderr)
    sys.exit(1)
EOF
if [ "$summed" -ne 0 ]; then
    echo "crash-recovery: the test's output and the failing round's files are kept in $work" >&2
    exit 1
fi
rm -rf "$work"
