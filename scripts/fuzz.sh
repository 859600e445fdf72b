#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer, UBSan) into
# build-fuzz/ and runs each for a while: scripts/fuzz.sh [seconds per target] [target...]
# (default 60 s, every target). The corpus of each target grows in build-fuzz/corpus/
# from the seeds make_seeds writes; an input that crashes or hangs a target is kept in
# build-fuzz/crashes/ and the script fails.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true

scripts/install-deps.sh clang libclang-rt-dev
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD} CCACHE_NOHASHDIR=1
if [ ! -f build-fuzz/build.ninja ] || ! grep -qx "LUMARET_WERROR:BOOL=ON" build-fuzz/CMakeCache.txt; then
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DLUMARET_BUILD_UI=OFF -DLUMARET_BUILD_TESTS=OFF -DLUMARET_BUILD_FUZZ=ON -DLUMARET_WERROR=ON \
    "-DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
fi
cmake --build build-fuzz -j "$(nproc)" --target fuzz_targets

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in fuzz/*_fuzz.cpp; do targets+=("$(basename "$f" _fuzz.cpp)"); done
fi
build-fuzz/fuzz/make_seeds build-fuzz/corpus tests/fixtures
mkdir -p build-fuzz/crashes
failed=()
for t in "${targets[@]}"; do
  echo "fuzz: $t for ${seconds} s"
  # -timeout: one input running this long is a hang; -rss_limit_mb: memory that grows
  # with what a device sends shows as a failure.
  if ! build-fuzz/fuzz/${t}_fuzz build-fuzz/corpus/"$t" -max_total_time="$seconds" -timeout=10 \
      -rss_limit_mb=1024 -max_len=8192 -print_final_stats=1 \
      -artifact_prefix=build-fuzz/crashes/"$t"- > build-fuzz/"$t".log 2>&1; then
    failed+=("$t")
    tail -n 40 build-fuzz/"$t".log >&2
  fi
  grep -E "^(stat::number_of_executed_units|stat::peak_rss_mb)" build-fuzz/"$t".log | tr '\n' ' ' || true
  echo
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: failures in ${failed[*]} (inputs in build-fuzz/crashes/)" >&2
  exit 1
fi
echo "fuzz: ${#targets[@]} targets ran clean"
