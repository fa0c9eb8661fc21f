#!/usr/bin/env bash
# Builds the release programs, makes the Debian package and installs it (with the libraries it
# needs) through apt. The package is left in build/package.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELMORA_TESTS=OFF >/dev/null
cmake --build build/release
cpack --config build/release/CPackConfig.cmake -G DEB -B build/package
deb=$(ls -t "$PWD"/build/package/pelmora_*.deb | head -n 1)
sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y "$deb"
