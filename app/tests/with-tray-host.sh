#!/bin/sh
# Runs a command on a private X display (Xvfb) that has a system tray host (trayer), so that a
# tray icon is really shown. Exits 77 (reported as skipped) when Xvfb or trayer is missing.
#
#     with-tray-host.sh <program> [arguments...]
exec sh "$(dirname "$0")/with-display.sh" --tray-host "$@"
