#!/usr/bin/env bash
# The wx-free core and its unit tests under the sanitizers, each in a build folder of
# its own (configured once, then built incrementally):
#   build-asan  AddressSanitizer + UndefinedBehaviorSanitizer, every unit test;
#   build-tsan  ThreadSanitizer, the tests where threads meet (the ctest label
#               "threads", given in tests/CMakeLists.txt): a port closed while a reader
#               waits, the flash job worker, the output sink replaced under writers,
#               the board link's reader, the simulated boards' threads.
# The first report of any of them fails the run, and so does a compiler warning.
set -euo pipefail
cd "$(dirname "$0")/.."
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD} CCACHE_NOHASHDIR=1

build() {  # folder, flags
  cmake -S . -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMARET_BUILD_UI=OFF \
    -DLUMARET_WERROR=ON "-DCMAKE_CXX_FLAGS=$2 -fno-omit-frame-pointer" >/dev/null
  cmake --build "$1" -j "$(nproc)" --target unit_tests
}

# gcc 12's maybe-uninitialized analysis sees the address sanitizer's instrumentation of
# libstdc++'s own std::function (inside std::regex) as uninitialized: a false alarm.
build build-asan "-fsanitize=address,undefined -fno-sanitize-recover=all -Wno-maybe-uninitialized"
build build-tsan "-fsanitize=thread"

export ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1:strict_string_checks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
(cd build-asan && ctest -j "$(nproc)" --output-on-failure --timeout 600 -L unit)
(cd build-tsan && ctest -j "$(nproc)" --output-on-failure --timeout 600 -L threads --no-tests=error)
echo "sanitizers: clean"
