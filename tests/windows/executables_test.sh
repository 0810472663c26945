#!/usr/bin/env bash
# What the Windows executables are, read from their files (no Wine needed): the right machine
# and subsystem, only system DLLs imported (libgcc, libstdc++ and winpthread linked in), and in
# the 32-bit build no x87 arithmetic in the ray tracer's code (its floats are SSE, as on x86-64).
#
# Usage: executables_test.sh BUILD_DIR ARCH OUT_DIR   (ARCH: x86_64 or i686)
set -uo pipefail
build=$1
arch=$2
OUT=$3
source "$(dirname "$0")/common.sh"
mkdir -p "$OUT"
objdump=$arch-w64-mingw32-objdump

# DLLs a bare Windows has.
system_dlls='^(KERNEL32|USER32|GDI32|WINMM|msvcrt)\.dll$'
case $arch in
  x86_64) want_format=pei-x86-64 ;;
  i686) want_format=pei-i386 ;;
esac

# exe | subsystem
programs=(
  "app/vrel.exe|Windows GUI"
  "tools/vrel-render.exe|Windows CUI"
)
for row in "${programs[@]}"; do
  IFS='|' read -r exe want_subsystem <<<"$row"
  file=$build/$exe
  name=$(basename "$exe")
  if [ ! -f "$file" ]; then
    fail "$arch $name was not built"
    continue
  fi
  "$objdump" -p "$file" >"$OUT/$name.headers"
  format=$(grep -o 'file format [^ ]*' "$OUT/$name.headers" | head -1 | cut -d' ' -f3)
  [ "$format" = "$want_format" ] && pass "$arch $name is $format" ||
    fail "$arch $name is $format, expected $want_format"
  grep -q "($want_subsystem)" "$OUT/$name.headers" && pass "$arch $name: $want_subsystem subsystem" ||
    fail "$arch $name: not a $want_subsystem program"
  others=$(grep 'DLL Name:' "$OUT/$name.headers" | awk '{ print $3 }' | grep -Eiv "$system_dlls" | tr '\n' ' ')
  [ -z "$others" ] && pass "$arch $name imports system DLLs only" ||
    fail "$arch $name needs DLLs a bare Windows lacks: $others"
done

if [ "$arch" = i686 ]; then
  x87=0
  for lib in render/libvrel_render.a kdtree/libvrel_kdtree.a geometry/libvrel_geometry.a \
             app/libvrel_demo.a core/libvrel_core.a; do
    count=$("$objdump" -d "$build/$lib" | grep -cE '\s(fadd|fsub|fmul|fdiv|fsqrt|fprem)[a-z]*\s')
    x87=$((x87 + count))
  done
  [ "$x87" = 0 ] && pass "i686: the ray tracer's float arithmetic is SSE (no x87 arithmetic)" ||
    fail "i686: $x87 x87 arithmetic instructions in the ray tracer's libraries"
fi

finish
