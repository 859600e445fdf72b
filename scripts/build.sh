#!/usr/bin/env bash
# Configures (once) and builds into build/: everything (the programs, tests, benchmarks),
# or with "programs" only what a user starts: lumaret, lumaret-factory, lumaret-cli and
# their resources (scripts/run.sh). Warnings are errors here, as in every build the
# tests make; LUMARET_WERROR=OFF builds a tree that a newer compiler finds new warnings in.
set -euo pipefail
cd "$(dirname "$0")/.."
case "${1:-all}" in
  all) targets=() ;;
  programs) targets=(--target lumaret lumaret-factory lumaret-cli lumaret_resources) ;;
  *) echo "usage: scripts/build.sh [all|programs]" >&2; exit 2 ;;
esac
werror=${LUMARET_WERROR:-ON}
if [ ! -f build/build.ninja ] || ! grep -qx "LUMARET_WERROR:BOOL=$werror" build/CMakeCache.txt; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMARET_WERROR="$werror"
fi
cmake --build build -j "$(nproc)" "${targets[@]}"
