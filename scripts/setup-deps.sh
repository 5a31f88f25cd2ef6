#!/usr/bin/env bash
# Installs the Debian packages that one or more commands need, by group:
#
#   scripts/setup-deps.sh GROUP...     e.g. setup-deps.sh build test-native
#   scripts/setup-deps.sh all          every group (also what no group at all means)
#
# Groups (each script asks only for the groups it uses):
#   build        compiler, CMake, Ninja and the libraries of the program itself
#   run          what scripts/run.sh needs besides the build
#   test-native  GoogleTest, ICU and Google Benchmark for the native test build
#   windows      the mingw-w64 cross compiler, Wine and a virtual display
#   fuzz         clang 16 with its libFuzzer and sanitizer runtimes
#   window       GTK and WebKitGTK for the Linux window, and for its tests the
#                WebDriver, a virtual display, X11 tools and the accessibility bus
#   page         Chromium with a colour emoji font for the page's tests
#   (window and page also bring Node.js with npm: Debian's, where the machine has none)
#   icons        SVG rendering and the .ico tools
#
# Only missing packages are installed. The package manager's output goes to
# build/setup-deps.log; the console gets one line before and one after.
set -euo pipefail
cd "$(dirname "$0")/.."

declare -A groups=(
  [build]="build-essential cmake ninja-build pkg-config python3 libfmt-dev unicode-data nlohmann-json3-dev brotli libbrotli-dev"
  [run]="python3"
  [test-native]="libgtest-dev libgmock-dev googletest libicu-dev libbenchmark-dev libsimdjson-dev libpng-dev libssl-dev zip unzip"
  [windows]="g++-mingw-w64-x86-64-posix googletest wine wine64 xvfb xauth debian-archive-keyring"
  [fuzz]="clang-16 libclang-rt-16-dev llvm-16"
  [window]="libgtk-3-dev libwebkit2gtk-4.1-dev webkit2gtk-driver xvfb xauth x11-utils dbus dbus-x11 at-spi2-core python3-pyatspi"
  [page]="chromium fonts-noto-color-emoji"
  [icons]="librsvg2-bin icoutils"
)
order=(build run test-native windows fuzz window page icons)

usage() {
  echo "usage: setup-deps.sh GROUP... (groups: ${order[*]}, or all)" >&2
  exit 2
}

wanted=()
(($#)) || wanted=("${order[@]}")
for g in "$@"; do
  if [[ $g == all ]]; then
    wanted+=("${order[@]}")
  elif [[ -v "groups[$g]" ]]; then
    wanted+=("$g")
  else
    echo "setup-deps.sh: unknown group \"$g\"" >&2
    usage
  fi
done

packages=()
for g in "${wanted[@]}"; do
  read -ra names <<<"${groups[$g]}"
  packages+=("${names[@]}")
  # The page's and the window's tests run on Node.js: Debian's, with npm, only where
  # the machine has none (a newer one may be there).
  if [[ $g == page || $g == window ]] && ! { command -v node && command -v npm; } >/dev/null 2>&1; then
    packages+=(nodejs npm)
  fi
done

missing=()
for p in $(printf '%s\n' "${packages[@]}" | sort -u); do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]} == 0)); then
  exit 0
fi

mkdir -p build
log=$PWD/build/setup-deps.log
export DEBIAN_FRONTEND=noninteractive
# Wait for another apt run holding the lock instead of failing at once.
apt_opts=(-y -o DPkg::Lock::Timeout=600 -o APT::Color=0)
label=$(IFS=,; echo "${wanted[*]}" | sed 's/,/, /g')
started=$SECONDS
log_start=1
if [[ -f $log ]]; then
  log_start=$(($(wc -l <"$log") + 1))
fi
echo "setup-deps: installing ${#missing[@]} Debian packages for ${label} and what they depend on;" \
  "the first time this downloads and unpacks a lot and takes several minutes (log: build/setup-deps.log)"
(
  echo "== $(date -u '+%F %T') setup-deps $*: ${missing[*]}"
  status=0
  apt-get "${apt_opts[@]}" update && apt-get "${apt_opts[@]}" install "${missing[@]}" || status=$?
  echo "== exit status $status"
  exit "$status"
) >>"$log" 2>&1 || {
  status=$?
  echo "setup-deps: the package installation failed (exit status $status); the end of build/setup-deps.log:" >&2
  tail -n "+$log_start" "$log" | tail -n 25 >&2
  exit "$status"
}
echo "setup-deps: $(tail -n "+$log_start" "$log" | grep -c '^Setting up ') packages installed in $((SECONDS - started)) s"
