# The golden frames of tests/tools/golden_frames.h, checked on a PPM that a vrel-render from a
# package wrote. Sourced, not run.

golden_frames_table="$(dirname "${BASH_SOURCE[0]}")/../tools/golden_frames.h"

# The recorded hash of the named frame ("224x161-t0", ...): the 64 hex digits that follow the
# name in the golden frame tests' table.
golden_hash() {
  grep -A2 -F "{\"$1\"," "$golden_frames_table" | grep -o -m1 '[0-9a-f]\{64\}'
}

# The frame hash of a PPM that vrel-render wrote, computed as the golden frame tests compute it:
# SHA-256 of the pixel words 0x00RRGGBB, each little-endian (blue, green, red, zero), row after
# row from the top. Prints nothing for a file that is not a binary 8-bit PPM.
ppm_frame_hash() {
  perl -0777 -ne 'binmode STDOUT;
    s/\AP6\n\d+ \d+\n255\n// or exit 1;
    print map { scalar(reverse $_) . "\0" } unpack "(a3)*", $_' "$1" >"$1.words" &&
    sha256sum "$1.words" | cut -d' ' -f1
  rm -f "$1.words"
}

# Renders the named golden frame with the given vrel-render command (a program, or a Wine
# loader and a program) into DIR and says whether it came out as recorded. The frame's size,
# light time and view come from its name: WxH-tT[-cost].
# Usage: check_golden_frame TITLE NAME DIR COMMAND...   (one pass or fail line, led by TITLE)
check_golden_frame() {
  local title=$1 name=$2 dir=$3
  shift 3
  local size=${name%%-*} rest=${name#*-t}
  local args=(--width "${size%x*}" --height "${size#*x}" --time "${rest%%-*}")
  [[ $name == *-cost ]] && args+=(--cost)
  local ppm=$dir/$name.ppm want got
  want=$(golden_hash "$name")
  if [ -z "$want" ]; then
    fail "$title: no golden frame $name in $golden_frames_table"
    return
  fi
  if ! "$@" "${args[@]}" --out "$ppm" >"$dir/$name.out" 2>"$dir/$name.err"; then
    fail "$title: $* failed: $(head -c 300 "$dir/$name.err")"
    return
  fi
  got=$(ppm_frame_hash "$ppm")
  if [ "$got" = "$want" ]; then
    pass "$title: frame $name is the golden frame, to the bit"
  else
    fail "$title: frame $name hashes to ${got:-<not a PPM>}, recorded $want ($ppm)"
  fi
}
