#!/usr/bin/env bash
# Sets up the machine, builds vrel and runs the demo in a window. Without a display it says so
# and renders the demo frame headless instead.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh release

out=build/vrel-demo.png
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  status=0
  build/release/app/vrel || status=$?
  # Exit code 1: the window could not be opened (vrel has said why); anything else is the demo's.
  [ "$status" -eq 1 ] || exit "$status"
  echo "run: the display could not be used; rendering the demo frame headless to $out"
else
  echo "run: no display found; rendering the demo frame headless to $out"
fi
build/release/tools/vrel-render --width 640 --height 480 --out "$out" --frames 10
