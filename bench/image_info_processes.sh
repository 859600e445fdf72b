#!/usr/bin/env bash
# Whole processes, the way a user times them: `cat FILE` and `lumaret-cli image-info FILE`
# on a generated 4 MB merged ESP32 image (bootloader, partition table, a 1.8 MB app with
# its SHA-256 digest, a file-system image filling the flash), run in turn, output to
# /dev/null. Prints the medians and the ratio to cat (target: at most 3x).
#
# usage: bench/image_info_processes.sh [BUILD_DIR] [ROUNDS]
#   BUILD_DIR  holds lumaret-cli and bench/image_info_bench (default: build)
#   ROUNDS     alternating rounds (default: 10; hyperfine runs each command 10 times a round)
# Times with hyperfine (installed when missing), which starts each command without a
# shell. Where it cannot be installed, bash's own clock times the commands as bash
# starts them: forking adds the same milliseconds to both, so the ratio comes out
# smaller than a user sees (the run says so).
set -euo pipefail

build=${1:-build}
rounds=${2:-10}
"$(dirname "$0")/../scripts/install-deps.sh" hyperfine >/dev/null 2>&1 || true
command -v hyperfine >/dev/null ||
    echo "no hyperfine: timing as bash starts the commands (the ratio comes out smaller)" >&2
cli=$(realpath "$build/lumaret-cli")
gen=$(realpath "$build/bench/image_info_bench")
dir=$(mktemp -d /tmp/image_info_processes.XXXXXX)
trap 'rm -rf "$dir"' EXIT
image=$dir/merged-4MB.bin
"$gen" --generate "$image" >/dev/null
"$cli" image-info "$image" >/dev/null  # a refused image would time the wrong path
cat "$image" >/dev/null                # page cache warm for both

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
: >"$dir/t_cat"
: >"$dir/t_info"
for ((r = 0; r < rounds; ++r)); do
    if command -v hyperfine >/dev/null; then
        hyperfine -N --style none --warmup 2 --runs 10 --export-json "$dir/h.json" \
            "cat $image" "$cli image-info $image" >/dev/null 2>&1
        python3 - "$dir/h.json" "$dir/t_cat" "$dir/t_info" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
for res, path in zip(results, sys.argv[2:]):
    with open(path, "a") as f:
        for t in res["times"]:
            f.write(f"{t * 1000:.3f}\n")
PY
    else
        for _ in 1 2 3 4 5; do
            t0=$EPOCHREALTIME; cat "$image" >/dev/null; t1=$EPOCHREALTIME
            echo "scale=3; (${t1//[!0-9]/} - ${t0//[!0-9]/}) / 1000" | bc >>"$dir/t_cat"
            t0=$EPOCHREALTIME; "$cli" image-info "$image" >/dev/null; t1=$EPOCHREALTIME
            echo "scale=3; (${t1//[!0-9]/} - ${t0//[!0-9]/}) / 1000" | bc >>"$dir/t_info"
        done
    fi
done
cat_ms=$(median <"$dir/t_cat")
info_ms=$(median <"$dir/t_info")
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "4 MB merged image, $(wc -l <"$dir/t_cat") runs each"
awk -v c="$cat_ms" -v i="$info_ms" 'BEGIN {
    printf "  %-34s %10s %8s %8s\n", "command", "median ms", "x cat", "target"
    printf "  %-34s %10.2f %8.2f %8s\n", "cat FILE", c, 1.0, ""
    printf "  %-34s %10.2f %8.2f %8s  %s\n", "lumaret-cli image-info FILE", i, i / c, "<= 3", (i <= 3 * c ? "OK" : "MISSED")
}'
