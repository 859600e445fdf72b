#!/usr/bin/env bash
# Whole processes, the way a user times them: `lumaret-cli nc-preview FILE -o job.png`
# (1280 x 960) against `lumaret-cli nc-bounds FILE` on the same generated raster jobs
# as bench/nc_bounds_processes.sh (1,000,000 lines straight, and a third of them arcs),
# run in turn in one hyperfine run per round; then against a short matplotlib script
# drawing the same job (bench/nc_preview_matplotlib.py, the script a user would write);
# then the peak memory of nc-preview on 10,000,000 lines (/usr/bin/time -v).
# Prints medians, ratios and peak memory against the targets.
#
# usage: bench/nc_preview_processes.sh [BUILD_DIR] [ROUNDS]
#   BUILD_DIR  holds lumaret-cli and bench/nc_bounds_bench (default: build)
#   ROUNDS     alternating rounds per job (default: 5; 3 runs per command per round)
# hyperfine and python3-matplotlib come from Debian (installed when missing).
set -euo pipefail

build=${1:-build}
rounds=${2:-5}
here=$(dirname "$0")
"$here/../scripts/install-deps.sh" hyperfine python3-matplotlib >/dev/null 2>&1 || true
command -v hyperfine >/dev/null || { echo "hyperfine is needed (apt-get install hyperfine)" >&2; exit 1; }
cli=$(realpath "$build/lumaret-cli")
gen=$(realpath "$build/bench/nc_bounds_bench")
plot=$(realpath "$here/nc_preview_matplotlib.py")
dir=$(mktemp -d /tmp/nc_preview_processes.XXXXXX)
trap 'rm -rf "$dir"' EXIT

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# alternate TIMES_A TIMES_B RUNS COMMAND_A COMMAND_B: one hyperfine run of both, in
# turn, the times in ms appended to the two files.
alternate() {
    local a=$1 b=$2 runs=$3
    hyperfine -N --style none --warmup 1 --runs "$runs" --export-json "$dir/h.json" "$4" "$5" >/dev/null 2>&1
    /usr/bin/python3 - "$dir/h.json" "$a" "$b" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
for res, path in zip(results, sys.argv[2:]):
    with open(path, "a") as f:
        for t in res["times"]:
            f.write(f"{t * 1000:.3f}\n")
PY
}

versus_bounds() {  # FILE LABEL
    local file=$1 label=$2 tb=$dir/t_bounds tp=$dir/t_preview
    : >"$tb"; : >"$tp"
    cat "$file" >/dev/null
    for ((r = 0; r < rounds; ++r)); do
        alternate "$tb" "$tp" 3 "$cli nc-bounds $file" "$cli nc-preview $file -o $dir/job.png"
    done
    local b p
    b=$(median <"$tb"); p=$(median <"$tp")
    echo
    echo "$label: $(wc -l <"$file") lines, $(($(stat -c %s "$file") / 1000000)) MB, $(wc -l <"$tb") runs each"
    printf '  %-44s %10s %8s %8s\n' command "median ms" "ratio" target
    printf '  %-44s %10.1f %8s\n' "lumaret-cli nc-bounds FILE" "$b" 1.00
    awk -v b="$b" -v p="$p" 'BEGIN { printf "  %-44s %10.1f %8.2f %8s  %s\n", "lumaret-cli nc-preview FILE -o job.png", p, p / b, "<= 3", (p <= 3 * b ? "OK" : "MISSED") }'
}

versus_matplotlib() {  # FILE LABEL
    local file=$1 label=$2 tm=$dir/t_mpl tp=$dir/t_preview2
    : >"$tm"; : >"$tp"
    for ((r = 0; r < 2; ++r)); do
        alternate "$tp" "$tm" 1 "$cli nc-preview $file -o $dir/job.png" "/usr/bin/python3 $plot $file $dir/job_mpl.png"
    done
    local m p
    m=$(median <"$tm"); p=$(median <"$tp")
    echo
    echo "$label against matplotlib: $(wc -l <"$tm") runs each"
    printf '  %-44s %10.1f\n' "python3 nc_preview_matplotlib.py FILE" "$m"
    awk -v m="$m" -v p="$p" 'BEGIN { printf "  %-44s %10.1f %7.0fx faster %8s  %s\n", "lumaret-cli nc-preview FILE -o job.png", p, m / p, ">= 50x", (m >= 50 * p ? "OK" : "MISSED") }'
}

job=$dir/raster.gcode
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
"$gen" --generate "$job" --lines 1000000 >/dev/null
versus_bounds "$job" "1,000,000-line job"
versus_matplotlib "$job" "1,000,000-line job"
"$gen" --generate "$job" --lines 1000000 --arcs >/dev/null
versus_bounds "$job" "1,000,000-line job, a third of the lines arcs"
versus_matplotlib "$job" "1,000,000-line job, a third of the lines arcs"
"$gen" --generate "$job" --lines 10000000 >/dev/null
rss=$(/usr/bin/time -v "$cli" nc-preview "$job" -o "$dir/job.png" 2>&1 >/dev/null |
    awk -F': ' '/Maximum resident set size/ { printf "%.1f", $2 / 1024 }')
picture=$(awk 'BEGIN { printf "%.1f", 1280 * 960 * 4 / 1048576 }')
echo
echo "10,000,000-line job, $(($(stat -c %s "$job") / 1000000)) MB: nc-preview peak memory $rss MB (the picture itself: $picture MB)"
awk -v r="$rss" -v p="$picture" 'BEGIN { printf "  above the picture: %.1f MB, target <= 64 MB: %s\n", r - p, (r - p <= 64 ? "OK" : "MISSED") }'
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
