#!/usr/bin/env bash
# Sets up the machine, builds vrel and runs the demo in a window. Without a display it says so
# and renders the demo frame headless instead.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh release

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -x build/release/app/vrel ]; then
  exec build/release/app/vrel
fi

out=build/vrel-demo.png
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "run: no display found; rendering the demo frame headless to $out"
fi
build/release/tools/vrel-render --width 640 --height 480 --out "$out" --frames 10
