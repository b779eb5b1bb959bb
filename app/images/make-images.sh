#!/usr/bin/env bash
# Regenerates the skin images in this folder. The icons are paths of the
# Material Design Icons (npm @mdi/svg, Apache License 2.0, see LICENSE.mdi);
# the logos, buttons and backgrounds are drawn here. Needs npm, librsvg2-bin
# (rsvg-convert) and fontconfig; the build itself only compiles the
# committed files into resources.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

(cd "$work" && npm pack --silent @mdi/svg@7.4.47 >/dev/null && tar -xzf mdi-svg-7.4.47.tgz)
mdi="$work/package/svg"
cp "$work/package/LICENSE" "$here/LICENSE.mdi"

# The logo text is set in Montserrat Bold, made known to fontconfig here only.
bash "$root/scripts/fetch-fonts.sh" "$work/fonts" >/dev/null
cat >"$work/fonts.conf" <<CONF
<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig>
  <include ignore_missing="yes">/etc/fonts/fonts.conf</include>
  <dir>$work/fonts</dir>
  <cachedir>$work/cache</cachedir>
</fontconfig>
CONF
export FONTCONFIG_FILE="$work/fonts.conf"

path_of() { sed -n 's/.* d="\([^"]*\)".*/\1/p' "$mdi/$1.svg"; }

# icon MDI_NAME COLOUR OUT.svg: one icon path in one colour.
icon() {
  printf '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="%s" d="%s"/></svg>\n' \
    "$2" "$(path_of "$1")" >"$3"
}

# render IN.svg WIDTH HEIGHT OUT.png
render() { rsvg-convert -w "$2" -h "$3" "$1" -o "$4"; }

# icon_png MDI_NAME COLOUR SIZE OUT.png
icon_png() {
  icon "$1" "$2" "$work/icon.svg"
  render "$work/icon.svg" "$3" "$3" "$4"
}

# disc_png MDI_NAME FILL ICON_COLOUR SIZE OUT.png [RING]: an icon on a disc.
disc_png() {
  local ring="${6:-none}"
  cat >"$work/disc.svg" <<SVG
<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 100 100">
  <circle cx="50" cy="50" r="47" fill="$2" stroke="$ring" stroke-width="3"/>
  <g transform="translate(26 26) scale(2)"><path fill="$3" d="$(path_of "$1")"/></g>
</svg>
SVG
  render "$work/disc.svg" "$4" "$4" "$5"
}

mark() {
  cat <<SVG
  <defs><linearGradient id="m" x1="0" y1="0" x2="1" y2="1">
    <stop offset="0" stop-color="#269DE2"/><stop offset="1" stop-color="#1869DC"/></linearGradient></defs>
  <rect x="$1" y="$2" width="64" height="64" rx="16" fill="url(#m)"/>
  <path transform="translate($1 $2)" d="M19 20 H45 L20 44 H45" fill="none" stroke="white" stroke-width="7"
        stroke-linecap="round" stroke-linejoin="round"/>
SVG
}

# logo TEXT_COLOUR OUT.png: the mark and the word ZAVIX.
logo() {
  cat >"$work/logo.svg" <<SVG
<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 330 84" width="330" height="84">
$(mark 6 10)
  <text x="88" y="63" font-family="Montserrat" font-weight="700" font-size="50" letter-spacing="5"
        fill="$1">ZAVIX</text>
</svg>
SVG
  render "$work/logo.svg" 660 168 "$2"
}

# The standard skin's two colour sets, then the light skin.
for set in dark light; do
  if [ "$set" = dark ]; then
    out="$here/standart_skin"; text="#FFFFFF"; arrow="#C2C5CD"; star="#8A93A3"; dropdown="#C2C5CD"
  else
    out="$here/standart_skin/light"; text="#34404B"; arrow="#5C6B78"; star="#5C6B78"; dropdown="#34404B"
  fi
  mkdir -p "$out"
  # The footer icons in the text colour, and white on the selected button:
  # coloured here rather than tinted at run time, which costs a shader pass
  # each in the first frame.
  for footer in power:power user:account-cog-outline gear:cog-outline \
      news:newspaper-variant-outline question:help-circle-outline; do
    icon "${footer##*:}" "$text" "$out/${footer%%:*}.svg"
    icon "${footer##*:}" "#FFFFFF" "$out/${footer%%:*}_selected.svg"
  done
  icon chevron-down "$arrow" "$out/arrow_down.svg"
  # On the connect button's blue disc.
  icon power "#FFFFFF" "$out/power2.svg"
  # Shown in their own colours.
  icon star-outline "$star" "$out/star_2.svg"
  icon star "#F5B800" "$out/star_2_selected.svg"
  icon chevron-right "$arrow" "$out/keyboard-right-arrow-button.svg"
  icon arrow-left "$arrow" "$out/arrow_back.svg"
  icon refresh "$arrow" "$out/refresh.svg"
  icon_png chevron-down "$dropdown" 28 "$out/combobox_dropdown.png"
  logo "$text" "$out/zavix-logo.png"
