#!/usr/bin/env bash
# Prepares the libraries the Windows build needs and Debian does not ship for
# mingw-w64, once, into the cache next to wxWidgets: GoogleTest from Debian's
# googletest sources, and a view of the nlohmann-json headers. (Ports are listed through SetupAPI on Windows, so no
# libserialport is needed there.)
set -euo pipefail
source "$(dirname "$0")/common.sh"

DEPS_STAMP=$WIN_CACHE/deps/.complete
[ -f "$DEPS_STAMP" ] && exit 0
start=$(date +%s)
prefix=$WIN_CACHE/deps
log=$WIN_CACHE/deps-build.log
mkdir -p "$prefix"
: >"$log"

# GoogleTest, built with the same toolchain file as the project.
rm -rf "$WIN_CACHE/gtest-build"
cmake -S /usr/src/googletest -B "$WIN_CACHE/gtest-build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$REPO_ROOT/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
  -DBUILD_SHARED_LIBS=OFF -Dgtest_disable_pthreads=OFF >>"$log" 2>&1
cmake --build "$WIN_CACHE/gtest-build" -j2 >>"$log" 2>&1
cmake --install "$WIN_CACHE/gtest-build" >>"$log" 2>&1

# nlohmann-json is header-only: the Windows build sees Debian's headers through a
# folder of their own, since /usr/include as a whole would shadow mingw's C library.
mkdir -p "$prefix/include" "$prefix/lib/cmake/nlohmann_json"
ln -sfn /usr/include/nlohmann "$prefix/include/nlohmann"
cat >"$prefix/lib/cmake/nlohmann_json/nlohmann_jsonConfig.cmake" <<'CONFIG'
if(NOT TARGET nlohmann_json::nlohmann_json)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${CMAKE_CURRENT_LIST_DIR}/../../../include")
endif()
CONFIG
v=$(sed -n 's/.*PACKAGE_VERSION "\([0-9.]*\)".*/\1/p' /usr/share/cmake/nlohmann_json/nlohmann_jsonConfigVersion.cmake | head -n1)
cat >"$prefix/lib/cmake/nlohmann_json/nlohmann_jsonConfigVersion.cmake" <<CONFIG
set(PACKAGE_VERSION "$v")
if(PACKAGE_FIND_VERSION_MAJOR AND NOT PACKAGE_FIND_VERSION_MAJOR STREQUAL "${v%%.*}")
  set(PACKAGE_VERSION_COMPATIBLE FALSE)
else()
  set(PACKAGE_VERSION_COMPATIBLE TRUE)
endif()
CONFIG

touch "$DEPS_STAMP"
echo "GoogleTest for Windows built in $(elapsed "$start")"
