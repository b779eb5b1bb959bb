#!/usr/bin/env bash
# Installs what is missing, builds, and starts the client. Without a display it
# runs the client inside a virtual X server (Xvfb).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${ZAVIX_BUILD_DIR:-$root/build}"

bash "$root/scripts/build.sh"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run: no display found, starting zavix under Xvfb (xvfb-run)"
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$build/bin/zavix" "$@"
fi
exec "$build/bin/zavix" "$@"
