#!/usr/bin/env bash
# A scene too large for the memory the process can have is refused before it is built, with one
# line on stderr and exit code 3, by both programs; scenes that fit still run. The limits are
# set with ulimit: -v (the address space) and -d (the data segment), since Linux overcommits
# and a build that outgrows the machine would otherwise be killed half-way, or swap for minutes.
#
#   memory_refusal_test.sh PATH/TO/vrel PATH/TO/vrel-render
#
# Exit codes: 0 passed, 1 failed, 77 skipped (a sanitizer build, whose shadow memory needs more
# address space than any limit here leaves).

set -euo pipefail

readonly VREL=${1:?usage: memory_refusal_test.sh PATH/TO/vrel PATH/TO/vrel-render}
readonly VREL_RENDER=${2:?usage: memory_refusal_test.sh PATH/TO/vrel PATH/TO/vrel-render}
readonly LIMIT_KB=600000  # some 586 MiB: the demo needs 20 MB; a million spheres are counted at 642

if [[ ${3:-} == sanitized ]]; then
    echo "SKIP: a sanitizer build cannot run under an address-space limit" >&2
    exit 77
fi

WORK=$(mktemp -d "${TMPDIR:-/tmp}/vrel-memory.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# run LIMIT_OPTION EXPECTED_EXIT PROGRAM ARGS...: runs the program under the limit, without a
# display (a scene that got past the memory check would fail to open its window with code 1),
# and checks the exit code; stdout and stderr are left in $WORK.
run() {
    local limit=$1 expected=$2
    shift 2
    local status=0
    (
        ulimit "$limit" "$LIMIT_KB"
        exec env -u DISPLAY -u WAYLAND_DISPLAY SDL_VIDEODRIVER=x11 "$@"
    ) >"$WORK/out" 2>"$WORK/err" || status=$?
    if ((status != expected)); then
        fail "$(basename "$1") ${*:2} under ulimit $limit $LIMIT_KB: exit $status, expected $expected: $(head -c 300 "$WORK/err")"
        return 1
    fi
}

# one_line PREFIX TEXT: stderr is exactly one line that starts with PREFIX and contains TEXT.
one_line() {
    local lines
    lines=$(wc -l <"$WORK/err")
    ((lines == 1)) || fail "$lines lines on stderr: $(cat "$WORK/err")"
    grep -q "^$1" "$WORK/err" || fail "the line does not start with '$1': $(cat "$WORK/err")"
    grep -qF "$2" "$WORK/err" || fail "the line does not say '$2': $(cat "$WORK/err")"
}

for limit in -v -d; do
    echo "-- ulimit $limit $LIMIT_KB"
    if run "$limit" 3 "$VREL_RENDER" --scene random:1000000 --out "$WORK/f.png"; then
        one_line "vrel-render: random:1000000:1 needs about " "MiB of memory, more than the "
        [[ ! -e $WORK/f.png ]] || fail "vrel-render wrote its image after the refusal"
        [[ ! -s $WORK/out ]] || fail "vrel-render printed after the refusal: $(cat "$WORK/out")"
        cat "$WORK/err"
    fi
    if run "$limit" 3 "$VREL" random:1000000; then
        one_line "vrel: random:1000000:1 needs about " "choose a smaller scene"
        cat "$WORK/err"
    fi
    # What fits still runs: the demo's frame, and a scene that reaches its window.
    run "$limit" 0 "$VREL_RENDER" --width 48 --height 32 --out "$WORK/demo.png" &&
        { [[ -s $WORK/demo.png ]] || fail "the demo's frame was not written under the limit"; }
    run "$limit" 1 "$VREL" cluster:4 && one_line "vrel: " "display"
    # Near the limit by the estimate (some 520 MiB counted): the build itself stays within it.
    run "$limit" 1 "$VREL" random:800000 && one_line "vrel: " "display"
done

echo "-- threads take address space of their own"
# 300,000 spheres fit in the limit on one thread; sixteen threads' stacks and allocator arenas
# do not.
run -v 1 "$VREL" random:300000 && one_line "vrel: " "display"
if run -v 3 "$VREL" --threads 16 random:300000; then
    one_line "vrel: random:300000:1 needs about " "or fewer threads"
fi

if ((failures > 0)); then
    echo "$failures failed" >&2
    exit 1
fi
echo "PASS"
