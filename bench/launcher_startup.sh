#!/usr/bin/env bash
# Time from starting the toolkit to its launcher window being shown (median of runs).
# Usage: bench/launcher_startup.sh [runs]   (needs xdotool; starts its own Xvfb when no DISPLAY)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-9}
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" "$0" "$runs"
fi
program=build/lumaret
times=()
for _ in $(seq "$runs"); do
  start=$(date +%s%N)
  "$program" & pid=$!
  # Poll briskly; xdotool's own --sync waits half a second between looks.
  until xdotool search --onlyvisible --name "Lumaret V1.1.5" >/dev/null 2>&1; do
    kill -0 "$pid" 2>/dev/null || { echo "the toolkit ended before showing its launcher" >&2; exit 1; }
    sleep 0.005
  done
  end=$(date +%s%N)
  kill "$pid"; wait "$pid" 2>/dev/null || true
  times+=($(( (end - start) / 1000000 )))
done
sorted=($(printf '%s\n' "${times[@]}" | sort -n))
echo "launcher shown after (ms): ${times[*]}"
echo "median: ${sorted[$(( runs / 2 ))]} ms over $runs runs"
