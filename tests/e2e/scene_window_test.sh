#!/usr/bin/env bash
# vrel SCENE in a real X window: Xvfb with openbox, real key presses, a resize and a close
# request, watched through screenshots.
#
#   scene_window_test.sh PATH/TO/vrel
#
# The scene is a file written here: the demo's cluster grown one generation more (a generator)
# under lights that stand still, so that the picture changes only when the camera moves. Checks,
# in order: the window titled "vrel: <scene>" shows a first frame of the first window's size;
# T puts up the overlay; holding W flies towards the cluster; B switches the cost view on; a
# resize gives a frame of the new size; closing the window ends the process with exit code 0
# and nothing on stderr. Then: with --threads 2 the first frame is the same picture, pixel for
# pixel; a bad argument and a bad scene each end with one line on stderr and exit code 2,
# without a window.
#
# Nothing here measures time: every wait polls for a condition and gives up only after a
# generous deadline, so a slow (sanitizer) build on a busy machine passes too.
# Exit codes: 0 passed, 1 failed, 77 skipped (a tool is missing).

set -euo pipefail

readonly VREL=${1:?usage: scene_window_test.sh PATH/TO/vrel}
readonly IMPORT=/usr/bin/import
readonly CONVERT=/usr/bin/convert
readonly COMPARE=/usr/bin/compare
readonly IDENTIFY=/usr/bin/identify
readonly DEADLINE=${VREL_E2E_DEADLINE:-180}  # seconds any single wait may take

for tool in Xvfb openbox xdotool wmctrl xdpyinfo "$IMPORT" "$CONVERT" "$COMPARE" "$IDENTIFY"; do
    if ! command -v "$tool" >/dev/null; then
        echo "SKIP: $tool is not installed" >&2
        exit 77
    fi
done
[[ -x $VREL ]] || { echo "FAIL: $VREL is not an executable" >&2; exit 1; }

WORK=$(mktemp -d "${TMPDIR:-/tmp}/vrel-scene-e2e.XXXXXX")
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

# ---- The scene ----
readonly SCENE=$WORK/still-cluster.toml
cat >"$SCENE" <<'TOML'
format = "vrel-scene"
version = 1
materials = [
  { name = "mirror", diffuse = [0.6, 0.6, 0.6], reflectivity = 0.7 },
  { name = "warm", diffuse = [0.9, 0.5, 0.2], ambient = [0.1, 0.05, 0.0] },
  { name = "cool", diffuse = [0.2, 0.5, 0.9], ambient = [0.0, 0.05, 0.1] },
]
generator = { name = "cluster:3", materials = ["mirror", "warm", "cool"] }
[[lights]]
color = [1, 1, 1]
position = [-6, 9, -8]
[[lights]]
color = [0.5, 0.3, 0.8]
position = [7, -4, -5]
TOML

# ---- The display ----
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

# ---- Helpers over one running vrel ----
WINDOW=''
# start NAME ARGS...: starts vrel with ARGS, its output in $WORK/NAME-*.log, and waits for its
# window.
start() {
    local name=$1
    shift
    SDL_VIDEODRIVER=x11 "$VREL" "$@" >"$WORK/$name-stdout.log" 2>"$WORK/$name-stderr.log" &
    VREL_PID=$!
    WINDOW=''
    wait_for "the vrel window" find_window
    echo "window $WINDOW"
    wait_for "the window to take the keyboard focus" eval 'focus; focused'
}
find_window() {
    kill -0 "$VREL_PID" 2>/dev/null || fail "vrel ended before its window appeared"
    WINDOW=$(xdotool search --onlyvisible --name "^vrel: .*still-cluster.toml\$" 2>/dev/null | head -n1)
    [[ -n $WINDOW ]]
}
focus() {
    timeout 10 xdotool windowactivate --sync "$WINDOW" >/dev/null 2>&1 ||
        timeout 10 xdotool windowfocus --sync "$WINDOW" >/dev/null 2>&1 || true
}
focused() { [[ $(xdotool getwindowfocus 2>/dev/null) == "$WINDOW" ]]; }
# close: asks the window manager to close the window; vrel must exit 0 with nothing on stderr.
close() {
    local name=$1
    wmctrl -i -c "$WINDOW"
    wait_for "vrel to exit after the close request" exited
    local status=0
    wait "$VREL_PID" || status=$?
    VREL_PID=''
    ((status == 0)) || fail "vrel exited with $status after the close"
    [[ ! -s $WORK/$name-stderr.log ]] || fail "vrel wrote on stderr: $(cat "$WORK/$name-stderr.log")"
}
exited() { ! kill -0 "$VREL_PID" 2>/dev/null; }

