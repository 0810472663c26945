#!/usr/bin/env bash
# Sets up the machine (plus the peer BVH library), builds the benchmarks and runs the peer
# table, the spread of the frame time over process starts, the scaling table, the
# micro-benchmarks and the time from start to the first frame. Speed is compared within one
# run, never against a constant.
#
# Environment: VREL_STARTS (default 10) process starts for the spread.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh libembree-dev
bash scripts/build.sh bench
build/bench/bench/vrel-peer-bench "$@"

# The same binary can run its frames at different speeds in different processes: on a
# virtual machine the host slows one processor or the other, or all of them, for minutes at a
# time, and vrel-render keeps to the processor where its trial frames ran fastest. Each start's
# median frame time at 640x480 with the processor it kept to, and the spread of the medians:
# (max - min) / median.
starts=${VREL_STARTS:-10}
echo
echo "vrel-render --width 640 --height 480 --frames 21, $starts process starts:"
for ((start = 0; start < starts; ++start)); do
  build/bench/tools/vrel-render --width 640 --height 480 --frames 21 |
    awk '/^processor:/ { sub(",", "", $2); cpu = $2 } /^ms per frame:/ { sub(",", "", $5); ms = $5 }
         END { print ms, (cpu == "" ? "-" : cpu) }'
done | sort -g | awk '
  { ms[NR] = $1; list = list sprintf(" %.2f (%s)", $1, $2) }
  END {
    median = NR % 2 ? ms[(NR + 1) / 2] : (ms[NR / 2] + ms[NR / 2 + 1]) / 2
    printf "per-start medians, ms (processor), sorted:%s\n", list
    printf "median of the starts %.2f ms, spread (max - min) / median %.1f %%\n", median,
           100 * (ms[NR] - ms[1]) / median
  }'
echo

# Builds and frames from the demo's 37 spheres to a million, and triangle meshes to a million
# (the bunny among them, which setup.sh makes), against the library BVH. The table is kept in
# build/bench/scaling.md and drawn, log-log, in build/bench/scaling.png.
build/bench/bench/vrel-scaling-bench | tee build/bench/scaling.md
bash scripts/scaling-plot.sh build/bench/scaling.md build/bench/scaling.png
build/bench/bench/vrel-microbench --benchmark_min_time=0.5
build/bench/bench/vrel-startup-bench
if [ -n "${DISPLAY:-}" ]; then
  build/bench/bench/vrel-startup-bench --window
else
  echo "(no DISPLAY: the time to the first frame in a real window is not measured)"
fi
