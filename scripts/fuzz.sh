#!/usr/bin/env bash
# Builds a fuzz target with clang and libFuzzer (address and undefined-behaviour sanitizers on)
# in build/fuzz, then fuzzes it for the given number of seconds (default 60). Two targets:
#
#   kd_walk_fuzz (the default): the kd-tree build and walk, from the seed corpus
#     tests/fuzz/corpus. New inputs go to build/fuzz/corpus, crashes and disagreements to
#     build/fuzz/artifacts/, inputs whose tree build took over a second to build/fuzz/slow/.
#   scene_file_fuzz (FUZZ_TARGET=scene_file_fuzz): the scene-file reader, from the example
#     scenes and tests/fuzz/scene-corpus, with the format's words as a dictionary. New inputs go
#     to build/fuzz/scene-corpus, crashes and broken promises to build/fuzz/scene-artifacts/.
#
# One process (libFuzzer's default; -jobs would move the output into a fuzz-N.log in the
# current directory and end the run at the first finding): the machine is shared.
#
#   bash scripts/fuzz.sh            # 60 seconds
#   bash scripts/fuzz.sh 3600       # an hour
#   FUZZ_ARGS="-max_len=16384" bash scripts/fuzz.sh 600   # extra libFuzzer flags
#   FUZZ_SEEDS_ONLY=1 bash scripts/fuzz.sh 10   # start from the seeds alone (the test script's
#                                               # short run: loading a grown corpus takes longer)
#   FUZZ_TARGET=scene_file_fuzz bash scripts/fuzz.sh 600  # the scene-file reader
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
build=build/fuzz

cmake -S tests/fuzz/libfuzzer -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
target="${FUZZ_TARGET:-kd_walk_fuzz}"
case "$target" in
  kd_walk_fuzz | scene_file_fuzz) ;;
  *) echo "fuzz.sh: unknown FUZZ_TARGET $target (kd_walk_fuzz or scene_file_fuzz)" >&2; exit 2 ;;
esac
ninja -C "$build" -j2 "$target"

if [[ "$target" == scene_file_fuzz ]]; then
  corpus="$build/scene-corpus"
  if [[ "${FUZZ_SEEDS_ONLY:-0}" == 1 ]]; then
    corpus="$build/scene-short-corpus"
    rm -rf "$corpus"
  fi
  mkdir -p "$corpus" "$build/scene-artifacts"
  # Scene files are text; a second is far beyond what a few KiB take to read.
  "$build/scene_file_fuzz" "$corpus" scenes tests/fuzz/scene-corpus \
    -dict=tests/fuzz/scene_file.dict -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len=4096 -print_final_stats=1 -artifact_prefix="$build/scene-artifacts/" ${FUZZ_ARGS:-}
  exit
fi

corpus="$build/corpus"
if [[ "${FUZZ_SEEDS_ONLY:-0}" == 1 ]]; then
  corpus="$build/short-corpus"
  rm -rf "$corpus"
fi
mkdir -p "$corpus" "$build/artifacts" "$build/slow"
export VREL_FUZZ_SLOW_DIR="$PWD/$build/slow"
# Leaks are the sanitizer suite's to find (it replays the corpus under LeakSanitizer); here the
# leak check at exit, over a heap the size of a large build, could stall a run for minutes.
# An input slower than 120 s counts as a hang (-timeout): trees of about 50 spheres already take
# 30 s to build in this instrumented build. The inputs stay under 8 KiB.
"$build/kd_walk_fuzz" "$corpus" tests/fuzz/corpus \
  -max_total_time="$seconds" -timeout=120 -rss_limit_mb=2048 -max_len=8192 \
  -print_final_stats=1 -detect_leaks=0 \
  -artifact_prefix="$build/artifacts/" ${FUZZ_ARGS:-}