shot() { "$IMPORT" -window "$WINDOW" "$WORK/$1.png" 2>/dev/null; }
size_of() { "$IDENTIFY" -format '%wx%h' "$WORK/$1.png"; }
lit_share() {
    "$CONVERT" "$WORK/$1.png" -crop "$2" +repage -colorspace gray -threshold 2% \
        -format '%[fx:mean]' info:
}
count_colour() {
    "$CONVERT" "$WORK/$1.png" -crop "$2" +repage txt:- | grep -ci " $3 " || true
}
# Pixels that differ between two screenshots of the same size.
differing() { "$COMPARE" -metric AE "$WORK/$1.png" "$WORK/$2.png" null: 2>&1 || true; }
greater() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a > b) }'; }

readonly CORNER=120x48+0+0
readonly BELOW=224x105+0+56

# ---- One thread ----
step "vrel SCENE opens the scene's window with a first frame of the first window's size"
start one "$SCENE"
first_frame() { shot first && [[ $(size_of first) == 224x161 ]] && greater "$(lit_share first 224x161+0+0)" 0.05; }
wait_for "a lit 224x161 frame" first_frame
# The lights stand still and the camera is at rest: every frame is this picture until a key
# is pressed.
still() { shot first-again && [[ $(differing first first-again) == 0 ]]; }
wait_for "the same picture in a later frame" still

step "T puts up the overlay"
white_before=$(count_colour first "$CORNER" '#FFFFFF')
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
xdotool keydown w
closer() {
    shot after-w || return 1
    greater "$(lit_share after-w "$BELOW")" "$(awk -v l="$lit_before" 'BEGIN { print 1.15 * l + 0.02 }')"
}
wait_for "the cluster to fill more of the picture (it filled $lit_before)" closer
xdotool keyup w
echo "lit share below the overlay: $lit_before before, $(lit_share after-w "$BELOW") with W held"

step "B switches the cost view on"
# The camera drifts to a stop after W; wait until two frames agree before comparing.
settled() { shot settled-a && sleep 0.3 && shot settled-b && [[ $(differing settled-a settled-b) == 0 ]]; }
wait_for "the camera to come to rest" settled
xdotool key b
cost_shown() { shot cost && greater "$(differing settled-b cost)" 2000; }
wait_for "the cost view to change the picture" cost_shown
xdotool key b

step "a resize gives a frame of the new size"
xdotool windowsize "$WINDOW" 400 300
resized() {
    shot resized && [[ $(size_of resized) == 400x300 ]] || return 1
    (($(count_colour resized "$CORNER" '#FFFFFF') > 500)) || return 1
    greater "$(lit_share resized 400x240+0+60)" 0.02
}
wait_for "a 400x300 frame with the overlay" resized

step "closing the window ends the program with 0"
close one

# ---- Two threads ----
step "with --threads 2 the first frame is the same picture"
start two --threads 2 "$SCENE"
same_first() { shot two-first && [[ $(size_of two-first) == 224x161 ]] && [[ $(differing first two-first) == 0 ]]; }
wait_for "the one-thread first frame, pixel for pixel" same_first
close two

# ---- Refusals ----
step "a bad argument or a bad scene: one line, exit 2, no window"
printf 'format = "vrel-scene"\nversion = 1\n[[spheres]]\ncenter = [0, 0]\n' >"$WORK/bad.toml"
for args in "--bogus" "--threads x $SCENE" "$WORK/bad.toml" "$WORK/missing.toml" "cluster:10"; do
    status=0
    # shellcheck disable=SC2086  # the arguments are split on purpose
    timeout "$DEADLINE" env SDL_VIDEODRIVER=x11 "$VREL" $args >"$WORK/refused-stdout.log" \
        2>"$WORK/refused-stderr.log" || status=$?
    ((status == 2)) || fail "vrel $args exited with $status"
    lines=$(wc -l <"$WORK/refused-stderr.log")
    ((lines == 1)) || fail "vrel $args wrote $lines lines on stderr"
    grep -q '^vrel: .' "$WORK/refused-stderr.log" || fail "vrel $args: the line does not say it is vrel's"
    [[ -z $(xdotool search --name '^vrel' 2>/dev/null) ]] || fail "vrel $args left a window"
    echo "vrel $args: $(cat "$WORK/refused-stderr.log")"
done

echo "PASS"
