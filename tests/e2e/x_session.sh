# The X session of the window tests: a scratch directory, Xvfb on a free display, openbox as
# the window manager, polling waits and screenshots. Sourced, not run; the caller sets VREL_PID
# for the program it starts, and IMPORT, CONVERT and IDENTIFY to ImageMagick's tools (by their
# full paths, so no wrapper earlier on PATH stands in for them).
#
# Nothing here measures time: every wait polls for a condition and gives up only after a
# generous deadline, so a slow (sanitizer) build on a busy machine passes too.

readonly DEADLINE=${VREL_E2E_DEADLINE:-180}  # seconds any single wait may take
XVFB_PID='' OPENBOX_PID='' VREL_PID='' WORK=''

# require_tools TOOL...: skips the test (exit 77) when one is missing.
require_tools() {
    local tool
    for tool in "$@"; do
        if ! command -v "$tool" >/dev/null; then
            echo "SKIP: $tool is not installed" >&2
            exit 77
        fi
    done
}

stop() {  # stop PID: ends one process this script started and reaps it
    [[ -n $1 ]] || return 0
    kill "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
}
cleanup() {
    stop "$VREL_PID"
    stop "$OPENBOX_PID"
    stop "$XVFB_PID"
    [[ -n $WORK ]] || return 0
    if [[ ${KEEP:-} == 1 ]]; then
        echo "screenshots and logs kept in $WORK" >&2
    else
        rm -rf "$WORK"
    fi
}

# make_work NAME: the scratch directory, removed at exit unless the test failed.
make_work() {
    WORK=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")
    trap cleanup EXIT
    trap 'exit 1' INT TERM HUP
}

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

# The display: Xvfb takes the first free number itself (-displayfd) and writes it once it
# accepts connections. Choosing a number here from the lock files would race with window tests
# running in parallel: two servers on one number, and the loser's test talking to the winner.
start_xvfb() {
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$WORK/display" >"$WORK/xvfb.log" 2>&1 &
    XVFB_PID=$!
    xvfb_listening() {
        kill -0 "$XVFB_PID" 2>/dev/null || fail "Xvfb ended before it took a display"
        [[ $(cat "$WORK/display") == *[0-9]* ]]
    }
    wait_for "Xvfb to take a display" xvfb_listening
    export DISPLAY=":$(tr -dc 0-9 <"$WORK/display")"
    wait_for "the display to answer" xdpyinfo -display "$DISPLAY"
}

# start_x_session: Xvfb, then openbox once it manages the screen.
start_x_session() {
    step "starting Xvfb"
    start_xvfb
    unset WAYLAND_DISPLAY
    echo "display $DISPLAY"
    step "starting openbox"
    source "$(dirname "${BASH_SOURCE[0]}")/openbox.sh"
    start_openbox
    wait_for "openbox to manage the screen" openbox_ready
}

# The window in $WINDOW: keyboard focus through the window manager first; should it not
# answer, straight from the X server.
focus() {
    timeout 10 xdotool windowactivate --sync "$WINDOW" >/dev/null 2>&1 ||
        timeout 10 xdotool windowfocus --sync "$WINDOW" >/dev/null 2>&1 || true
}
focused() { [[ $(xdotool getwindowfocus 2>/dev/null) == "$WINDOW" ]]; }
exited() { ! kill -0 "$VREL_PID" 2>/dev/null; }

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

# The overlay's corner: three lines of text at the top left, a little wider than they need.
readonly CORNER=120x48+0+0
# Below the overlay: what the camera sees, untouched by the text.
readonly BELOW=224x105+0+56

# press_t_for_overlay SHOT: T, then waits for the overlay's black-on-white text in the corner,
# which SHOT (a screenshot taken before) shows without it; the overlay's picture is overlay.png.
press_t_for_overlay() {
    local white_before
    white_before=$(count_colour "$1" "$CORNER" '#FFFFFF')
    xdotool key t
    overlay_shown() {
        shot overlay || return 1
        local white black
        white=$(count_colour overlay "$CORNER" '#FFFFFF')
        black=$(count_colour overlay "$CORNER" '#000000')
        ((white > white_before + 500 && black > 50))
    }
    wait_for "black-on-white overlay text in the top-left corner" overlay_shown
}
