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
#
# Exit codes: 0 after a run that succeeded; 1 after one whose result counts a
# failed charity, carries an error or lists a screen that was not entered whole
# (or when the build fails); 2, after one line, for bad arguments or a guide or
# scenario file that does not exist, is not UTF-8 or does not parse.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/stage-env.sh

usage="usage: scripts/run.sh [GUIDE.json] [--scenario FILE]"
refuse() {  # refuse TEXT: one line on standard error, exit code 2
  echo "run.sh: $1" >&2
  exit 2
}
readable_file() {  # readable_file WHAT PATH: refuses a missing, unreadable or non-UTF-8 file
  if [[ ! -e $2 ]]; then
    refuse "no such $1 file: $2"
  elif [[ ! -f $2 || ! -r $2 ]]; then
    refuse "not a readable $1 file: $2"
  elif ! iconv -f UTF-8 -t UTF-8 "$2" >/dev/null 2>&1; then
    refuse "the $1 file is not UTF-8 text: $2"
  fi
}
# json_file WHAT PATH: refuses a file that is not JSON. It needs Python, which a
# fresh machine may lack until the packages are in (run_files_checked says whether
# the check has been made); the host has the last word on what the JSON holds.
json_file() {
  local said
  if ! said=$(python3 -c '
import json, sys
try:
    json.load(open(sys.argv[1], encoding="utf-8"))
except ValueError as error:
    sys.exit(str(error))' "$2" 2>&1); then
    refuse "the $1 file is not JSON: $2: $said"
  fi
}
run_files_checked=0
check_run_files() {
  json_file guide "$guide"
  [[ -z $scenario ]] || json_file scenario "$scenario"
  run_files_checked=1
}

guide=examples/sample-guide.json
# Any argument asks for the headless demo.
window_refused=$(($# > 0))
if (($#)) && [[ $1 != -* ]]; then
  guide=$1
  shift
fi
scenario=
while (($#)); do
  case $1 in
    -h | --help)
      echo "$usage"
      exit 0
      ;;
    --scenario)
      (($# >= 2)) || refuse "--scenario needs a file ($usage)"
      scenario=$2
      shift 2
      ;;
    *) refuse "unexpected argument \"$1\" ($usage)" ;;
  esac
done
# The files are checked before any package or build work.
readable_file guide "$guide"
host_options=()
if [[ -n $scenario ]]; then
  readable_file scenario "$scenario"
  host_options+=(--scenario "$(realpath "$scenario")")
fi
if command -v python3 >/dev/null; then
  check_run_files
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
((run_files_checked)) || check_run_files
configure=()
[[ -f $dir/CMakeCache.txt ]] || configure=(-DTALLY_BUILD_WINDOW=OFF)
build_target "the headless command host" tally-desk-host "${configure[@]}"
program_folder=$PWD/build/program
mkdir -p "$program_folder"

echo "run.sh: running $guide against the simulated tax program, in real time"
set +e
python3 - "$guide" <<'PY' |
import json, os, sys
text = open(sys.argv[1], encoding="utf-8").read()
try:
    for call in ({"id": 1, "cmd": "parse_guide", "args": {"json": text}},
                 {"id": 2, "cmd": "check_turbotax"},
                 {"id": 3, "cmd": "run_automation", "args": {"json": text}}):
        print(json.dumps(call, ensure_ascii=False), flush=True)
except BrokenPipeError:
    # The host ended first (it refused the scenario); its own line says why.
    os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
PY
  "$dir/tools/tally-desk-host/tally-desk-host" --real-time --program-folder "$program_folder" \
    "${host_options[@]}" |
  python3 -u scripts/show_progress.py "$guide"
statuses=("${PIPESTATUS[@]}")
set -e
# The display's verdict on the guide first: it exits 2 when the guide does not
# parse, and the host may then die of the closed pipe. Then the host's: 2 when it
# refused the scenario. Then the run's: the display exits 1 when the result counts
# a failed charity, carries an error or lists an incomplete screen.
if ((statuses[2] == 2)); then
  exit 2
fi
if ((statuses[1] != 0)); then
  exit "${statuses[1]}"
fi
echo "log file: $program_folder/tally-desk.log"
if ((statuses[2] != 0)); then
  exit "${statuses[2]}"
fi
exit "${statuses[0]}"
