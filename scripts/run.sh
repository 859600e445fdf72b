#!/usr/bin/env bash
# Installs what is missing, builds the programs (not the tests: scripts/test.sh builds
# everything), and starts the toolkit.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh programs
exec build/lumaret "$@"
