#!/usr/bin/env bash
# Builds the release programs and starts the desktop application (arguments go to it).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELMORA_TESTS=OFF >/dev/null
cmake --build build/release
if [ -x build/release/pelmora ]; then
  if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    exec xvfb-run -a build/release/pelmora "$@"
  fi
  exec build/release/pelmora "$@"
fi
exec build/release/pelraw "$@"
