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
