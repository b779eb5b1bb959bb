#!/usr/bin/env bash
# Captures every page and selector of both colour sets of the standard skin
# and the light skin on a private X server (scripts/xserver.sh) into build/screenshots/, then checks the
# pixels that matter (window corner, selected footer button, connect ring).
#
#   bash scripts/screenshots.sh [--program PATH] [--out DIR] [-- ARGS...]
#
# PATH is a program that shows the QML main window (title "ZAVIX") and
# understands --skin N (1 standard, 2 its light colours, 3 the light skin),
# --page N (0 Connect, 1 Preferences, 2 Advanced, 3 News, 4 Help, 5 Account)
# and --selector NAME (location, proxy, dns, protocol, port; lightlocation for
# the light skin's location screen); ARGS after "--" are passed on. The
# default is the UI harness of the build, ZAVIX_SCREENSHOT_PROGRAM overrides
# it. Needs Xvfb, xdotool, imagemagick and Mesa's software OpenGL (the
# graphical effects do not draw with Qt's software renderer).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
program="${ZAVIX_SCREENSHOT_PROGRAM:-$root/build/tests/zavix-ui-harness}"
out="$root/build/screenshots"
extra=()
while (($#)); do
  case "$1" in
    --program) program="$2"; shift 2 ;;
    --out) out="$2"; shift 2 ;;
    --) shift; extra=("$@"); break ;;
    *) echo "screenshots: unknown argument $1" >&2; exit 2 ;;
  esac
done
if [ ! -x "$program" ]; then
  echo "screenshots: no program at $program (see --program)" >&2
  exit 2
fi
mkdir -p "$out"

if [ -z "${ZAVIX_SCREENSHOTS_IN_XVFB:-}" ]; then
  export ZAVIX_SCREENSHOTS_IN_XVFB=1
  exec bash "$root/scripts/xserver.sh" bash "$0" --program "$program" --out "$out" -- "${extra[@]}"
fi
export LIBGL_ALWAYS_SOFTWARE=1
unset QT_QUICK_BACKEND QT_QPA_PLATFORM

shots=(
  "standart-connect|--skin 1 --page 0"
  "standart-preferences|--skin 1 --page 1"
  "standart-advanced|--skin 1 --page 2"
  "standart-news|--skin 1 --page 3"
  "standart-help|--skin 1 --page 4"
  "standart-locations|--skin 1 --page 0 --selector location"
  "standart-protocols|--skin 1 --page 0 --selector protocol"
  "standart-ports|--skin 1 --page 0 --selector port"
  "standart-proxies|--skin 1 --page 2 --selector proxy"
  "standart-dns|--skin 1 --page 2 --selector dns"
  "standart_light-connect|--skin 2 --page 0"
  "standart_light-preferences|--skin 2 --page 1"
  "standart_light-advanced|--skin 2 --page 2"
  "standart_light-news|--skin 2 --page 3"
  "standart_light-help|--skin 2 --page 4"
  "standart_light-locations|--skin 2 --page 0 --selector location"
  "standart_light-protocols|--skin 2 --page 0 --selector protocol"
  "standart_light-ports|--skin 2 --page 0 --selector port"
  "standart_light-proxies|--skin 2 --page 2 --selector proxy"
  "standart_light-dns|--skin 2 --page 2 --selector dns"
  "light-connect|--skin 3 --page 0"
  "light-preferences|--skin 3 --page 1"
  "light-advanced|--skin 3 --page 2"
  "light-news|--skin 3 --page 3"
  "light-help|--skin 3 --page 4"
  "light-account|--skin 3 --page 5"
  "light-location|--skin 3 --page 0 --selector lightlocation"
)

# capture NAME ARGS...: runs the program, waits for its window to settle and
# grabs it.
capture() {
  local name="$1"; shift
  "$program" "$@" "${extra[@]}" >"$out/$name.log" 2>&1 &
  local pid=$!
  local wid="" i
  # The UI harness prints ZAVIX_READY once the page and selector asked for have settled;
  # another program gets 1.5 s after its window shows (transitions last up to 700 ms).
  for ((i = 0; i < 200; ++i)); do
    if grep -q '^ZAVIX_READY' "$out/$name.log" 2>/dev/null; then break; fi
    if ! kill -0 "$pid" 2>/dev/null; then break; fi
    sleep 0.1
  done
  wid="$(bash "$root/scripts/xwindow.sh" '^ZAVIX$' 20)" || wid=""
  if [ -z "$wid" ]; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    echo "screenshots: $name: no window" >&2
    return 1
  fi
  grep -q '^ZAVIX_READY' "$out/$name.log" || sleep 1.5
  import -window "$wid" "$out/$name.png"
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

# pixel FILE X Y: "#rrggbb" of one pixel (via a PPM copy).
pixel() {
  convert "$1" ppm:- | python3 -c '
import sys
data = sys.stdin.buffer.read()
fields, pos = [], 0
while len(fields) < 4:
    while data[pos:pos + 1].isspace():
        pos += 1
    if data[pos:pos + 1] == b"#":
        pos = data.index(b"\n", pos)
        continue
    end = pos
    while not data[end:end + 1].isspace():
        end += 1
    fields.append(data[pos:end])
    pos = end
pos += 1
width = int(fields[1])
x, y = int(sys.argv[1]), int(sys.argv[2])
r, g, b = data[pos + 3 * (y * width + x): pos + 3 * (y * width + x) + 3]
print("#%02x%02x%02x" % (r, g, b))
' "$2" "$3"
}

# near "#rrggbb" "#rrggbb": true when every channel is within 4.
near() {
  python3 -c '
import sys
a, b = (bytes.fromhex(v[1:]) for v in sys.argv[1:3])
sys.exit(0 if all(abs(x - y) <= 4 for x, y in zip(a, b)) else 1)
' "$1" "$2"
}

# find_in_column FILE X Y0 Y1 COLOUR: true when a pixel of the column has it.
find_in_column() {
  local y
  for ((y = $3; y < $4; y += 1)); do
    if near "$(pixel "$1" "$2" "$y")" "$5"; then return 0; fi
  done
  return 1
}

failed=0
check() {
  if "${@:2}"; then echo "  ok: $1"; else echo "  FAILED: $1"; failed=1; fi
}

for shot in "${shots[@]}"; do
  name="${shot%%|*}"
  read -r -a args <<<"${shot#*|}"
  if capture "$name" "${args[@]}"; then echo "screenshots: $out/$name.png"; else failed=1; fi
done

# The pixels that tell the skins apart; coordinates scale with the window.
for variant in standart:#0c101a standart_light:#f1f4f7; do
  name="${variant%%:*}-connect"; corner="${variant#*:}"
  file="$out/$name.png"
  [ -f "$file" ] || continue
  read -r width height < <(identify -format '%w %h\n' "$file" 2>/dev/null || python3 -c '
import struct, sys
with open(sys.argv[1], "rb") as f:
    f.read(16)
    print(*struct.unpack(">II", f.read(8)))' "$file")
  echo "screenshots: checking $name (${width}x${height})"
  check "window corner is $corner" near "$(pixel "$file" 5 5)" "$corner"
  check "selected footer button (CONNECT) is #1869dc" near "$(pixel "$file" 6 $((height - 6)))" "#1869dc"
  check "disconnected ring is #d4145a" find_in_column "$file" $((width / 2)) $((height / 10)) $((height / 2)) "#d4145a"
done
exit "$failed"
