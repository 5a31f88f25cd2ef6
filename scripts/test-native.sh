#!/usr/bin/env bash
# The normal build (RelWithDebInfo, with the benchmarks so they keep compiling; they
# are run by hand) and every test of it.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/stage-env.sh
bash scripts/setup-deps.sh build test-native window
dir=$TALLY_NORMAL_BUILD
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTALLY_BUILD_TESTS=ON -DTALLY_BUILD_BENCHMARKS=ON -DTALLY_BUILD_WINDOW=ON >/dev/null
cmake --build "$dir" -j "$TALLY_JOBS"
ctest --test-dir "$dir" -j "$TALLY_JOBS" --output-on-failure
