#!/usr/bin/env bash
# Installs what is needed, builds the headless command host and runs a guide
# through it against the simulated tax program's default interview, in real time,
# showing each progress event and the run's result as they arrive.
#
#   scripts/run.sh [GUIDE.json] [--scenario FILE]
#
# GUIDE.json defaults to examples/sample-guide.json; --scenario runs the guide
# against a scenario file of the simulated desktop instead of its default one.
# With a display and no argument, the program's own window opens instead (the
# Linux build, against the simulated desktop's default interview).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/stage-env.sh

usage="usage: scripts/run.sh [GUIDE.json] [--scenario FILE]"
refuse() {  # refuse TEXT: one line on standard error, exit code 2
  echo "run.sh: $1" >&2
  exit 2
}
readable_file() {  # readable_file WHAT PATH
  if [[ ! -e $2 ]]; then
    refuse "no such $1 file: $2"
  elif [[ ! -f $2 || ! -r $2 ]]; then
    refuse "not a readable $1 file: $2"
  fi
}

guide=examples/sample-guide.json
# Any argument asks for the headless demo.
window_refused=$(($# > 0))
if (($#)) && [[ $1 != -* ]]; then
  guide=$1
  shift
fi
host_options=()
while (($#)); do
  case $1 in
    -h | --help)
      echo "$usage"
      exit 0
      ;;
    --scenario)
      (($# >= 2)) || refuse "--scenario needs a file ($usage)"
      readable_file scenario "$2"
      host_options+=(--scenario "$(realpath "$2")")
      shift 2
      ;;
    *) refuse "unexpected argument \"$1\" ($usage)" ;;
  esac
done
readable_file guide "$guide"
if ! iconv -f UTF-8 -t UTF-8 "$guide" >/dev/null 2>&1; then
  refuse "the guide file is not UTF-8 text: $guide"
fi

# Everything is built in the normal build, which the tests share. A first
# configuration leaves out the tests, and the window unless it is wanted, so that
# their packages are not needed here.
dir=$TALLY_NORMAL_BUILD
mkdir -p build
build_log=build/run-build.log
build_target() {  # build_target WHAT TARGET [cmake options]
  local what=$1 target=$2
  shift 2
  local configure=("$@")
  [[ -f $dir/CMakeCache.txt ]] || configure+=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALLY_BUILD_TESTS=OFF)
  echo "run.sh: building $what in $dir (a few minutes the first time; log: $build_log)"
  if ! { cmake -S . -B "$dir" -G Ninja "${configure[@]}" &&
    cmake --build "$dir" -j "$TALLY_JOBS" --target "$target"; } >"$build_log" 2>&1; then
    tail -n 40 "$build_log" >&2
    echo "run.sh: the build failed; the whole output is in $build_log" >&2
    exit 1
  fi
}

# The window, when there is a display to open it on and no argument.
if ((!window_refused)) && [[ -n ${WAYLAND_DISPLAY:-} || -n ${DISPLAY:-} ]]; then
  bash scripts/setup-deps.sh build run window
  if [[ -n ${WAYLAND_DISPLAY:-} ]] || xdpyinfo >/dev/null 2>&1; then
    build_target "the program's window" tally-desk -DTALLY_BUILD_WINDOW=ON
    program=$dir/native/src/shell/gtk/tally-desk
    echo "run.sh: opening the window (log file: $(dirname "$program")/tally-desk.log)"
    exec "$program"
  fi
  echo "run.sh: the display $DISPLAY cannot be opened; running the headless demo instead"
elif ((!window_refused)); then
  echo "run.sh: no display to open the window on (DISPLAY is unset); running the headless demo"
fi

bash scripts/setup-deps.sh build run
configure=()
[[ -f $dir/CMakeCache.txt ]] || configure=(-DTALLY_BUILD_WINDOW=OFF)
build_target "the headless command host" tally-desk-host "${configure[@]}"
program_folder=$PWD/build/program
mkdir -p "$program_folder"

echo "run.sh: running $guide against the simulated tax program, in real time"
set +e
python3 - "$guide" <<'PY' |
import json, sys
text = open(sys.argv[1], encoding="utf-8").read()
for call in ({"id": 1, "cmd": "parse_guide", "args": {"json": text}},
             {"id": 2, "cmd": "check_turbotax"},
             {"id": 3, "cmd": "run_automation", "args": {"json": text}}):
    print(json.dumps(call, ensure_ascii=False))
PY
  "$dir/tools/tally-desk-host/tally-desk-host" --real-time --program-folder "$program_folder" \
    "${host_options[@]}" |
  python3 -u scripts/show_progress.py "$guide"
statuses=("${PIPESTATUS[@]}")
set -e
# The display's own verdict first: it exits 2 on a guide that does not parse, and
# the host may then die of the closed pipe.
if ((statuses[2] != 0)); then
  exit "${statuses[2]}"
fi
for status in "${statuses[@]}"; do
  ((status == 0)) || exit "$status"
done
echo "log file: $program_folder/tally-desk.log"
