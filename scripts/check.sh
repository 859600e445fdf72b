#!/usr/bin/env bash
# The quick check (minutes): installs what is missing, builds, and runs the unit and
# window tests (windows under Xvfb). scripts/test.sh runs this first and then the rest:
# sanitizers, fuzzing, the Debian package, the Windows build. Arguments go to ctest
# (e.g. -R Flasher).
set -euo pipefail
cd "$(dirname "$0")/.."
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
scripts/install-deps.sh
scripts/build.sh
cd build
# build/'s tests are the unit tests (label unit) and the window tests (label gui).
# Window tests need an X server; give them a private virtual one (-noreset: the
# server must not restart between tests, or a test starting then cannot connect).
xvfb-run -a -s "-screen 0 1600x1200x24 -noreset" \
  ctest -j "$(nproc)" --output-on-failure --timeout 600 "$@"
