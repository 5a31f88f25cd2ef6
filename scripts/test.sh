#!/usr/bin/env bash
# Installs what is needed, builds every test program and runs every test:
# the normal build, the AddressSanitizer + UndefinedBehaviorSanitizer build,
# the Windows cross build with its tests under Wine, and the fuzzers.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-deps.sh
jobs=$(nproc)

build() {  # build DIR [cmake options...]
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@"
  cmake --build "$dir" -j "$jobs"
}

echo "== normal build"
# The benchmarks are built here so they keep compiling; they are run by hand.
build build/normal -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALLY_BUILD_BENCHMARKS=ON
ctest --test-dir build/normal -j "$jobs" --output-on-failure

echo "== page"
TALLY_PAGE_BUILD_DIR=build/normal bash scripts/test-page.sh

echo "== sanitizer build"
build build/sanitize -DCMAKE_BUILD_TYPE=Debug -DTALLY_SANITIZE=ON
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/sanitize -j "$jobs" --output-on-failure

echo "== window"
bash scripts/test-window.sh build/normal

if [[ -f scripts/windows-test.sh ]]; then
  echo "== windows cross build"
  bash scripts/windows-test.sh
fi

if [[ -f scripts/fuzz.sh ]]; then
  echo "== fuzzers"
  bash scripts/fuzz.sh
fi
echo "== all tests passed"
