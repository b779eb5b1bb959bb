#!/bin/sh
# Runs a command on a private X display (Xvfb, 1280x1024 at 96 dpi) with Mesa's software
# OpenGL, as users see the QML user interface: Qt's own software renderer would not draw the
# graphical effects. With --tray-host a system tray host (trayer) runs on the display too.
# Exits 77 (reported as skipped) when Xvfb (or trayer) is missing.
#
#     with-display.sh [--tray-host] <program> [arguments...]
set -u
tray=""
if [ "${1:-}" = "--tray-host" ]; then
    tray=1
    shift
fi
if ! command -v Xvfb >/dev/null 2>&1; then
    echo "with-display.sh: Xvfb is not installed; skipped"
    exit 77
fi
if [ -n "$tray" ] && ! command -v trayer >/dev/null 2>&1; then
    echo "with-display.sh: trayer is not installed; skipped"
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
Xvfb -displayfd 3 -screen 0 1280x1024x24 -dpi 96 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
i=0
while [ ! -s "$work/display" ]; do
    i=$((i + 1))
    if [ $i -gt 100 ] || ! kill -0 "$xvfb" 2>/dev/null; then
        echo "with-display.sh: Xvfb did not start"; cat "$work/xvfb.log"; exit 1
    fi
    sleep 0.1
done
DISPLAY=":$(cat "$work/display")"
export DISPLAY

if [ -n "$tray" ]; then
    trayer --edge top --align right --widthtype request --height 32 --SetDockType true \
        >"$work/trayer.log" 2>&1 &
    host=$!
fi

# The tray of the X11 embedding protocol: no session bus, so no notifier-item tray instead.
unset DBUS_SESSION_BUS_ADDRESS QT_QUICK_BACKEND
QT_QPA_PLATFORM=xcb LIBGL_ALWAYS_SOFTWARE=1 "$@"
