#!/usr/bin/env bash
# Installs the Debian packages the project needs. Quiet and quick when all of
# them are already there. Sourced or run by scripts/run.sh and scripts/test.sh.
set -euo pipefail

PACKAGES=(
  cmake g++ make pkg-config python3 openssl curl
  qtbase5-dev qtbase5-private-dev qtdeclarative5-dev qtdeclarative5-dev-tools
  qtquickcontrols2-5-dev libqt5svg5-dev zlib1g-dev
  qml-module-qtquick2 qml-module-qtquick-window2 qml-module-qtquick-layouts
  qml-module-qtquick-controls qml-module-qtquick-controls2
  qml-module-qtquick-templates2 qml-module-qtquick-dialogs
  qml-module-qtgraphicaleffects qml-module-qttest
  libbenchmark-dev
  xvfb xauth x11-utils trayer libxcb1-dev
  fonts-roboto-unhinted imagemagick xdotool libgl1-mesa-dri
  openvpn v2ray iputils-ping iproute2 util-linux nftables slirp4netns
  g++-mingw-w64-x86-64 wine64
  clang-format-14
)

# The build fetches the Montserrat fonts with npm; a Node.js from elsewhere
# brings its own npm, Debian's comes as a package.
if ! command -v npm >/dev/null; then
  PACKAGES+=(npm)
fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq "${missing[@]}" >/dev/null
fi
