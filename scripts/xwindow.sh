#!/usr/bin/env bash
# xwindow.sh TITLE [SECONDS]
#
# Prints the id of a shown window titled TITLE (a regular expression, as xdotool takes it) on
# $DISPLAY as soon as one shows; exits 1 when none showed within SECONDS (20 by default).
#
# One search of xdotool's ends with an X error, and no answer, when any other window goes while
# it looks: a program that starts makes and drops short-lived windows of its own around the
# moment its window shows. Such a look is made again, never taken for "no window".
set -u
title="$1"
deadline=$((SECONDS + ${2:-20}))
while :; do
    window="$(xdotool search --onlyvisible --name "$title" 2>/dev/null | head -n 1)"
    if [ -n "$window" ]; then
        echo "$window"
        exit 0
    fi
    [ "$SECONDS" -lt "$deadline" ] || exit 1
    sleep 0.1
done
