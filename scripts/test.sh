#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test through CTest.
# Extra arguments go to ctest (for example: -L core, -R tst_json).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${ZAVIX_BUILD_DIR:-$root/build}"

bash "$root/scripts/build.sh"
cd "$build"
exec ctest --output-on-failure -j"$(nproc)" "$@"
