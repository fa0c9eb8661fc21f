#!/usr/bin/env bash
# Builds the release programs and makes the Debian package in build/package; installing it is
# a step of its own, as root, whose command this prints.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
# Debian's hardening flags, as its own packages get them; the build type sets -O and -g.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
hardened() {
  for flag in $(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get "$1"); do
    [[ "$flag" == -g || "$flag" == -O? ]] || printf '%s ' "$flag"
  done
}
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELMORA_TESTS=OFF \
  -DCMAKE_C_FLAGS="$(hardened CFLAGS)" -DCMAKE_CXX_FLAGS="$(hardened CXXFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >/dev/null
cmake --build build/release
rm -f build/package/pelmora_*.deb
cpack --config build/release/CPackConfig.cmake -G DEB -B build/package >/dev/null
deb=$(ls build/package/pelmora_*.deb)
echo "Made $deb. Install it, with the libraries it needs, by:"
echo "  sudo apt install ./$deb"
