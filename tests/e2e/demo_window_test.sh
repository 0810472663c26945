#!/usr/bin/env bash
# The real program in a real X window: Xvfb with openbox as the window manager, driven with
# real key presses, window resizes and a close request, and watched through screenshots.
#
#   demo_window_test.sh PATH/TO/vrel
#
# Checks, in order: the first frame is not black and has the first window's size; T puts up
# the overlay (black text on white in the top-left corner); holding W flies the camera
# towards the cluster; a resize gives a framebuffer of the new size; closing the window
# through the window manager ends the process with exit code 0; and without any display the
# program exits non-zero with one line on stderr.
#
# Every wait polls with a generous deadline (x_session.sh).
# Exit codes: 0 passed, 1 failed, 77 skipped (a tool is missing).

set -euo pipefail

readonly VREL=${1:?usage: demo_window_test.sh PATH/TO/vrel}
readonly IMPORT=/usr/bin/import
readonly CONVERT=/usr/bin/convert
readonly IDENTIFY=/usr/bin/identify
source "$(dirname "$0")/x_session.sh"

require_tools Xvfb openbox xdotool wmctrl xdpyinfo "$IMPORT" "$CONVERT" "$IDENTIFY"
[[ -x $VREL ]] || { echo "FAIL: $VREL is not an executable" >&2; exit 1; }
make_work vrel-e2e
start_x_session

# ---- The program ----
step "starting $VREL"
SDL_VIDEODRIVER=x11 "$VREL" >"$WORK/vrel-stdout.log" 2>"$WORK/vrel-stderr.log" &
VREL_PID=$!
WINDOW=''
find_window() {
    kill -0 "$VREL_PID" 2>/dev/null || fail "vrel ended before its window appeared"
    WINDOW=$(xdotool search --onlyvisible --name '^vrel$' 2>/dev/null | head -n1)
    [[ -n $WINDOW ]]
}
wait_for "the vrel window" find_window
echo "window $WINDOW"

wait_for "the window to take the keyboard focus" eval 'focus; focused'

step "the first frame is drawn at the first window's size"
first_frame() { shot first && [[ $(size_of first) == 224x161 ]] && greater "$(lit_share first 224x161+0+0)" 0; }
wait_for "a non-black 224x161 frame" first_frame

step "T puts up the overlay"
shot plain
press_t_for_overlay plain

step "holding W flies the camera towards the cluster"
shot before-w
lit_before=$(lit_share before-w "$BELOW")
# The spheres keep their ambient colour whatever the lights do, so only the camera changes how
# much of the picture they cover. W is held for 0.4 s: with the demo's thrust and damping the
# camera then coasts to a stop about 2.9 units closer, well short of the nearest sphere
# (6.6 units ahead), even should the release come half a second late. Held until a
# screenshot showed the growth, W flew the camera through the cluster and out the other side
# between two screenshots on a busy machine.
xdotool keydown w
sleep 0.4
xdotool keyup w
closer() {
    shot after-w || return 1
    greater "$(lit_share after-w "$BELOW")" "$(awk -v l="$lit_before" 'BEGIN { print 1.25 * l + 0.02 }')"
}
wait_for "the cluster to fill more of the picture (it filled $lit_before)" closer
echo "lit share below the overlay: $lit_before before, $(lit_share after-w "$BELOW") after W"

step "a resize gives a framebuffer of the new size"
xdotool windowsize "$WINDOW" 400 300
# The overlay's second line names the framebuffer's size: it must no longer read 224*161.
readonly SIZE_LINE=70x12+0+16
resized() {
    shot resized && [[ $(size_of resized) == 400x300 ]] || return 1
    # A rendered frame, not the black of the new framebuffer before its first frame.
    (($(count_colour resized "$CORNER" '#FFFFFF') > 500)) || return 1
    # The part the old framebuffer did not cover is drawn, not left as the server filled it.
    (($(count_colour resized 176x139+224+161 '#FFFFFF') < 176 * 139 / 2)) || return 1
    "$CONVERT" "$WORK/overlay.png" "$WORK/resized.png" -crop "$SIZE_LINE" +repage \
        -compose difference -composite -format '%[fx:maxima]' info: >"$WORK/size-line-change"
    greater "$(cat "$WORK/size-line-change")" 0
}
wait_for "a 400x300 frame whose overlay names the new size" resized

step "closing the window through the window manager ends the program with 0"
wmctrl -c vrel
wait_for "vrel to exit after the close request" exited
status=0
wait "$VREL_PID" || status=$?
VREL_PID=''
((status == 0)) || fail "vrel exited with $status after the close"

step "without a display the program exits non-zero with one line"
# A runtime directory, as a session without a display still has one; without it the system's
# Wayland client library complains on stderr on its own account.
mkdir -m 700 "$WORK/runtime"
status=0
env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER XDG_RUNTIME_DIR="$WORK/runtime" \
    timeout "$DEADLINE" "$VREL" >"$WORK/headless-stdout.log" 2>"$WORK/headless-stderr.log" ||
    status=$?
((status != 0 && status != 124)) || fail "without a display vrel exited with $status"
lines=$(wc -l <"$WORK/headless-stderr.log")
((lines == 1)) || fail "without a display vrel wrote $lines lines on stderr"
grep -q '^vrel: .' "$WORK/headless-stderr.log" || fail "the line does not say it is vrel's"
echo "exit $status: $(cat "$WORK/headless-stderr.log")"

echo "PASS"
