#!/usr/bin/env bash
# Cross-builds vrel.exe and vrel-render.exe for Windows with MinGW-w64, for x86-64 and for
# 32-bit x86, and tests them from Linux under Wine (docs/windows.md):
#   - what the executables are (machine, subsystem, only system DLLs, SSE floats in 32 bits);
#   - the clock library on the real services: setFpuPrecision sets the x87 precision field;
#   - vrel-render.exe's demo frames, tree dump and statistics against the Linux vrel-render
#     built from the same tree, word for word, in each vector form of the walk, and its file
#     handling on Windows;
#   - the .zip package (CPack): both executables, README, licence and docs; its vrel-render.exe
#     renders the default golden frame;
#   - vrel.exe on a virtual X display: drawn, flown with a held key, resized, closed, exit 0;
#     and with a scene file, on one thread and two, and refusing a bad one in a message box.
# The 32-bit executables run only where this machine can run 32-bit Windows programs; elsewhere
# those runs are reported as skipped. Ends with "windows: N passed, N failed[, N skipped]".
#
# Environment: VREL_JOBS (default 2) build jobs; VREL_WINDOWS_TIMING=0 skips the frame-rate
# table printed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=${VREL_JOBS:-2}
bash scripts/setup-windows.sh

build() {  # build directory, then extra cmake arguments
  local dir=$1
  shift
  cmake -G Ninja -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DVREL_BUILD_TESTS=OFF "$@" >/dev/null
}
echo "== Windows builds (x86-64, 32-bit x86) and the Linux reference vrel-render"
build build/windows-x86_64 -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake"
build build/windows-i686 -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-i686.cmake"
build build/windows-linux-ref
ninja -C build/windows-x86_64 -j"$jobs" | grep -v '^\[' || true
ninja -C build/windows-i686 -j"$jobs" | grep -v '^\[' || true
ninja -C build/windows-linux-ref -j"$jobs" vrel-render | grep -v '^\[' || true
# The clock probe (tests/windows/clock_probe.cpp) against each build's clock library, with that
# build's flags.
x86_64-w64-mingw32-g++-posix -std=c++17 -O2 -ffp-contract=off -fno-fast-math -Wall -Wextra -I. \
  tests/windows/clock_probe.cpp build/windows-x86_64/app/libvrel_clock.a -lwinmm -static \
  -o build/windows-x86_64/clock_probe.exe
i686-w64-mingw32-g++-posix -std=c++17 -O2 -ffp-contract=off -fno-fast-math -Wall -Wextra -I. \
  -msse2 -mfpmath=sse tests/windows/clock_probe.cpp build/windows-i686/app/libvrel_clock.a \
  -lwinmm -static -o build/windows-i686/clock_probe.exe
for exe in build/windows-{x86_64,i686}/{app/vrel,tools/vrel-render,clock_probe}.exe build/windows-linux-ref/tools/vrel-render; do
  [ -x "$exe" ] || { echo "windows-test: $exe was not built" >&2; exit 1; }
done
linux_render=$root/build/windows-linux-ref/tools/vrel-render

# ---- One Wine prefix for the whole run, kept under build/ between runs ----
export WINEPREFIX=$root/build/windows-wine
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine64=/usr/lib/wine/wine64  # Wine's own 64-bit loader: plain `wine` may pick the 32-bit one
# 32-bit programs: Debian's 32-bit loader where wine32 is installed, else a loader that can run
# them itself (a WoW64 build of Wine). Tried below before anything relies on it.
wine32=/usr/lib/wine/wine
[ -x "$wine32" ] || wine32=$wine64
wineserver=/usr/lib/wine/wineserver64
[ -x "$wineserver" ] || wineserver=/usr/lib/wine/wineserver
# Wine starts this server too, and the window test waits for it to end (demo_window_test.sh).
export WINESERVER=$wineserver
stop_wine() { "$wineserver" -k 2>/dev/null || true; }
trap stop_wine EXIT
# Made without a display: a prefix keeps no choice of graphics driver; each server's desktop
# process makes that choice when it starts (see demo_window_test.sh).
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "== making the Wine prefix $WINEPREFIX"
  "$wine64" wineboot --init >/dev/null 2>&1
  "$wineserver" -w
fi

