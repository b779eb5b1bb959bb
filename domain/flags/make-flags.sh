#!/usr/bin/env bash
# Regenerates the flag images under domain/flags from Debian's public-domain
# iso-flags-svg set (package iso-flags-svg) and draws the few non-country
# images ourselves. Needs librsvg2-bin (rsvg-convert) and imagemagick; the
# build itself only uses the committed PNGs.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
src=/usr/share/iso-flags-svg/country-4x3
w=48
h=36

rm -f "$here"/*.png
for svg in "$src"/[a-z][a-z].svg; do
    code="$(basename "$svg" .svg)"
    rsvg-convert -w "$w" -h "$h" "$svg" -o "$here/$code.png"
done
# The catalogue writes the United Kingdom as "uk", not ISO's "gb".
cp "$here/gb.png" "$here/uk.png"

# Proxy locations carry the first code "cloudflare": a neutral image of a
# white cloud on a sky-blue field, drawn here.
convert -size ${w}x${h} xc:'#4a90d9' -fill white -stroke none \
    -draw "circle 17,21 17,13" -draw "circle 28,17 28,7" -draw "circle 35,23 35,17" \
    -draw "roundrectangle 9,21 41,29 4,4" \
    -strip "$here/cloudflare.png"


# Resource file listing every image under :/Images/flags/.
{
    echo '<!DOCTYPE RCC><RCC version="1.0">'
    echo '<qresource prefix="/Images/flags">'
    for png in "$here"/*.png; do
        echo "    <file>$(basename "$png")</file>"
    done
    echo '</qresource>'
    echo '</RCC>'
} > "$here/flags.qrc"
