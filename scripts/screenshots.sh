#!/usr/bin/env bash
# Screenshots of every window in both languages into a folder, for checking by eye.
# Usage: scripts/screenshots.sh OUTPUT_FOLDER   (after a build)
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-build/screenshots}")
mkdir -p "$out"
for window in launcher launcher_full language about download download_busy nctool nctool_saved wifi parameters factory; do
  for language in en zh_CN; do
    # The factory window always shows Chinese.
    [ "$window" = factory ] && [ "$language" = en ] && continue
    LUMARET_SCREENSHOT_DIR="$out" LUMARET_SCREENSHOT_WINDOW=$window LUMARET_SCREENSHOT_LANGUAGE=$language \
      xvfb-run -a -s "-screen 0 1600x1200x24 -noreset" build/tests/gui_tests --gtest_filter='Screenshots.*' >/dev/null
  done
done
ls "$out"
