#!/usr/bin/env bash
# Builds every test program and runs every test, stage by stage, and prints each
# stage's wall time. Each stage is a script of its own that can also be run alone
# and installs the Debian packages it needs (scripts/setup-deps.sh GROUP...):
#   native    scripts/test-native.sh    the normal build (build/normal) and its tests
#   page      scripts/test-page.sh      the page's browser tests in Chromium, on the normal build's host
#   window    scripts/test-window.sh    the Linux window's end-to-end tests (WebKitGTK under Xvfb)
#   sanitize  scripts/test-sanitize.sh  the ASan + UBSan build (build/sanitize) and its tests
#   windows   scripts/windows-test.sh   the Windows cross build (build/windows), tests under Wine
#   fuzz      scripts/fuzz.sh           the guide reader's fuzzer for 60 s (build/fuzz)
# A new stage is a script scripts/test-STAGE.sh and one `stage STAGE ...` line below.
# A stage that needs the native programs builds its targets in the normal build
# ($TALLY_NORMAL_BUILD) instead of a tree of its own.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/stage-env.sh

# CPU seconds used by the finished child processes of this shell: with the wall
# time it shows how a stage would fare on fewer cores.
ticks_per_second=$(getconf CLK_TCK)
children_cpu() {
  local fields
  read -ra fields <"/proc/$$/stat"
  echo $(((fields[15] + fields[16]) / ticks_per_second))
}

summary=()
started=$SECONDS
stage() {  # stage NAME COMMAND...
  local name=$1 begun=$SECONDS cpu_begun status=0
  cpu_begun=$(children_cpu)
  shift
  echo "== $name"
  "$@" || status=$?
  local took=$((SECONDS - begun)) cpu=$(($(children_cpu) - cpu_begun))
  if ((status != 0)); then
    echo "== $name failed (exit status $status) after $took s"
    exit "$status"
  fi
  echo "== $name: $took s (CPU $cpu s)"
  summary+=("$name $took s")
}

stage native bash scripts/test-native.sh
stage page env TALLY_PAGE_BUILD_DIR="$TALLY_NORMAL_BUILD" bash scripts/test-page.sh
stage sanitize bash scripts/test-sanitize.sh
stage window bash scripts/test-window.sh "$TALLY_NORMAL_BUILD"
stage windows bash scripts/windows-test.sh
stage fuzz bash scripts/fuzz.sh

echo "== all tests passed in $((SECONDS - started)) s ($(IFS=,; echo "${summary[*]}" | sed 's/,/, /g'))"
