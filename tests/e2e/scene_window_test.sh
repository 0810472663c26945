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
# pixel; a scene of triangles (an icosphere generator and an OBJ model beside the scene file)
# shows a lit frame and closes with 0; a bad argument, a bad scene and a bad model each end
# with one line on stderr and exit code 2, without a window.
#
# Every wait polls with a generous deadline (x_session.sh).
# Exit codes: 0 passed, 1 failed, 77 skipped (a tool is missing).

set -euo pipefail

readonly VREL=${1:?usage: scene_window_test.sh PATH/TO/vrel}
readonly IMPORT=/usr/bin/import
readonly CONVERT=/usr/bin/convert
readonly COMPARE=/usr/bin/compare
readonly IDENTIFY=/usr/bin/identify
source "$(dirname "$0")/x_session.sh"

require_tools Xvfb openbox xdotool wmctrl xdpyinfo "$IMPORT" "$CONVERT" "$COMPARE" "$IDENTIFY"
[[ -x $VREL ]] || { echo "FAIL: $VREL is not an executable" >&2; exit 1; }
make_work vrel-scene-e2e

# ---- The scene ----
readonly SCENE=$WORK/still-cluster.toml
cp "$(dirname "$0")/still-cluster.toml" "$SCENE"

# Triangles: a mesh generator's icosphere over a floor read from an OBJ file, found beside the
# scene file.
readonly MESH_SCENE=$WORK/mesh-floor.toml
cat >"$MESH_SCENE" <<'TOML'
format = "vrel-scene"
version = 1
materials = [
  { name = "white", diffuse = [0.8, 0.8, 0.8], ambient = [0.05, 0.05, 0.05] },
  { name = "mirror", diffuse = [0.3, 0.3, 0.3], reflectivity = 0.6 },
]
generator = { name = "mesh:sphere:2", materials = ["white", "mirror", "white"] }
[[models]]
file = "floor.obj"
material = "white"
[[lights]]
color = [1, 1, 1]
position = [-6, 9, -8]
TOML
printf 'v -6 -3 -6\nv 6 -3 -6\nv 6 -3 6\nv -6 -3 6\nf 1 2 3 4\n' >"$WORK/floor.obj"

start_x_session

# ---- Helpers over one running vrel ----
WINDOW=''
TITLE=still-cluster.toml  # the end of the window title find_window looks for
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
    WINDOW=$(xdotool search --onlyvisible --name "^vrel: .*$TITLE\$" 2>/dev/null | head -n1)
    [[ -n $WINDOW ]]
}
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
# Pixels that differ between two screenshots of the same size.
differing() { "$COMPARE" -metric AE "$WORK/$1.png" "$WORK/$2.png" null: 2>&1 || true; }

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
press_t_for_overlay first

step "holding W flies the camera towards the cluster"
shot before-w
lit_before=$(lit_share before-w "$BELOW")
# W is held for 0.4 s, as in the demo's window test: the camera then coasts to a stop a few
# units closer, short of the nearest sphere. Held until a screenshot showed the growth, W flew
# the camera up against a sphere on a busy machine (a sanitizer build beside other tests),
# where the cost view then barely changed the picture.
xdotool keydown w
sleep 0.4
xdotool keyup w
closer() {
    shot after-w || return 1
    greater "$(lit_share after-w "$BELOW")" "$(awk -v l="$lit_before" 'BEGIN { print 1.15 * l + 0.02 }')"
}
wait_for "the cluster to fill more of the picture (it filled $lit_before)" closer
echo "lit share below the overlay: $lit_before before, $(lit_share after-w "$BELOW") after W"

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

# ---- Triangles ----
step "a scene of triangles, a generator's and an OBJ model's, shows a lit frame"
TITLE=mesh-floor.toml
start mesh "$MESH_SCENE"
mesh_frame() { shot mesh-first && [[ $(size_of mesh-first) == 224x161 ]] && greater "$(lit_share mesh-first 224x161+0+0)" 0.05; }
wait_for "a lit 224x161 frame of the mesh scene" mesh_frame
close mesh

# ---- Refusals ----
step "a bad argument, a bad scene or a bad model: one line, exit 2, no window"
printf 'format = "vrel-scene"\nversion = 1\n[[spheres]]\ncenter = [0, 0]\n' >"$WORK/bad.toml"
printf 'v 0 0 0\nv 1 0 0\nf 1 2 3\n' >"$WORK/bad-model.obj"
sed 's/floor.obj/bad-model.obj/' "$MESH_SCENE" >"$WORK/bad-model.toml"
for args in "--bogus" "--threads x $SCENE" "$WORK/bad.toml" "$WORK/missing.toml" "cluster:10" \
    "mesh:sphere:9" "$WORK/bad-model.toml"; do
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
