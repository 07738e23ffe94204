#!/usr/bin/env bash
# Installs the Debian 12 packages that building, testing and the demos need.
set -euo pipefail
packages=(
  cmake g++ make pkg-config
  libcoin-dev libosmesa6-dev libgl-dev
  libgtest-dev libbenchmark-dev
  libstb-dev libcli11-dev libgdal-dev libsoqt520-dev libtbb-dev
  xvfb xauth x11-apps imagemagick xdotool
  inventor-clients
  clang libclang-rt-14-dev
  python3 python3-matplotlib
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# node and npm check the LAZ files against an independent decoder. A machine whose Node.js
# came with its own npm (a nodejs package that conflicts with Debian's npm) keeps it.
if ! command -v node > /dev/null || ! command -v npm > /dev/null; then
  missing+=(nodejs npm)
fi
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
