#!/usr/bin/env bash
# The Windows cross build: fetches the newer mingw-w64 headers when they are not
# unpacked yet, configures the whole tree with the mingw-w64 toolchain into
# build/windows, builds everything, and runs the Windows test programs under Wine
# (a private prefix in build/windows, a virtual X display). Fails on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/stage-env.sh
root=$PWD
build=$root/build/windows
started=$SECONDS

# Callable on its own on a fresh machine: the cross compiler, Wine, the virtual
# display and the Unicode data the text tables are generated from.
bash scripts/setup-deps.sh build windows

echo "== windows: mingw-w64 headers"
bash scripts/fetch-mingw-headers.sh "$build/mingw-w64"

echo "== windows: brotli source"
bash scripts/fetch-brotli-source.sh "$build/brotli"

echo "== windows: configure and build"
cmake -S . -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-toolchain.cmake" \
  -DTALLY_MINGW_ROOT="$build/mingw-w64/root" \
  -DTALLY_BROTLI_SOURCE_DIR="$build/brotli/src" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j "${TALLY_JOBS:-$(nproc)}"

echo "== windows: tests under Wine"
export WINEPREFIX=$build/wineprefix
export WINEARCH=win64
export WINEDEBUG=-all
# The prefix is made once. Its first start can take a minute or two; the overrides
# keep it from offering to install Mono and Gecko.
if [[ ! -f $WINEPREFIX/.tally-ready ]]; then
  rm -rf "$WINEPREFIX"
  WINEDLLOVERRIDES="mscoree,mshtml=" timeout 900 wineboot -i
  timeout 300 wineserver -w
  touch "$WINEPREFIX/.tally-ready"
fi

# One display for the whole run; the Wine server of the prefix ends with it.
xvfb-run -a --server-args="-screen 0 1280x1024x24" bash -c '
  status=0
  ctest --test-dir "$1" --output-on-failure --timeout 300 || status=$?
  wineserver -k 2>/dev/null || true
  exit "$status"
' windows-tests "$build"

echo "== windows: done in $((SECONDS - started)) s"
