#!/usr/bin/env bash
# Installs what is missing, checks the formatting, builds with warnings as
# errors, and runs every test through CTest.
# Extra arguments go to ctest (for example: -L core, -R tst_json).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${ZAVIX_BUILD_DIR:-$root/build}"

bash "$root/scripts/setup.sh"

# Every C++ file as clang-format (.clang-format at the root) would write it. One version by
# name, Debian 12's: another version formats the same style differently.
cd "$root"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  list_sources() { git ls-files -z --cached --others --exclude-standard -- '*.cpp' '*.h'; }
else
  list_sources() { find . -path './build*' -prune -o \( -name '*.cpp' -o -name '*.h' \) -print0; }
fi
report="$(list_sources | xargs -0 -r -n 40 -P 4 clang-format-14 --dry-run 2>&1 >/dev/null)" || {
  echo "test: clang-format-14 failed:" >&2
  echo "$report" >&2
  exit 1
}
unformatted="$(sed -n 's/^\(.*\):[0-9]*:[0-9]*: \(warning\|error\): code should be clang-formatted.*/\1/p' \
  <<<"$report" | sort -u)"
if [ -n "$unformatted" ]; then
  echo "test: clang-format-14 would change these files (clang-format-14 -i FILE...):" >&2
  sed 's/^/  /' <<<"$unformatted" >&2
  exit 1
fi

# A compiler warning fails the build. The setting stays in the build folder's
# cache, so a later scripts/build.sh there keeps it (-DZAVIX_WERROR=OFF ends it).
werror=(-DZAVIX_WERROR=ON)
if grep -qx 'ZAVIX_WERROR:BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null; then
  werror=()
fi
bash "$root/scripts/build.sh" "${werror[@]}"
cd "$build"
exec ctest --output-on-failure -j"$(nproc)" "$@"
