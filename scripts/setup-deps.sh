#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the tools need.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config python3
  libfmt-dev libgtest-dev libgmock-dev googletest libbenchmark-dev
  unicode-data libicu-dev
  nlohmann-json3-dev libsimdjson-dev
  clang libclang-rt-14-dev clang-16 libclang-rt-16-dev
  g++-mingw-w64-x86-64-posix wine wine64 xvfb xauth
  zip unzip
  brotli libbrotli-dev libpng-dev libssl-dev
  chromium fonts-noto-color-emoji
  libgtk-3-dev libwebkit2gtk-4.1-dev webkit2gtk-driver dbus dbus-x11 at-spi2-core python3-pyatspi x11-utils
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}"
fi
# Node.js and npm for the page's browser tests and the window tests' WebDriver client: the machine's own when it has them,
# Debian's otherwise.
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq nodejs npm
fi