results=build/windows-test
rm -rf "$results"
mkdir -p "$results"
log=$results/all.log
: >"$log"
# Each test script prints "  ok    ..." or "  FAIL  ..." per check; a script that ends in error
# without saying which check failed counts as one failure.
run_test() {  # title, then the command
  local title=$1
  shift
  echo "== $title"
  local before status=0
  before=$(grep -c '^  FAIL ' "$log" || true)
  "$@" >"$results/current.log" 2>&1 || status=$?
  cat "$results/current.log" | tee -a "$log"
  if ((status)) && [ "$(grep -c '^  FAIL ' "$log" || true)" = "$before" ]; then
    echo "  FAIL  $title: ended with status $status" | tee -a "$log"
  fi
}

run_test "x86-64 executables" bash tests/windows/executables_test.sh build/windows-x86_64 x86_64 "$results/exe-x86_64"
run_test "i686 executables" bash tests/windows/executables_test.sh build/windows-i686 i686 "$results/exe-i686"
run_test "x86-64 clock and x87 precision under Wine" "$wine64" build/windows-x86_64/clock_probe.exe
WINE=$wine64 run_test "x86-64 vrel-render.exe under Wine" \
  bash tests/windows/render_tool_test.sh build/windows-x86_64/tools/vrel-render.exe "$linux_render" "$results/render-x86_64"
WINE=$wine64 run_test "x86-64 zip package" \
  bash tests/windows/zip_package_test.sh build/windows-x86_64 "$results/zip-x86_64"
WINE=$wine64 run_test "x86-64 vrel.exe under Wine on Xvfb" \
  bash tests/windows/demo_window_test.sh build/windows-x86_64/app/vrel.exe "$results/demo-x86_64"
WINE=$wine64 run_test "x86-64 vrel.exe SCENE under Wine on Xvfb" \
  bash tests/windows/scene_window_test.sh build/windows-x86_64/app/vrel.exe "$results/scene-x86_64"

echo "== i686: can this machine run 32-bit Windows programs?"
if help=$(timeout 120 "$wine32" build/windows-i686/tools/vrel-render.exe --help 2>&1) &&
   grep -q -- '--width' <<<"$help"; then
  echo "  yes ($wine32)"
  run_test "i686 clock and x87 precision under Wine" "$wine32" build/windows-i686/clock_probe.exe
  WINE=$wine32 run_test "i686 vrel-render.exe under Wine" \
    bash tests/windows/render_tool_test.sh build/windows-i686/tools/vrel-render.exe "$linux_render" "$results/render-i686"
  WINE=$wine32 run_test "i686 zip package" \
    bash tests/windows/zip_package_test.sh build/windows-i686 "$results/zip-i686"
  WINE=$wine32 run_test "i686 vrel.exe under Wine on Xvfb" \
    bash tests/windows/demo_window_test.sh build/windows-i686/app/vrel.exe "$results/demo-i686"
  WINE=$wine32 run_test "i686 vrel.exe SCENE under Wine on Xvfb" \
    bash tests/windows/scene_window_test.sh build/windows-i686/app/vrel.exe "$results/scene-i686"
else
  echo "  no: $(head -1 <<<"$help")"
  # The zip is still made and its contents checked; only its frame needs Wine.
  WINE= run_test "i686 zip package" \
    bash tests/windows/zip_package_test.sh build/windows-i686 "$results/zip-i686"
  for title in "i686 clock and x87 precision under Wine" "i686 vrel-render.exe under Wine" \
               "i686 vrel.exe under Wine on Xvfb" "i686 vrel.exe SCENE under Wine on Xvfb"; do
    echo "  skip  $title: this machine cannot run 32-bit Windows programs" | tee -a "$log"
  done
fi

if [ "${VREL_WINDOWS_TIMING:-1}" != 0 ]; then
  echo "== frame rate, vrel-render --frames 10 (informative; the machine may be shared)"
  for size in "224 161" "640 480"; do
    read -r w h <<<"$size"
    linux=$("$linux_render" --width "$w" --height "$h" --frames 10 | grep '^ms per frame')
    windows=$("$wine64" build/windows-x86_64/tools/vrel-render.exe --width "$w" --height "$h" \
      --frames 10 | tr -d '\r' | grep '^ms per frame')
    echo "  ${w}x${h} Linux:               $linux"
    echo "  ${w}x${h} Windows x86-64/Wine: $windows"
  done
fi

passed=$(grep -c '^  ok ' "$log" || true)
failed=$(grep -c '^  FAIL ' "$log" || true)
skipped=$(grep -c '^  skip ' "$log" || true)
if ((skipped)); then
  echo "windows: $passed passed, $failed failed, $skipped skipped"
else
  echo "windows: $passed passed, $failed failed"
fi
((failed == 0))
