#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (windows under Xvfb).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
cd build
# Window tests need an X server; give them a private virtual one (-noreset: the
# server must not restart between tests, or a test starting then cannot connect).
xvfb-run -a -s "-screen 0 1600x1200x24 -noreset" ctest -j "$(nproc)" --output-on-failure --timeout 600 "$@"

# The Windows build, tested under Wine, where the cross toolchain and Wine are installed
# (scripts/windows/install-deps.sh); it prints how long it took. The first run builds
# wxWidgets for Windows into a cache (16-40 min). LUMARET_SKIP_WINDOWS=1 leaves it out.
cd ..
if [ "${LUMARET_SKIP_WINDOWS:-0}" != 1 ] && command -v x86_64-w64-mingw32-g++ >/dev/null 2>&1 &&
  command -v wine >/dev/null 2>&1; then
  scripts/windows/test.sh
fi