done

out="$here/light_skin"
dark="#34404B"; accent="#239BB9"; pressed="#1B7A93"
mkdir -p "$out"
icon star-outline "#5C6B78" "$out/star_2.svg"
icon star "#F5B800" "$out/star_2_selected.svg"
icon chevron-right "#5C6B78" "$out/keyboard-right-arrow-button.svg"
icon arrow-left "#5C6B78" "$out/arrow_back.svg"
icon refresh "#5C6B78" "$out/refresh.svg"
icon_png chevron-down "$dark" 28 "$out/combobox_dropdown.png"
logo "$dark" "$out/zavix-logo.png"
logo "$dark" "$out/logo.png"
cat >"$work/header_logo.svg" <<SVG
<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 76 76">
$(mark 6 6)
</svg>
SVG
render "$work/header_logo.svg" 64 64 "$out/header_logo.png"
icon_png window-minimize "$dark" 64 "$out/header_minimize.png"
icon_png window-maximize "$dark" 64 "$out/header_maximize.png"
icon_png window-close "$dark" 64 "$out/header_close.png"
for page in user:account advanced:tune preference:cog help:help news:newspaper-variant; do
  name="${page%%:*}"; glyph="${page##*:}"
  disc_png "$glyph" "$accent" "#FFFFFF" 112 "$out/page_$name.png"
  disc_png "$glyph" "$pressed" "#FFFFFF" 112 "$out/page_${name}_click.png"
  disc_png "$glyph" "#FFFFFF" "$accent" 104 "$out/$name.png" "$accent"
done
disc_png map-marker "#FFFFFF" "$accent" 104 "$out/location.png" "$accent"
disc_png arrow-left "#FFFFFF" "#96A9BA" 80 "$out/back.png" "#96A9BA"
disc_png arrow-left "#E6EEF3" "$dark" 80 "$out/back_click.png" "#96A9BA"
cat >"$work/connect.svg" <<SVG
<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 200 200">
  <defs><linearGradient id="c" x1="0" y1="0" x2="0" y2="1">
    <stop offset="0" stop-color="#2FB0D4"/><stop offset="1" stop-color="#1869DC"/></linearGradient></defs>
  <circle cx="100" cy="100" r="96" fill="#FFFFFF" stroke="#D8DFE5" stroke-width="4"/>
  <circle cx="100" cy="100" r="80" fill="url(#c)"/>
  <g transform="translate(64 56) scale(3)"><path fill="#FFFFFF" d="$(path_of power)"/></g>
</svg>
SVG
render "$work/connect.svg" 300 300 "$out/connect.png"
cat >"$work/earth.svg" <<SVG
<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 450 690">
  <defs>
    <linearGradient id="sky" x1="0" y1="0" x2="0" y2="1">
      <stop offset="0" stop-color="#F7FAFC"/><stop offset="1" stop-color="#E3EBF1"/></linearGradient>
    <linearGradient id="land" x1="0" y1="0" x2="0" y2="1">
      <stop offset="0" stop-color="#D3E6F0"/><stop offset="1" stop-color="#B9D4E3"/></linearGradient>
  </defs>
  <rect width="450" height="690" fill="url(#sky)"/>
  <circle cx="225" cy="1380" r="760" fill="url(#land)"/>
  <circle cx="225" cy="1380" r="760" fill="none" stroke="#FFFFFF" stroke-width="2" opacity="0.9"/>
  <circle cx="225" cy="1380" r="790" fill="none" stroke="#239BB9" stroke-width="1" opacity="0.12"/>
  <circle cx="225" cy="1380" r="830" fill="none" stroke="#239BB9" stroke-width="1" opacity="0.07"/>
</svg>
SVG
render "$work/earth.svg" 900 1380 "$out/earth.png"

# The resource list, one entry per image.
{
  echo '<!DOCTYPE RCC><RCC version="1.0">'
  echo '<qresource prefix="/">'
  (cd "$here" && find standart_skin light_skin -type f \( -name '*.png' -o -name '*.svg' \) | LC_ALL=C sort |
    sed 's|.*|    <file>&</file>|')
  echo '</qresource>'
  echo '</RCC>'
} >"$here/images.qrc"
echo "make-images: done"
