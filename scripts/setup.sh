#!/usr/bin/env bash
# Installs what building, running and testing need on a Debian machine.
set -euo pipefail
packages=(build-essential cmake ninja-build clang clang-format libjpeg62-turbo-dev libgtest-dev
          libheif-dev libtiff-dev libpng-dev libwebp-dev liblcms2-dev pkg-config
          qt6-base-dev xvfb xauth libtiff-tools appstream desktop-file-utils man-db
          parallel libimage-exiftool-perl lintian)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
fi
