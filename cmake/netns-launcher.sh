#!/bin/sh
# netns-launcher.sh COMMAND [ARG...]
#
# Runs COMMAND in a network namespace of its own. Where none can be made (not
# root, or namespaces not allowed), the test cannot run: it exits with 77,
# which CTest reports as skipped.
if ! unshare -n true 2>/dev/null; then
    echo "SKIPPED: a network namespace of its own needs root" >&2
    exit 77
fi
exec unshare -n "$@"
