#!/usr/bin/env bash
# vrel-render.exe under Wine against the Linux vrel-render built from the same tree: the demo
# frames must be the same to the bit (the float flags are the same and both builds do their
# float arithmetic in SSE), so must the kd-tree dump and the statistics line; and the tool's
# file handling must hold on Windows (replacing files, backslash paths, PPM only).
#
# Usage: render_tool_test.sh WINDOWS_EXE LINUX_RENDER OUT_DIR   (WINE and WINEPREFIX set)
set -uo pipefail
exe=$(realpath "$1")
linux_render=$(realpath "$2")
OUT=$(realpath -m "$3")
source "$(dirname "$0")/common.sh"
rm -rf "$OUT"
mkdir -p "$OUT"

# ---- The golden frames: name, then the arguments that render it ----
frames=(
  "224x161-t0|--width 224 --height 161 --time 0"
  "224x161-t0-cost|--width 224 --height 161 --time 0 --cost"
  "640x480-t2.5|--width 640 --height 480 --time 2.5"
  "640x480-t2.5-cost|--width 640 --height 480 --time 2.5 --cost"
  # Rows shared among threads (winpthread under std::thread on Windows) give the same words.
  "640x480-t2.5-threads3|--width 640 --height 480 --time 2.5 --threads 3"
  # Generated scenes: the same spheres from the same name on every build, and the surface
  # area build's tree (its costs are doubles) the same to the bit.
  "cluster4-sah|--width 160 --height 120 --scene cluster:4"
  "random2000-seed7-sah|--width 160 --height 120 --scene random:2000:7"
  # Scene files (read from the source tree, the current directory): the demo written out,
  # built by the search as the demo is, and a hand-made scene built by the surface area
  # heuristic on two threads.
  "demo-file-search|--width 224 --height 161 --scene scenes/demo.toml --build search"
  "mirror-room-file-threads2|--width 160 --height 120 --time 1.5 --scene scenes/mirror-room.toml --threads 2"
)
for row in "${frames[@]}"; do
  name=${row%%|*}
  read -r -a args <<<"${row#*|}"
  linux_ppm=$OUT/linux-$name.ppm
  windows_ppm=$OUT/windows-$name.ppm
  if ! "$linux_render" "${args[@]}" --out "$linux_ppm" >"$OUT/linux-$name.txt" 2>&1; then
    fail "frame $name: the Linux vrel-render failed"
    continue
  fi
  if ! run_wine "$OUT/windows-$name.txt" "$OUT/windows-$name.err" "$exe" "${args[@]}" \
      --out "$windows_ppm"; then
    fail "frame $name: vrel-render.exe failed: $(head -c 300 "$OUT/windows-$name.err")"
    continue
  fi
  if cmp -s "$linux_ppm" "$windows_ppm"; then
    pass "frame $name: identical to the Linux build's"
  else
    fail "frame $name: $(differing_pixels "$linux_ppm" "$windows_ppm") pixels differ from the Linux build's"
  fi
  # The first line is the tree's statistics, the same float arithmetic in text.
  if [ "$(head -1 "$OUT/linux-$name.txt")" = "$(head -1 "$OUT/windows-$name.txt")" ]; then
    pass "frame $name: statistics line $(head -1 "$OUT/windows-$name.txt")"
  else
    fail "frame $name: statistics '$(head -1 "$OUT/windows-$name.txt")', Linux '$(head -1 "$OUT/linux-$name.txt")'"
  fi
done

# ---- Every vector form of the walk: the Windows build offers the forms the Linux build does
# and chooses the same one; each form this processor runs gives the Linux build's words, on two
# threads, whose stacks start with only the 16-byte alignment Windows guarantees; a form it
# does not run is refused alike ----
lane_scenes=(
  "demo|--width 224 --height 161 --time 0"
  "cluster4|--width 160 --height 120 --scene cluster:4"
  "scatter|--width 160 --height 120 --time 1.5 --scene mesh:scatter:12:2"
)
# The machine field of the PE header: 8664 for x86-64; the 32-bit program walks in SSE2 lanes
# at most.
pe_offset=$(od -An -tu4 -j60 -N4 "$exe" | tr -d ' ')
wide=0
[ "$(od -An -tx2 -j$((pe_offset + 4)) -N2 "$exe" | tr -d ' ')" = 8664 ] && wide=1
for lanes in default avx512 avx2 sse2 scalar; do
  for row in "${lane_scenes[@]}"; do
    name=lanes-$lanes-${row%%|*}
    read -r -a args <<<"${row#*|} --threads 2"
    [ "$lanes" = default ] || args+=(--lanes "$lanes")
    linux_ppm=$OUT/linux-$name.ppm
    windows_ppm=$OUT/windows-$name.ppm
    "$linux_render" "${args[@]}" --out "$linux_ppm" >"$OUT/linux-$name.txt" 2>&1
    linux_status=$?
    run_wine "$OUT/windows-$name.txt" "$OUT/windows-$name.err" "$exe" "${args[@]}" --out "$windows_ppm"
    windows_status=$?
    if ((!wide)) && [[ $lanes == avx2 || $lanes == avx512 ]]; then
      if ((windows_status != 0)); then
        pass "$name: not built into the 32-bit program, refused (exit $windows_status)"
      else
        fail "$name: the 32-bit program ran a form it does not build"
      fi
      continue
    fi
    if ((linux_status != 0)); then
      if ((windows_status == linux_status)); then
        pass "$name: refused as on Linux (exit $linux_status)"
      else
        fail "$name: Linux refused it (exit $linux_status), vrel-render.exe gave exit $windows_status"
      fi
      continue
    fi
    linux_lanes=$(grep '^lanes:' "$OUT/linux-$name.txt")
    windows_lanes=$(grep '^lanes:' "$OUT/windows-$name.txt")
    if ((windows_status != 0)); then
      fail "$name: vrel-render.exe failed (exit $windows_status): $(head -c 300 "$OUT/windows-$name.err")"
    elif ((wide)) && [ "$linux_lanes" != "$windows_lanes" ]; then
      fail "$name: vrel-render.exe says '$windows_lanes', Linux '$linux_lanes'"
    elif cmp -s "$linux_ppm" "$windows_ppm"; then
      pass "$name: ${windows_lanes#lanes: }, identical to the Linux build's"
    else
      fail "$name: $(differing_pixels "$linux_ppm" "$windows_ppm") pixels differ from the Linux build's"
    fi
  done
