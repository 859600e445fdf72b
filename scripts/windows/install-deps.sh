#!/usr/bin/env bash
# Installs the Debian packages the Windows cross build and its Wine tests need.
# Quick and silent when everything is already there.
set -euo pipefail

packages=(
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-x86-64-dev
  libz-mingw-w64-dev googletest nlohmann-json3-dev wine wine64 dpkg-dev
  xvfb xauth xdotool fonts-wqy-microhei cmake ninja-build nsis
)

exec "$(dirname "$0")/../install-deps.sh" "${packages[@]}"
