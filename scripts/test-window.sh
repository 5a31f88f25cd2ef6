#!/usr/bin/env bash
# End-to-end tests of the real tally-desk window, and of scripts/run.sh on the same
# build: builds the program, its automation build and the headless host, installs
# the WebDriver client from tests/window's lock file and runs tests/window under
# Xvfb and a private D-Bus session (with the accessibility bus), driven through
# WebKitWebDriver, with file dialogs answered through AT-SPI.
# Usage: scripts/test-window.sh [BUILD_DIR]   (default build/normal)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/stage-env.sh
bash scripts/setup-deps.sh build test-native window
build=${1:-build/normal}

if [[ ! -f "$build/CMakeCache.txt" ]]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
# A tree configured for the headless demo leaves the window out.
cmake -S . -B "$build" -DTALLY_BUILD_WINDOW=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target tally-desk tally-desk-automation tally-desk-host

(cd tests/window && npm ci --no-audit --no-fund --loglevel=error)

export TALLY_WINDOW_BUILD=$PWD/$build
cd tests/window
# Each file gets a display and a session bus of its own, one file at a time, since
# the tests find the window by its title. A fixed screen size gives "centred" one
# answer; with no window manager the window's own requests (its _NET_WM_STATE) are
# what X11 holds. The harness fails a file whose program writes a GLib critical or
# warning (tests/window/lib/app.mjs), all but the one GTK's file chooser makes about
# itself when the AT-SPI helper types into it. Filtered out here: that one, and the
# session bus's start-up chatter.
failed=()
for file in *.test.mjs; do
  echo "-- $file"
  xvfb-run -a -s "-screen 0 1280x1024x24" \
    dbus-run-session -- node --test --test-reporter=spec "$file" 2>&1 |
    grep -v -e 'Failed to set fd limit' -e 'dbus-daemon\[' -e 'SpiRegistry daemon is running' \
      -e "gtk_widget_event: assertion 'WIDGET_REALIZED_FOR_EVENT (widget, event)' failed" ||
    failed+=("$file")
done
if ((${#failed[@]})); then
  echo "window tests failed: ${failed[*]}" >&2
  exit 1
fi
