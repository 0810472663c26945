#!/usr/bin/env bash
# The Windows .zip as a user gets it: made by CPack from the MinGW build, it holds both
# executables (the very files the other tests ran), the README, the licence and docs/ in one
# folder; unpacked, its vrel-render.exe renders the default golden frame to the bit under Wine.
#
# Usage: zip_package_test.sh BUILD_DIR OUT_DIR   (WINE and WINEPREFIX set; WINE empty: this
#        machine cannot run the build's executables, and the frame is reported as skipped)
set -uo pipefail
build=$(realpath "$1")
OUT=$(realpath -m "$2")
source "$(dirname "$0")/common.sh"
source "$(dirname "$0")/../package/golden.sh"
rm -rf "$OUT"
mkdir -p "$OUT"

if ! cpack --config "$build/CPackConfig.cmake" -B "$OUT/packages" >"$OUT/cpack.log" 2>&1; then
  fail "cpack failed: $(grep -m3 -i error "$OUT/cpack.log")"
  finish
  exit
fi
zips=("$OUT"/packages/vrel-*.zip)
if [ ! -f "${zips[0]}" ]; then
  fail "cpack made no zip ($(ls "$OUT/packages"))"
  finish
  exit
fi
zip=${zips[0]}
top=$(basename "$zip" .zip)  # vrel-<version>-win64 or -win32: the folder the zip unpacks to

mkdir -p "$OUT/unpacked"
(cd "$OUT/unpacked" && cmake -E tar xf "$zip")
root=$OUT/unpacked/$top
missing=()
for file in vrel.exe vrel-render.exe README.md LICENSE docs/windows.md; do
  [ -f "$root/$file" ] || missing+=("$file")
done
if ((${#missing[@]})); then
  fail "$(basename "$zip"): missing ${missing[*]}"
else
  pass "$(basename "$zip"): vrel.exe, vrel-render.exe, README.md, LICENSE and docs/ in $top/"
fi
for exe in app/vrel.exe tools/vrel-render.exe; do
  name=$(basename "$exe")
  cmp -s "$build/$exe" "$root/$name" && pass "$name in the zip is the tested build's" ||
    fail "$name in the zip differs from $build/$exe"
done

if [ -n "$WINE" ]; then
  check_golden_frame "the zip's vrel-render.exe" 224x161-t0 "$OUT" "$WINE" "$root/vrel-render.exe"
else
  echo "  skip  the zip's vrel-render.exe: this machine cannot run these Windows programs"
fi

finish
