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
# Nothing here measures time: every wait polls for a condition and gives up only after a
# generous deadline, so a slow (sanitizer) build on a busy machine passes too.
# Exit codes: 0 passed, 1 failed, 77 skipped (a tool is missing).

set -euo pipefail

readonly VREL=${1:?usage: demo_window_test.sh PATH/TO/vrel}
# ImageMagick by its full paths, so no wrapper earlier on PATH stands in for it.
readonly IMPORT=/usr/bin/import
readonly CONVERT=/usr/bin/convert
readonly IDENTIFY=/usr/bin/identify
readonly DEADLINE=${VREL_E2E_DEADLINE:-180}  # seconds any single wait may take

for tool in Xvfb openbox xdotool wmctrl xdpyinfo "$IMPORT" "$CONVERT" "$IDENTIFY"; do
    if ! command -v "$tool" >/dev/null; then
        echo "SKIP: $tool is not installed" >&2
        exit 77
    fi
done
[[ -x $VREL ]] || { echo "FAIL: $VREL is not an executable" >&2; exit 1; }

WORK=$(mktemp -d "${TMPDIR:-/tmp}/vrel-e2e.XXXXXX")
XVFB_PID='' OPENBOX_PID='' VREL_PID=''

stop() {  # stop PID: ends one process this script started and reaps it
    [[ -n $1 ]] || return 0
    kill "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
}
cleanup() {
    stop "$VREL_PID"
    stop "$OPENBOX_PID"
    stop "$XVFB_PID"
    if [[ ${KEEP:-} == 1 ]]; then
        echo "screenshots and logs kept in $WORK" >&2
    else
        rm -rf "$WORK"
    fi
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

fail() {
    echo "FAIL: $*" >&2
    for log in "$WORK"/*.log; do
        [[ -s $log ]] && { echo "--- $(basename "$log")" >&2; tail -n 20 "$log" >&2; }
    done
    KEEP=1
    exit 1
}
step() { echo "-- $*"; }

# wait_for DESCRIPTION COMMAND...: polls COMMAND until it succeeds, failing after DEADLINE.
wait_for() {
    local what=$1
    shift
    local end=$((SECONDS + DEADLINE))
    until "$@"; do
        ((SECONDS < end)) || fail "gave up waiting: $what"
        sleep 0.2
    done
}

# ---- The display: the first number from 100 up with no lock file; should another server
# take it first, Xvfb fails and the next number is tried ----
step "starting Xvfb"
start_xvfb() {
    local n
    for ((n = 100; n < 400; ++n)); do
        [[ -e /tmp/.X$n-lock || -e /tmp/.X11-unix/X$n ]] && continue
        Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >"$WORK/xvfb.log" 2>&1 &
        XVFB_PID=$!
        local end=$((SECONDS + DEADLINE))
        while kill -0 "$XVFB_PID" 2>/dev/null && ((SECONDS < end)); do
            if xdpyinfo -display ":$n" >/dev/null 2>&1; then
                export DISPLAY=":$n"
                return 0
            fi
            sleep 0.2
        done
        stop "$XVFB_PID"
        XVFB_PID=''
    done
    fail "no display number was free for Xvfb"
}
start_xvfb
unset WAYLAND_DISPLAY
echo "display $DISPLAY"

step "starting openbox"
source "$(dirname "$0")/openbox.sh"
start_openbox
wait_for "openbox to manage the screen" openbox_ready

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

# shot NAME: screenshot of the window's client area into $WORK/NAME.png
shot() { "$IMPORT" -window "$WINDOW" "$WORK/$1.png" 2>/dev/null; }
size_of() { "$IDENTIFY" -format '%wx%h' "$WORK/$1.png"; }
# The share of pixels that are not black in a region (WxH+X+Y), from 0 to 1.
lit_share() {
    "$CONVERT" "$WORK/$1.png" -crop "$2" +repage -colorspace gray -threshold 2% \
        -format '%[fx:mean]' info:
}
# Pixels of one exact colour (#RRGGBB) in a region.
count_colour() {
    "$CONVERT" "$WORK/$1.png" -crop "$2" +repage txt:- | grep -ci " $3 " || true
}
greater() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a > b) }'; }

# Through the window manager first; should it not answer, straight from the X server.
focus() {
    timeout 10 xdotool windowactivate --sync "$WINDOW" >/dev/null 2>&1 ||
        timeout 10 xdotool windowfocus --sync "$WINDOW" >/dev/null 2>&1 || true
}
focused() { [[ $(xdotool getwindowfocus 2>/dev/null) == "$WINDOW" ]]; }
wait_for "the window to take the keyboard focus" eval 'focus; focused'

# The overlay's corner: three lines of text at the top left, a little wider than it needs.
readonly CORNER=120x48+0+0
# Below the overlay: what the camera sees, untouched by the text.
readonly BELOW=224x105+0+56

step "the first frame is drawn at the first window's size"
first_frame() { shot first && [[ $(size_of first) == 224x161 ]] && greater "$(lit_share first 224x161+0+0)" 0; }
wait_for "a non-black 224x161 frame" first_frame

step "T puts up the overlay"
shot plain
white_before=$(count_colour plain "$CORNER" '#FFFFFF')
xdotool key t
overlay_shown() {
    shot overlay || return 1
    local white black
    white=$(count_colour overlay "$CORNER" '#FFFFFF')
    black=$(count_colour overlay "$CORNER" '#000000')
    ((white > white_before + 500 && black > 50))
}
wait_for "black-on-white overlay text in the top-left corner" overlay_shown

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
exited() { ! kill -0 "$VREL_PID" 2>/dev/null; }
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
