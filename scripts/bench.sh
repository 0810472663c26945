#!/usr/bin/env bash
# Sets up the machine (plus the peer BVH library), builds the benchmarks and runs the peer
# table and the micro-benchmarks. Speed is compared within one run, never against a constant.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
if ! dpkg-query -W -f='${Status}' libembree-dev 2>/dev/null | grep -q 'install ok installed'; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends libembree-dev >/dev/null
fi
bash scripts/build.sh bench
build/bench/bench/vrel-peer-bench "$@"
build/bench/bench/vrel-microbench --benchmark_min_time=0.5
