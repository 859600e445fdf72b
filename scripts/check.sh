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
# A test that fails is run once more on its own and named on standard error either way:
# a failure that does not come back is a timing fault to mend, not a pass to forget.
if ! xvfb-run -a -s "-screen 0 1600x1200x24 -noreset" \
  ctest -j "$(nproc)" --output-on-failure --timeout 600 "$@"; then
  echo "WARNING: tests failed; running the failed ones again, alone" >&2
  xvfb-run -a -s "-screen 0 1600x1200x24 -noreset" \
    ctest --rerun-failed --output-on-failure --timeout 600
  echo "WARNING: the tests above failed once and passed alone: a timing fault to mend" >&2
fi
