#!/usr/bin/env bash
# The AddressSanitizer + UndefinedBehaviorSanitizer build (Debug) and its tests.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/stage-env.sh
bash scripts/setup-deps.sh build test-native
dir=build/sanitize
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTALLY_SANITIZE=ON -DTALLY_BUILD_WINDOW=OFF >/dev/null
cmake --build "$dir" -j "$TALLY_JOBS"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$dir" -j "$TALLY_JOBS" --output-on-failure
