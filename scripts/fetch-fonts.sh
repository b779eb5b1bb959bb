#!/usr/bin/env bash
# Puts the Montserrat faces the QML user interface loads into DEST (the build
# calls it with build/third_party/montserrat): five TTF files of the npm
# package @expo-google-fonts/montserrat (SIL Open Font License 1.1, its
# LICENSE_FONT is copied beside them). Does nothing when they are there.
set -euo pipefail
dest="${1:?usage: fetch-fonts.sh DEST}"
package="@expo-google-fonts/montserrat@0.4.2"
tarball_sha256="27dfd624c74ba3240597a643d580ea8fe043eda17aceeee50364e08d542cd78e"
faces=(100Thin 300Light 400Regular 600SemiBold 700Bold)

missing=0
for f in "${faces[@]}"; do
  [ -s "$dest/Montserrat_$f.ttf" ] || missing=1
done
if [ "$missing" = 0 ] && [ -s "$dest/LICENSE_FONT" ]; then
  exit 0
fi

if ! command -v npm >/dev/null; then
  echo "fetch-fonts: npm is missing (run scripts/setup.sh)" >&2
  exit 1
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
(cd "$work" && npm pack --silent "$package" >/dev/null)
tarball="$(ls "$work"/*.tgz)"
if [ "$(sha256sum "$tarball" | cut -d' ' -f1)" != "$tarball_sha256" ]; then
  echo "fetch-fonts: $package does not have the expected checksum" >&2
  exit 1
fi
members=(package/LICENSE_FONT)
for f in "${faces[@]}"; do
  members+=("package/$f/Montserrat_$f.ttf")
done
tar -xzf "$tarball" -C "$work" "${members[@]}"
mkdir -p "$dest"
cp "$work/package/LICENSE_FONT" "$dest/"
for f in "${faces[@]}"; do
  cp "$work/package/$f/Montserrat_$f.ttf" "$dest/"
done
echo "fetch-fonts: Montserrat from $package in $dest"
