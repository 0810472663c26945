#!/usr/bin/env bash
# Sets up the machine, then builds and runs the whole test suite twice: optimised, and under
# AddressSanitizer with UndefinedBehaviorSanitizer; then the installed tree and the Linux
# packages of the optimised build, the walk's tests on the scalar step, several rendering
# threads under ThreadSanitizer, short fuzz runs, and the Windows cross-build and its zip,
# run under Wine.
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

echo "== packages: cmake --install, the .tar.gz and the .deb, each rendering a golden frame"
bash tests/package/linux_packages_test.sh build/release build/package-test || status=1

echo "== the scalar kd-tree step (built without the SSE2 paths)"
# x86-64 builds walk in vector lanes; targets without SSE2 take the scalar step, which must
# give the same pixels. Its walk, scene and golden-frame tests run here.
if bash scripts/build.sh scalar; then
  for test in kdtree/kdtree_tests kdtree/kdtree_walk_tests render/render_tests; do
    "build/scalar/tests/$test" --gtest_brief=1 || status=1
  done
  (cd build/scalar/tests/tools && ./tools_frame_tests --gtest_brief=1) || status=1
else
  status=1
fi

echo "== several rendering threads under ThreadSanitizer"
# Rows on three threads share the tree, its leaf caches and the platform's allocator.
if bash scripts/build.sh tsan; then
  TSAN_OPTIONS="halt_on_error=1" build/tsan/tools/vrel-render --threads 3 --width 160 --height 120 \
    --frames 3 --out build/tsan/threads.png || status=1
else
  status=1
fi

echo "== short fuzz run of the kd-tree build and walk (from the seeds)"
# Small inputs and a fixed seed: large scenes can take minutes to build under the fuzzer's
# instrumentation, which is for the long runs of docs/reliability.md, not for every test run.
FUZZ_SEEDS_ONLY=1 FUZZ_ARGS="-max_len=128 -seed=1" timeout -k 10 300 bash scripts/fuzz.sh 10 || status=1

echo "== short fuzz run of the scene-file reader (from the seeds)"
FUZZ_TARGET=scene_file_fuzz FUZZ_SEEDS_ONLY=1 FUZZ_ARGS="-seed=1" timeout -k 10 300 \
  bash scripts/fuzz.sh 10 || status=1

echo "== windows cross-build under Wine"
bash scripts/windows-test.sh || status=1
exit $status
