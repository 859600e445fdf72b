#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the quick check (unit and
# window tests, scripts/check.sh), then the sanitizers, fuzzing, the Debian package and
# the Windows build. Arguments go to the quick check's ctest. `.ci/run` runs this.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/check.sh "$@"

# The core's unit tests under the sanitizers, then every fuzz target for 20 s.
scripts/sanitize.sh
scripts/fuzz.sh 20

# The Debian package, installed, used as an ordinary user would, and removed.
scripts/test-package.sh

# The Windows build: cross-built here with mingw-w64 and tested under Wine. The first
# run installs the cross toolchain and Wine and builds wxWidgets for Windows into a cache
# outside the source tree (about 20 minutes on two idle cores; later runs reuse it and
# the Windows part then takes under a minute). LUMARET_SKIP_WINDOWS=1 leaves it out.
# When the toolchain cannot be set up on this machine (no package source, say), that is
# reported and the Windows part is skipped; a failing Windows test fails the run.
if [ "${LUMARET_SKIP_WINDOWS:-0}" != 1 ]; then
  if scripts/windows/install-deps.sh && scripts/windows/build-wx-msw.sh; then
    scripts/windows/test.sh
  else
    echo "WARNING: the Windows toolchain could not be set up on this machine; Windows part skipped" >&2
  fi
fi
