#!/bin/sh
# Runs a command on a private X display (Xvfb) that has a system tray host (trayer), so that a
# tray icon is really shown. Exits 77 (reported as skipped) when Xvfb or trayer is missing.
#
#     with-tray-host.sh <program> [arguments...]
set -u
if ! command -v Xvfb >/dev/null 2>&1 || ! command -v trayer >/dev/null 2>&1; then
    echo "with-tray-host.sh: Xvfb or trayer is not installed; skipped"
    exit 77
fi
work="$(mktemp -d)"
xvfb=""
host=""
cleanup() {
    [ -n "$host" ] && kill "$host" 2>/dev/null
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

# Xvfb picks a free display itself and writes its number once it accepts clients.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
i=0
while [ ! -s "$work/display" ]; do
    i=$((i + 1))
    if [ $i -gt 100 ] || ! kill -0 "$xvfb" 2>/dev/null; then
        echo "with-tray-host.sh: Xvfb did not start"; cat "$work/xvfb.log"; exit 1
    fi
    sleep 0.1
done
DISPLAY=":$(cat "$work/display")"
export DISPLAY

trayer --edge top --align right --widthtype request --height 32 --SetDockType true \
    >"$work/trayer.log" 2>&1 &
host=$!

# The tray of the X11 embedding protocol: no session bus, so no notifier-item tray instead.
unset DBUS_SESSION_BUS_ADDRESS
QT_QPA_PLATFORM=xcb "$@"
