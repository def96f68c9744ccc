#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build and test the project.
# Run as root; does nothing when everything is already there.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang pkg-config python3
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev libgl1-mesa-dev fonts-dejavu-core fonts-dejavu-extra
  libusb-1.0-0-dev
  dfu-util umockdev libumockdev-dev
  xvfb xauth openbox x11-utils
  zlib1g-dev libssl-dev libclang-rt-14-dev
  dpkg-dev lintian desktop-file-utils appstream binutils udev x11-utils man-db
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
