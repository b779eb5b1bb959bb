#!/bin/sh
# Runs a command on a private X display (scripts/xserver.sh: Xvfb, 1280x1024 at 96 dpi) with
# Mesa's software OpenGL, as users see the QML user interface: Qt's own software renderer would
# not draw the graphical effects. With --tray-host a system tray host (trayer) runs on the
# display too. Exits 77 (reported as skipped) when Xvfb (or trayer) is missing.
#
#     with-display.sh [--tray-host] <program> [arguments...]
set -u
tray=""
if [ "${1:-}" = "--tray-host" ]; then
    tray=1
    shift
fi
if [ -n "$tray" ] && ! command -v trayer >/dev/null 2>&1; then
    echo "with-display.sh: trayer is not installed; skipped"
    exit 77
fi
# The tray of the X11 embedding protocol: no session bus, so no notifier-item tray instead.
exec bash "$(dirname "$0")/../../scripts/xserver.sh" sh -c '
    host=""
    if [ -n "$0" ]; then
        trayer --edge top --align right --widthtype request --height 32 --SetDockType true \
            >/dev/null 2>&1 &
        host=$!
    fi
    unset DBUS_SESSION_BUS_ADDRESS QT_QUICK_BACKEND
    status=0
    QT_QPA_PLATFORM=xcb LIBGL_ALWAYS_SOFTWARE=1 "$@" || status=$?
    [ -n "$host" ] && kill "$host" 2>/dev/null && wait "$host" 2>/dev/null
    exit "$status"' "$tray" "$@"
