#!/usr/bin/env bash
# Time from starting the toolkit to its launcher window being shown (median of runs).
# Usage: bench/launcher_startup.sh [runs]   (needs xdotool; starts its own Xvfb when no DISPLAY)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/version.sh
source scripts/xwindow.sh
runs=${1:-9}
if [ -z "${DISPLAY:-}" ]; then
  xlog=$(mktemp -t lumaret-bench-xvfb.XXXXXX)
  trap 'x_stop; rm -f "$xlog"' EXIT
  x_start "$xlog" 1280x1024x24
  export DISPLAY=$X_DISPLAY
fi
program=build/lumaret
title=$(x_title_pattern "Lumaret V$(lumaret_version)")
times=()
for _ in $(seq "$runs"); do
  start=${EPOCHREALTIME//[!0-9]/}  # microseconds; no process started for the clock
  "$program" & pid=$!
  # Poll briskly; xdotool's own --sync waits half a second between looks.
  if ! x_wait_window --visible --every 0.005 --pid "$pid" "$title"; then
    kill "$pid" 2>/dev/null || true
    echo "the toolkit ended or showed no launcher within a minute" >&2
    exit 1
  fi
  end=${EPOCHREALTIME//[!0-9]/}
  kill "$pid"; wait "$pid" 2>/dev/null || true
  times+=($(( (end - start) / 1000 )))
done
sorted=($(printf '%s\n' "${times[@]}" | sort -n))
echo "launcher shown after (ms): ${times[*]}"
echo "median: ${sorted[$(( runs / 2 ))]} ms over $runs runs"
