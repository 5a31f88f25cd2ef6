#!/usr/bin/env bash
# Installs what is needed, builds the headless command host and runs the sample
# guide through it against the simulated tax program's default interview, in real
# time, showing each progress event and the run's result as they arrive.
# Usage: scripts/run.sh [GUIDE.json] [extra host options, e.g. --scenario FILE]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-deps.sh
# ---- The window: with a display and no argument, the program's own window opens
# (the Linux build, against the simulated desktop's default interview); without a
# display, say so and run the headless demo below. ----
if (($# == 0)); then
  if [[ -n ${WAYLAND_DISPLAY:-} ]] || { [[ -n ${DISPLAY:-} ]] && xdpyinfo >/dev/null 2>&1; }; then
    cmake -S . -B build/run -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALLY_BUILD_TESTS=OFF >/dev/null
    cmake --build build/run -j "$(nproc)" --target tally-desk
    echo "run.sh: opening the window (log file: build/run/native/src/shell/gtk/tally-desk.log)"
    exec build/run/native/src/shell/gtk/tally-desk
  fi
  echo "run.sh: no display to open the window on (DISPLAY is unset or cannot be opened);" \
    "running the headless demo instead"
fi
# ---- end of the window ----
guide=${1:-examples/sample-guide.json}
shift || true

cmake -S . -B build/run -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALLY_BUILD_TESTS=OFF >/dev/null
cmake --build build/run -j "$(nproc)" --target tally-desk-host
program_folder=$PWD/build/run/program
mkdir -p "$program_folder"

python3 - "$guide" <<'PY' |
import json, sys
text = open(sys.argv[1], encoding="utf-8").read()
for call in ({"id": 1, "cmd": "parse_guide", "args": {"json": text}},
             {"id": 2, "cmd": "check_turbotax"},
             {"id": 3, "cmd": "run_automation", "args": {"json": text}}):
    print(json.dumps(call, ensure_ascii=False))
PY
build/run/tools/tally-desk-host/tally-desk-host --real-time --program-folder "$program_folder" "$@" |
  python3 -u scripts/show_progress.py
echo "log file: $program_folder/tally-desk.log"
