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

echo "== windows cross-build under Wine"
bash scripts/windows-test.sh || status=1
exit $status
