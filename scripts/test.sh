#!/usr/bin/env bash
# Sets up the machine, then builds and runs the whole test suite twice: optimised, and under
# AddressSanitizer with UndefinedBehaviorSanitizer; then the Windows cross-build, run under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

status=0
for preset in release asan; do
  echo "== $preset build"
  bash scripts/build.sh "$preset"
  echo "== $preset tests"
  ctest --preset "$preset" -j"$(nproc)" || status=1
done

echo "== short fuzz run of the kd-tree build and walk (from the seeds)"
# Small inputs and a fixed seed: large scenes can take minutes to build under the fuzzer's
# instrumentation, which is for the long runs of docs/reliability.md, not for every test run.
FUZZ_SEEDS_ONLY=1 FUZZ_ARGS="-max_len=128 -seed=1" timeout -k 10 300 bash scripts/fuzz.sh 10 || status=1

echo "== windows cross-build under Wine"
bash scripts/windows-test.sh || status=1
exit $status
