#!/usr/bin/env bash
# Configures (once) and builds everything into build/. Warnings are errors here, as in
# every build the tests make; LUMARET_WERROR=OFF builds a tree that a newer compiler
# finds new warnings in.
set -euo pipefail
cd "$(dirname "$0")/.."
werror=${LUMARET_WERROR:-ON}
if [ ! -f build/build.ninja ] || ! grep -qx "LUMARET_WERROR:BOOL=$werror" build/CMakeCache.txt; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMARET_WERROR="$werror"
fi
cmake --build build -j "$(nproc)"
