#!/usr/bin/env bash
# Builds the program and starts it from its build folder (the host finds its
# plug-in in the current folder). Without NORVANE_SIMULATE set, one virtual
# printer is attached, so the program can be tried without hardware.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)" --target Tessaly Velmora velmora-cli velmora_support_files
cd build/bin
export NORVANE_SIMULATE="${NORVANE_SIMULATE-pid=0x0204,bcd=2,iface=NORVANE DFU v10}"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  # A machine without a desktop still gets the real window, on a virtual
  # screen; build/bin/velmora-screenshots shows what it looks like.
  echo "No display (DISPLAY is unset): starting Tessaly on a virtual X screen (xvfb-run)." >&2
  exec xvfb-run -a ./Tessaly
fi
exec ./Tessaly
