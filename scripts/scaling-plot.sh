#!/usr/bin/env bash
# Draws the scaling table of vrel-scaling-bench (its Markdown rows) as a log-log plot: build ms
# and 640x480 frame ms against the number of shapes, for vrel's surface-area build and the BVH
# library, the clusters, the random spheres and the triangle scenes (mesh, bunny) apart. Rows
# that gave up are left out.
#
#   build/bench/bench/vrel-scaling-bench | tee build/bench/scaling.md
#   bash scripts/scaling-plot.sh build/bench/scaling.md build/bench/scaling.png
set -euo pipefail
cd "$(dirname "$0")/.."
table=${1:?usage: scaling-plot.sh TABLE.md OUT.png}
out=${2:?usage: scaling-plot.sh TABLE.md OUT.png}
bash scripts/setup.sh gnuplot-nox >/dev/null

data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT
# One file per builder and family of scenes: shapes, build ms, frame ms.
awk -F'|' -v dir="$data" '
  function trim(s) { gsub(/^ +| +$/, "", s); return s }
  NF >= 10 {
    scene = trim($2); shapes = trim($3); builder = trim($4); build = trim($5); frame = trim($9)
    if (shapes !~ /^[0-9]+$/ || build !~ /^[0-9.]+$/ || frame !~ /^[0-9.]+$/) next
    if (builder != "vrel sah" && builder != "BVH library") next
    family = scene ~ /^cluster:/ ? "cluster" : scene ~ /^random:/ ? "random" : "triangles"
    who = builder == "vrel sah" ? "vrel" : "library"
    print shapes, build, frame >> (dir "/" who "-" family ".dat")
  }' "$table"

families=(cluster random triangles)
for family in "${families[@]}"; do
  for who in vrel library; do
    series="$data/$who-$family.dat"
    [ -f "$series" ] || { echo "scaling-plot: no $who $family rows in $table" >&2; exit 1; }
    sort -n -o "$series" "$series"
  done
done

# Column 2 is build ms, column 3 frame ms. Lines join the sizes of a sphere family; the triangle
# scenes differ in kind as well as in size, so they stand as points.
curves() {
  local column=$1 plot="" family style
  for family in "${families[@]}"; do
    case $family in
      cluster) style="linespoints pt 7" ;;
      random) style="linespoints pt 9 dt 2" ;;
      triangles) style="points pt 6 ps 1.5" ;;
    esac
    plot+="\"$data/vrel-$family.dat\" using 1:$column with $style lc rgb \"#c03020\" title \"vrel sah, $family\", "
    plot+="\"$data/library-$family.dat\" using 1:$column with $style lc rgb \"#2050c0\" title \"BVH library, $family\", "
  done
  echo "${plot%, }"
}

gnuplot <<PLOT
set terminal pngcairo size 1100,480 font "DejaVu Sans,10"
set output "$out"
set multiplot layout 1,2
set logscale xy
set grid
set key top left
set xlabel "shapes"
set format x "10^{%L}"
set title "build, ms (one thread)"
plot $(curves 2)
set title "640x480 frame, ms (one thread)"
plot $(curves 3)
unset multiplot
PLOT
echo "scaling-plot: wrote $out"
