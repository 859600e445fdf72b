#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (windows under Xvfb).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
cd build
# Window tests need an X server; give them a private virtual one.
xvfb-run -a -s "-screen 0 1600x1200x24" ctest --output-on-failure --timeout 600 "$@"
