#!/usr/bin/env bash
# Installs what building, running and testing need on a Debian machine.
set -euo pipefail
"$(dirname "$0")/install_packages.sh" \
  build-essential cmake ninja-build clang clang-format libjpeg62-turbo-dev libgtest-dev \
  libheif-dev libtiff-dev libpng-dev libwebp-dev liblcms2-dev pkg-config \
  qt6-base-dev xvfb xauth libtiff-tools appstream desktop-file-utils man-db \
  parallel libimage-exiftool-perl lintian
