#!/usr/bin/env bash
# Sets up the machine (plus the peer BVH library), builds the benchmarks and runs the peer
# table, the scaling table, the micro-benchmarks and the time from start to the first frame.
# Speed is compared within one run, never against a constant.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh libembree-dev
bash scripts/build.sh bench
build/bench/bench/vrel-peer-bench "$@"
# Builds and frames from the demo's 37 spheres to a million, against the library BVH.
build/bench/bench/vrel-scaling-bench
build/bench/bench/vrel-microbench --benchmark_min_time=0.5
build/bench/bench/vrel-startup-bench
if [ -n "${DISPLAY:-}" ]; then
  build/bench/bench/vrel-startup-bench --window
else
  echo "(no DISPLAY: the time to the first frame in a real window is not measured)"
fi
