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
# Runs the test tst_crashrecovery inside the local service (scripts/local-service.sh); builds
# it first when needed. Needs root.
#
# Prints "N of N restored, 0 left over" in all and per moment, and the times taken; exits
# 1 when a round failed (the test's output says why).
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

if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" -j3 --target tst_crashrecovery >/dev/null

output="$(mktemp)"
trap 'rm -f "$output"' EXIT
status=0
# The environment CTest gives the test; a minute per round at most (the ends asked for are one
# function: every row of it repeats a ninth of N, the share of each of the nine moments of
# the kill; the take-over row runs two copies a round).
per_moment=$(((rounds + 8) / 9))
function_rounds=$((rounds > per_moment * 11 ? rounds : per_moment * 11))
env ZAVIX_CRASH_ROUNDS="$rounds" ZAVIX_BIN_DIR="$build/bin" ZAVIX_SOURCE_DIR="$root" \
    QT_QPA_PLATFORM=offscreen QTEST_FUNCTION_TIMEOUT=$((function_rounds * 60000)) \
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

python3 - "$output" "$status" "$left" <<'EOF'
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
