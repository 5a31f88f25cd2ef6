#!/usr/bin/env bash
# The window's start-up benchmark (not a test): tally-desk with both WebKit
# hardware-acceleration policies beside WebKitGTK's MiniBrowser and Chromium in app
# mode, all showing the same page, under one Xvfb and D-Bus session.
#
# The page is the program's own, with one line put in front of its script that tells the
# benchmark's local server the script is running; tally-desk is built from a copy
# of the tree that holds that page, under build/bench-shell.
# Usage: bench/shell/run.sh [RUNS]   (default 5)
set -euo pipefail
cd "$(dirname "$0")/../.."
runs=${1:-5}
port=18733
work=$PWD/build/bench-shell
minibrowser=/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser
[[ -x $minibrowser ]] || { echo "MiniBrowser is missing: apt-get install libwebkit2gtk-4.1-0 (it ships it)" >&2; exit 1; }

mkdir -p "$work/tree"
git ls-files -z --cached --others --exclude-standard | grep -zv '^tests/.*/node_modules/' |
  tar --null -T - -cf - | tar -xf - -C "$work/tree"
probe="fetch('http://127.0.0.1:$port/ready', { mode: 'no-cors', cache: 'no-store' }).catch(() => {});"
# First, so that it runs before anything of the page that needs the host bridge,
# which MiniBrowser and Chromium do not have.
{ echo "$probe"; cat src/main.js; } >"$work/tree/src/main.js"

cmake -S "$work/tree" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTALLY_BUILD_TESTS=OFF \
  -DTALLY_BUILD_BENCHMARKS=ON >/dev/null
cmake --build "$work/build" -j 4 --target tally-desk tally-desk-always
bin=$work/build/native/src/shell/gtk

xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- python3 bench/shell/startup_bench.py \
  --page "$work/tree/src" --port "$port" --runs "$runs" \
  "tally-desk (acceleration never)=$bin/tally-desk" \
  "tally-desk (acceleration always)=$bin/tally-desk-always" \
  "MiniBrowser=$minibrowser {url}" \
  "MiniBrowser (compositing off)=WEBKIT_DISABLE_COMPOSITING_MODE=1 $minibrowser {url}" \
  "Chromium --app=chromium --no-sandbox --no-first-run --no-default-browser-check --user-data-dir=$work/chromium-profile --app={url}" \
  2>&1 | grep -v -e 'Failed to set fd limit' -e 'dbus-daemon\['
