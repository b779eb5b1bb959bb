#!/usr/bin/env bash
# Regenerates the tray and window images under app/images (tray.qrc). The drawings are
# this project's own (a shield with a "Z", and a check mark), written below as
# SVG and rendered with rsvg-convert (Debian package librsvg2-bin); the icon
# file zavix.ico is assembled by make-ico.py (Python standard library only).
# The build itself only uses the committed PNG and ICO files.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# shield <fill colour> <letter colour>
shield() {
    cat <<SVG
<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64" viewBox="0 0 64 64">
  <path d="M32 4 L54 12 V30 C54 45 44 55 32 60 C20 55 10 45 10 30 V12 Z" fill="$1"/>
  <polyline points="22,21 42,21 22,43 42,43" fill="none" stroke="$2" stroke-width="6"
            stroke-linecap="round" stroke-linejoin="round"/>
</svg>
SVG
}

check() {
    cat <<SVG
<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64" viewBox="0 0 64 64">
  <circle cx="32" cy="32" r="28" fill="#2e7d32"/>
  <polyline points="18,33 28,43 46,23" fill="none" stroke="#ffffff" stroke-width="7"
            stroke-linecap="round" stroke-linejoin="round"/>
</svg>
SVG
}

shield '#1e88e5' '#ffffff' > "$work/zavix.svg"
shield '#d32f2f' '#ffffff' > "$work/zavix-red.svg"
shield '#000000' '#ffffff' > "$work/vpn-black.svg"
shield '#9e9e9e' '#ffffff' > "$work/vpn-grey.svg"
check > "$work/checked.svg"

for name in zavix-red vpn-black vpn-grey checked; do
    rsvg-convert -w 64 -h 64 "$work/$name.svg" -o "$here/$name.png"
done
for size in 16 32 48 64; do
    rsvg-convert -w $size -h $size "$work/zavix.svg" -o "$work/zavix-$size.png"
done
python3 "$here/make-ico.py" "$here/zavix.ico" "$work"/zavix-16.png "$work"/zavix-32.png \
    "$work"/zavix-48.png "$work"/zavix-64.png