done

# ---- The kd-tree dump holds every split plane and bound as float bits ----
"$linux_render" --dump-tree "$OUT/linux-tree.txt" >/dev/null 2>&1
if run_wine "$OUT/dump.out" "$OUT/dump.err" "$exe" --dump-tree "$OUT/windows-tree.txt" &&
   cmp -s "$OUT/linux-tree.txt" "$OUT/windows-tree.txt"; then
  pass "tree dump: identical to the Linux build's, LF line ends"
else
  fail "tree dump differs from the Linux build's (or the tool failed)"
fi

"$linux_render" --scene random:2000:7 --dump-tree "$OUT/linux-random-tree.txt" >/dev/null 2>&1
if run_wine "$OUT/dump-random.out" "$OUT/dump-random.err" "$exe" --scene random:2000:7 \
     --dump-tree "$OUT/windows-random-tree.txt" &&
   cmp -s "$OUT/linux-random-tree.txt" "$OUT/windows-random-tree.txt"; then
  pass "random scene's surface-area tree dump: identical to the Linux build's"
else
  fail "random scene's surface-area tree dump differs from the Linux build's (or the tool failed)"
fi

# ---- Command lines: name | arguments | exit code | what stderr must say ("" for nothing) ----
# @DIR@ is a scratch directory given in Linux form, @WDIR@ the same in Windows form.
existing_dir=$OUT/cases
mkdir -p "$existing_dir/a-directory.ppm"
echo "an older frame" >"$existing_dir/replaced.ppm"
cases=(
  "help|--help|0|"
  "PNG refused before rendering|--out @DIR@/frame.png|2|^vrel-render: --out: PNG output is not available"
  "PNG refused in any letter case|--out @DIR@/frame.PnG|2|^vrel-render: --out: PNG output is not available"
  "PPM in capitals accepted|--out @DIR@/capitals.PPM|0|"
  "existing file replaced|--out @DIR@/replaced.ppm|0|"
  "backslash path|--out @WDIR@\\backslash.ppm|0|"
  "drive-relative path|--out Z:drive-relative.ppm|0|"
  "plain file name|--out plain.ppm|0|"
  "directory refused|--out @DIR@/a-directory.ppm|2|^vrel-render: cannot write .*: it is a directory$"
  "missing directory refused|--out @DIR@/no-such-dir/frame.ppm|2|^vrel-render: cannot create a file in "
  "bad width|--width 0|2|^vrel-render: --width: 0 is out of range"
)
wdir=$(windows_path "$existing_dir")
cd "$existing_dir" || exit 1  # where relative paths land (drive Z: is the Linux root)
for row in "${cases[@]}"; do
  IFS='|' read -r name arguments want_status want_stderr <<<"$row"
  arguments=${arguments//@DIR@/$existing_dir}
  arguments=${arguments//@WDIR@/$wdir}
  read -r -a args <<<"$arguments"
  status=0
  run_wine "$OUT/case.out" "$OUT/case.err" "$exe" "${args[@]}" || status=$?
  lines=$(wc -l <"$OUT/case.err")
  if [ "$status" != "$want_status" ]; then
    fail "$name: exit $status, expected $want_status ($(head -c 200 "$OUT/case.err"))"
  elif [ -z "$want_stderr" ] && [ "$lines" != 0 ]; then
    fail "$name: unexpected stderr: $(head -c 200 "$OUT/case.err")"
  elif [ -n "$want_stderr" ] && { [ "$lines" != 1 ] || ! grep -Eq "$want_stderr" "$OUT/case.err"; }; then
    fail "$name: stderr '$(head -c 200 "$OUT/case.err")', expected one line matching '$want_stderr'"
  else
    pass "$name: exit $status"
  fi
done

# What the cases must have left behind: the written frames equal the default golden frame, the
# refused ones are absent, and no temporary file is left over.
default_frame=$OUT/linux-224x161-t0.ppm
for written in capitals.PPM replaced.ppm backslash.ppm drive-relative.ppm plain.ppm; do
  if cmp -s "$default_frame" "$existing_dir/$written"; then
    pass "$written holds the default frame"
  else
    fail "$written does not hold the default frame"
  fi
done
for absent in frame.png frame.PnG; do
  [ -e "$existing_dir/$absent" ] && fail "$absent was written although refused" || pass "$absent not written"
done
leftovers=$(find "$existing_dir" -name '.*.tmp-*' | wc -l)
[ "$leftovers" = 0 ] && pass "no temporary files left" || fail "$leftovers temporary files left in $existing_dir"

finish
