#!/usr/bin/env bash
# Cross-builds the Windows programs into build-win/: lumaret.exe, lumaret-factory.exe,
# lumaret-cli.exe and unit_tests.exe (static, no DLLs needed beside them). Builds wxWidgets for Windows
# first when the cache lacks it (once, about 16 minutes).
# LUMARET_WIN_UI=0 builds without the windows (no wxWidgets needed).
set -euo pipefail
source "$(dirname "$0")/common.sh"
cd "$REPO_ROOT"

"$REPO_ROOT/scripts/windows/install-deps.sh"
ui=${LUMARET_WIN_UI:-1}
if [ "$ui" = 1 ]; then "$REPO_ROOT/scripts/windows/build-wx-msw.sh"; fi
"$REPO_ROOT/scripts/windows/build-deps.sh"
# The flasher stub the programs embed (cached; the configure step checks it).
"$REPO_ROOT/scripts/fetch-stub.sh" >/dev/null

start=$(date +%s)
# zlib linked in: Debian's mingw zlib also offers an import library, which would make
# every program need zlib1.dll (Wine has its own, so only a real Windows would notice).
static_zlib=$(cd "$(dirname "$("$WIN_CC" -print-file-name=libz.a)")" && pwd)/libz.a
ui_flag=ON
[ "$ui" = 1 ] || ui_flag=OFF
# Warnings are errors, as in the native builds (LUMARET_WERROR=OFF for a newer compiler),
# except two that the mingw gcc 12 raises inside libstdc++'s own string and vector code
# (memcpy "overlap" in operator+, memmove "out of bounds" in insert): shown, not fatal.
cmake -S "$REPO_ROOT" -B "$BUILD_WIN" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$REPO_ROOT/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release \
  -DLUMARET_WIN_PREFIX="$WIN_CACHE/deps;$WX_PREFIX" \
  -DwxWidgets_CONFIG_EXECUTABLE="$WX_PREFIX/bin/wx-config" \
  -DZLIB_LIBRARY="$static_zlib" -DZLIB_LIBRARY_RELEASE="$static_zlib" \
  -DCMAKE_CXX_FLAGS="-Wno-error=restrict -Wno-error=array-bounds" \
  -DLUMARET_BUILD_UI="$ui_flag" -DLUMARET_WERROR="${LUMARET_WERROR:-ON}" >/dev/null
targets=(lumaret-cli unit_tests)
[ "$ui" = 1 ] && targets+=(lumaret lumaret-factory)
nice -n 10 cmake --build "$BUILD_WIN" -j2 --target "${targets[@]}"
echo "Windows programs built in $(elapsed "$start"):"
for exe in "${targets[@]}"; do
  f=$(find "$BUILD_WIN" -maxdepth 2 -name "$exe.exe" | head -n1)
  [ -n "$f" ] && printf '  %-40s %s\n' "${f#"$REPO_ROOT"/}" "$(du -h "$f" | cut -f1)"
done
