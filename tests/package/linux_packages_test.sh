#!/usr/bin/env bash
# What a user gets from a Linux build, taken the user's ways: `cmake --install` into a fresh
# prefix, the .tar.gz unpacked, the .deb unpacked with dpkg-deb. From each, vrel-render must
# render the default golden frame to the bit (and the same frame as PNG), and vrel must start
# with its shared libraries found; the .deb must declare what it needs at run time.
#
# Usage: linux_packages_test.sh BUILD_DIR OUT_DIR   (BUILD_DIR built, e.g. build/release)
set -uo pipefail
build=$(realpath "$1")
OUT=$(realpath -m "$2")
source "$(dirname "$0")/../checks.sh"
source "$(dirname "$0")/golden.sh"
rm -rf "$OUT"
mkdir -p "$OUT"

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")

# Number of pixels in which two images differ.
differing_pixels() { compare -metric AE "$1" "$2" null: 2>&1 || true; }

# Checks an installed tree: ROOT holds bin/ and share/doc/vrel/ as cmake --install lays them.
check_tree() {  # title, root
  local title=$1 root=$2
  local missing=()
  for file in bin/vrel bin/vrel-render share/doc/vrel/README.md share/doc/vrel/LICENSE \
              share/doc/vrel/docs/windows.md share/doc/vrel/docs/demo-window.png \
              share/doc/vrel/docs/scenes.md share/vrel/scenes/demo.toml; do
    [ -e "$root/$file" ] || missing+=("$file")
  done
  if ((${#missing[@]})); then
    fail "$title: missing ${missing[*]}"
    return
  fi
  pass "$title: bin/vrel, bin/vrel-render, README, LICENSE, docs/ and the example scenes in place"

  local dir=$OUT/frames-${title// /-}
  mkdir -p "$dir"
  check_golden_frame "$title: vrel-render" 224x161-t0 "$dir" "$root/bin/vrel-render"
  # The PNG path goes through libpng, a run-time dependency of its own.
  if "$root/bin/vrel-render" --out "$dir/frame.png" >/dev/null 2>"$dir/png.err" &&
     [ "$(differing_pixels "$dir/frame.png" "$dir/224x161-t0.ppm")" = 0 ]; then
    pass "$title: vrel-render writes the same frame as PNG"
  else
    fail "$title: the PNG frame differs from the PPM or was not written ($(head -c 200 "$dir/png.err"))"
  fi
  # Without a display vrel says so and exits 1; a missing library would stop the loader first
  # (exit 127).
  local status=0
  env -u DISPLAY -u WAYLAND_DISPLAY "$root/bin/vrel" >"$dir/vrel.out" 2>"$dir/vrel.err" || status=$?
  if [ "$status" = 1 ] && grep -q '^vrel: ' "$dir/vrel.err"; then
    pass "$title: vrel starts and, without a display, says so ($(head -1 "$dir/vrel.err"))"
  else
    fail "$title: vrel without a display: exit $status, $(head -c 200 "$dir/vrel.err")"
  fi
}
# ---- cmake --install into a fresh prefix ----
if cmake --install "$build" --prefix "$OUT/prefix" >"$OUT/install.log" 2>&1; then
  check_tree "cmake --install" "$OUT/prefix"
else
  fail "cmake --install failed: $(tail -3 "$OUT/install.log")"
fi

# ---- The packages ----
if ! cpack --config "$build/CPackConfig.cmake" -B "$OUT/packages" >"$OUT/cpack.log" 2>&1; then
  fail "cpack failed: $(grep -m3 -i error "$OUT/cpack.log")"
  echo "packages: $passes passed, $failures failed"
  finish
  exit
fi
tarball=$OUT/packages/vrel-$version-Linux.tar.gz
deb=$OUT/packages/vrel_${version}_$(dpkg --print-architecture).deb

if [ -f "$tarball" ]; then
  mkdir -p "$OUT/tar"
  tar -xzf "$tarball" -C "$OUT/tar"
  check_tree ".tar.gz" "$OUT/tar/vrel-$version-Linux"
else
  fail "no $(basename "$tarball") among $(ls "$OUT/packages")"
fi

if [ -f "$deb" ]; then
  dpkg-deb -x "$deb" "$OUT/deb"
  check_tree ".deb" "$OUT/deb/usr"
  # The dependencies come from the binaries (dpkg-shlibdeps); the font from the build's setting.
  depends=$(dpkg-deb -f "$deb" Depends)
  # (A later Debian renames some libraries with a "t64" ending.)
  for package in libsdl2-2.0-0 libsdl2-ttf-2.0-0 libpng16-16 libstdc++6 libc6 fonts-dejavu-core; do
    if grep -Eq "(^|, )$(sed 's/[.+]/\\&/g' <<<"$package")(t64)?( |,|$)" <<<"$depends"; then
      pass ".deb depends on $package"
    else
      fail ".deb does not depend on $package (Depends: $depends)"
    fi
  done
  fields="$(dpkg-deb -f "$deb" Package) $(dpkg-deb -f "$deb" Version)"
  [ "$fields" = "vrel $version" ] && pass ".deb is package vrel, version $version" ||
    fail ".deb says '$fields', expected 'vrel $version'"
else
  fail "no $(basename "$deb") among $(ls "$OUT/packages")"
fi

echo "packages: $passes passed, $failures failed"
finish
