#!/usr/bin/env bash
# vrel.exe under Wine on a virtual X display, driven as a user would: without a display it
# says so; on the display the window shows the demo, a held key flies the camera, a resize
# redraws the picture at the new size, and closing the window ends the program with exit code 0.
#
# Every wait below polls until the expected state shows up or a generous deadline passes; no
# check depends on how fast the machine is.
#
# Usage: demo_window_test.sh WINDOWS_EXE OUT_DIR   (WINE, WINESERVER and WINEPREFIX set)
set -uo pipefail
exe=$(realpath "$1")
OUT=$(realpath -m "$2")
source "$(dirname "$0")/common.sh"
rm -rf "$OUT"
mkdir -p "$OUT"

trap stop_all EXIT

# ---- A virtual display on a free number, and a window manager for focus and closing ----
if ! start_x_session; then
  finish
  exit
fi

# The scene has no ambient light: a sphere's unlit side is as black as the background. So the
# pictures are measured by the box around their lit (not black) pixels: the three lights light
# the cluster from all sides, so the box spans nearly all of its outline, whatever the lights'
# positions along their paths.
lit_box() {  # prints "width height centre-x centre-y picture-width picture-height"
  convert "$1" -separate -evaluate-sequence max -threshold 0 -format '%@ %w %h' info: |
    awk '{ split($1, g, /[x+]/); print g[1], g[2], g[3] + g[1] / 2, g[4] + g[2] / 2, $2, $3 }'
}
# Fraction of the picture's pixels that are not black.
coverage() { convert "$1" -separate -evaluate-sequence max -threshold 0 -format '%[fx:mean]' info:; }
# Is a < b * factor? (floating point)
less_than() { awk -v a="$1" -v b="$2" -v f="$3" 'BEGIN { exit !(a < b * f) }'; }
# The larger side of the lit box.
extent() { lit_box "$1" | awk '{ print ($1 > $2 ? $1 : $2) }'; }
screenshot() {
  local file=$OUT/shot-$1.png
  import -window "$window" "$file" 2>/dev/null && echo "$file"
}

# ---- Without a display, vrel.exe says so: one line, exit code 1 ----
status=0
(unset DISPLAY; run_wine "$OUT/no-display.out" "$OUT/no-display.err" "$exe") || status=$?
if [ "$status" = 1 ] && [ "$(cat "$OUT/no-display.err")" = "vrel: the window could not be created" ]; then
  pass "without a display: exit 1, 'vrel: the window could not be created'"
else
  fail "without a display: exit $status, stderr '$(head -c 200 "$OUT/no-display.err")'"
fi

# ---- A Wine server of its own for the start on the display ----
# The display-less start above leaves the prefix's server with a desktop that has no driver;
# whether a start on the display came too early depended on how fast Xvfb came up.
if ! wait_for_wine_server; then
  finish
  exit
fi

# ---- Start the demo and find its window ----
"$WINE" "$exe" >"$OUT/vrel.out" 2>"$OUT/vrel.err" &
vrel_pid=$!
window=
for _ in $(seq 1 600); do
  window=$(xdotool search --name '^vrel$' 2>/dev/null | head -1)
  [ -n "$window" ] && break
  kill -0 "$vrel_pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$window" ]; then
  fail "no window titled vrel appeared ($(head -c 300 "$OUT/vrel.err"))"
  finish
  exit
fi
pass "window titled vrel is open"

# ---- The demo is drawn: the first picture with spheres on it ----
first=
for _ in $(seq 1 100); do
  first=$(screenshot start) && less_than 0.02 "$(coverage "$first")" 1 && break
  sleep 0.2
done
start_coverage=$(coverage "$first")
if less_than 0.02 "$start_coverage" 1; then
  pass "the window shows the demo ($(identify -format '%wx%h' "$first"), $start_coverage of it not black)"
else
  fail "the window stays black ($first)"
fi

# ---- A held S flies the camera backwards: the cluster shrinks ----
start_extent=$(extent "$first")
xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus --sync "$window"
xdotool keydown s
sleep 1.5
xdotool keyup s
moved=
for _ in $(seq 1 100); do
  moved=$(screenshot after-key)
  less_than "$(extent "$moved")" "$start_extent" 0.75 && break
  sleep 0.2
done
if less_than "$(extent "$moved")" "$start_extent" 0.75; then
  pass "holding S moved the camera back (the cluster spans $start_extent, then $(extent "$moved") pixels)"
else
  fail "holding S did not move the camera ($first, $moved)"
fi

# ---- A resize: the picture is redrawn at the new size, the cluster in its middle ----
xdotool windowsize --sync "$window" 400 300 2>/dev/null || xdotool windowsize "$window" 400 300
resized=
centred=false
for _ in $(seq 1 100); do
  resized=$(screenshot resized)
  read -r _ _ cx cy w h <<<"$(lit_box "$resized")"
  if [ "$w" = 400 ] && [ "$h" = 300 ] &&
     awk -v x="$cx" -v y="$cy" 'BEGIN { exit !(x > 160 && x < 240 && y > 120 && y < 180) }'; then
    centred=true
    break
  fi
  sleep 0.2
done
if $centred; then
  pass "resized to 400x300 and redrawn (picture centred at $cx,$cy)"
else
  fail "after the resize the picture is ${w}x${h} with its content centred at $cx,$cy ($resized)"
fi

# ---- Closing the window (WM_DELETE_WINDOW through the window manager) ends the program ----
wmctrl -c vrel
exited=false
for _ in $(seq 1 300); do
  if ! kill -0 "$vrel_pid" 2>/dev/null; then
    exited=true
    break
  fi
  sleep 0.1
done
if $exited; then
  status=0
  wait "$vrel_pid" || status=$?
  vrel_pid=
  if [ "$status" = 0 ]; then
    pass "closing the window ends the program with exit code 0"
  else
    fail "closing the window ended the program with exit code $status"
  fi
else
  fail "the program is still running 30 s after its window was closed"
fi
if [ -s "$OUT/vrel.err" ]; then
  fail "the program wrote to stderr: $(head -c 300 "$OUT/vrel.err")"
fi

finish
