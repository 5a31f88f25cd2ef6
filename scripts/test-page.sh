#!/usr/bin/env bash
# Browser tests of the page: builds the headless command host, installs the tests'
# npm packages from their lock file and runs the tests in Debian's Chromium,
# headless. TALLY_PAGE_BUILD_DIR picks the build folder (build/page by default);
# screenshots of every panel land in its page-screenshots folder.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/stage-env.sh
bash scripts/setup-deps.sh build test-native window page
dir=${TALLY_PAGE_BUILD_DIR:-build/page}
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$dir" --target tally-desk-host -j "$(nproc)"
build_dir=$(cd "$dir" && pwd)
cd tests/page
npm ci --no-audit --no-fund --loglevel=error
TALLY_BUILD_DIR="$build_dir" node --test --test-concurrency=1 ./*.test.mjs
