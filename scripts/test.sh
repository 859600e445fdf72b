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

# The Windows build: cross-built here with mingw-w64 and tested under Wine. The first
# run installs the cross toolchain and Wine and builds wxWidgets for Windows into a cache
# outside the source tree (about 20 minutes on two idle cores; later runs reuse it and
# the Windows part then takes under a minute). LUMARET_SKIP_WINDOWS=1 leaves it out.
# When the toolchain cannot be set up on this machine (no package source, say), that is
# reported and the Windows part is skipped; a failing Windows test fails the run.
cd ..

# The Debian package, installed, used as an ordinary user would, and removed.
scripts/test-package.sh

if [ "${LUMARET_SKIP_WINDOWS:-0}" != 1 ]; then
  if scripts/windows/install-deps.sh && scripts/windows/build-wx-msw.sh; then
    scripts/windows/test.sh
  else
    echo "WARNING: the Windows toolchain could not be set up on this machine; Windows part skipped" >&2
  fi
fi
