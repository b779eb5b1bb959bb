#!/bin/sh
# Runs a test program from a program folder of the test's own, FOLDER, through a hard link:
# the client finds a running OpenVPN of its own by the path of its program folder, and a test
# that runs tunnels beside other tests must not find theirs (nor they its).
#
#     own-folder.sh FOLDER PROGRAM [arguments...]
set -eu
folder="$1"
program="$2"
shift 2
mkdir -p "$folder"
ln -f "$program" "$folder/"
exec "$folder/$(basename "$program")" "$@"
