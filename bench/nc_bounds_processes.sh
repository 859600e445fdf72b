#!/usr/bin/env bash
# Whole processes, the way a user times them: `cat FILE > COPY`, `lumaret-cli nc-bounds
# FILE` and `lumaret-cli nc-bounds FILE -o OUT`, run in turn on generated raster jobs of
# 1,000,000 lines (straight moves, and a variant in which a third of the lines are
# G2/G3 arcs) and 10,000,000 lines (over 300 MB, for the memory figure).
# Prints medians, ratios to cat and peak memory (Maximum resident set size).
#
# usage: bench/nc_bounds_processes.sh [BUILD_DIR] [ROUNDS]
#   BUILD_DIR  holds lumaret-cli and bench/nc_bounds_bench (default: build)
#   ROUNDS     alternating rounds per job (default: 7)
# Times with hyperfine (3 runs per command per round; installed when missing), which
# starts each command without a shell. Where it cannot be installed, its own loop times
# the commands as bash starts them, with bash's own clock; forking the shell then adds a
# few milliseconds to every command, cat included, so the ratios come out smaller than
# a user sees (the run says so). A clock read in a command substitution would add more.
# The speed targets are the 1,000,000-line jobs'; the 10,000,000-line job is for memory.
# Every command starts with its output files removed and the page cache written back
# (untimed): otherwise the command after cat pays for truncating and flushing cat's
# 31 MB copy, which no user's run does.
set -euo pipefail

build=${1:-build}
rounds=${2:-7}
"$(dirname "$0")/../scripts/install-deps.sh" hyperfine >/dev/null 2>&1 || true
command -v hyperfine >/dev/null ||
    echo "no hyperfine: timing as bash starts the commands (ratios come out smaller)" >&2
cli=$(realpath "$build/lumaret-cli")
gen=$(realpath "$build/bench/nc_bounds_bench")
dir=$(mktemp -d /tmp/nc_bounds_processes.XXXXXX)
trap 'rm -rf "$dir"' EXIT

# Milliseconds between two readings of $EPOCHREALTIME (read inline: a $(...) forks).
elapsed_ms() { echo "scale=3; (${2//[!0-9]/} - ${1//[!0-9]/}) / 1000" | bc; }

# timed TIMES COMMAND...: COMMAND's time in ms to the file TIMES, its standard output
# to $copy, with measure()'s output files removed and the page cache written back first.
timed() {
    local times=$1 t0 t1
    shift
    rm -f "$copy" "$out"; sync
    t0=$EPOCHREALTIME; "$@" >"$copy"; t1=$EPOCHREALTIME
    elapsed_ms "$t0" "$t1" >>"$times"
}

# Median of the numbers on stdin.
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

measure() {  # FILE LABEL [no-speed-target]
    local file=$1 label=$2 targets=${3:-yes} copy=$dir/copy.gcode out=$dir/out.gcode
    local times_cat=$dir/t_cat times_scan=$dir/t_scan times_export=$dir/t_export
    : >"$times_cat"; : >"$times_scan"; : >"$times_export"
    cat "$file" >/dev/null  # page cache warm for every contender
    for ((r = 0; r < rounds; ++r)); do
        if command -v hyperfine >/dev/null; then
            hyperfine -N --style none --warmup 1 --runs 3 --output "$copy" --export-json "$dir/h.json" \
                --prepare "sh -c 'rm -f $copy $out; sync'" \
                "cat $file" "$cli nc-bounds $file" "$cli nc-bounds $file -o $out" >/dev/null 2>&1
            python3 - "$dir/h.json" "$times_cat" "$times_scan" "$times_export" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
for res, path in zip(results, sys.argv[2:]):
    with open(path, "a") as f:
        for t in res["times"]:
            f.write(f"{t * 1000:.3f}\n")
PY
        else
            for _ in 1 2 3; do
                timed "$times_cat" cat "$file"
                timed "$times_scan" "$cli" nc-bounds "$file"
                timed "$times_export" "$cli" nc-bounds "$file" -o "$out"
            done
        fi
    done
    local cat_ms scan_ms export_ms
    cat_ms=$(median <"$times_cat")
    scan_ms=$(median <"$times_scan")
    export_ms=$(median <"$times_export")

    rss() {  # peak resident memory in MB of the given command
        /usr/bin/time -v "$@" 2>&1 >"$copy" | awk -F': ' '/Maximum resident set size/ { printf "%.1f", $2 / 1024 }'
    }
    local rss_cat rss_scan rss_export
    rss_cat=$(rss cat "$file")
    rss_scan=$(rss "$cli" nc-bounds "$file")
    rss_export=$(rss "$cli" nc-bounds "$file" -o "$out")

    echo
    echo "$label: $(wc -l <"$file") lines, $(($(stat -c %s "$file") / 1000000)) MB, $(wc -l <"$times_cat") runs each"
    printf '  %-34s %10s %8s %8s %12s\n' command "median ms" "x cat" target "peak MB"
    printf '  %-34s %10.1f %8s %8s %12s\n' "cat FILE > COPY" "$cat_ms" 1.00 "" "$rss_cat"
    awk -v c="$cat_ms" -v s="$scan_ms" -v e="$export_ms" -v rs="$rss_scan" -v re="$rss_export" -v t="$targets" 'BEGIN {
        printf "  %-34s %10.1f %8.2f %8s %12s  %s\n", "lumaret-cli nc-bounds FILE", s, s / c, (t == "yes" ? "<= 1.6" : "none"), rs, (t != "yes" ? "" : s <= 1.6 * c ? "OK" : "MISSED")
        printf "  %-34s %10.1f %8.2f %8s %12s  %s\n", "lumaret-cli nc-bounds FILE -o OUT", e, e / c, (t == "yes" ? "<= 2.1" : "none"), re, (t != "yes" ? "" : e <= 2.1 * c ? "OK" : "MISSED")
        printf "  peak memory below 32 MB: %s\n", (rs < 32 && re < 32 ? "OK" : "MISSED")
    }'
}

job1=$dir/raster_1m.gcode
job10=$dir/raster_10m.gcode
"$gen" --generate "$job1" --lines 1000000 >/dev/null
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
measure "$job1" "1,000,000-line job"
rm -f "$job1"
"$gen" --generate "$job1" --lines 1000000 --arcs >/dev/null
measure "$job1" "1,000,000-line job, a third of the lines arcs"
rm -f "$job1"
"$gen" --generate "$job10" --lines 10000000 >/dev/null
measure "$job10" "10,000,000-line job" no-speed-target
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
