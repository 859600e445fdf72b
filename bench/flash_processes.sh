#!/usr/bin/env bash
# Whole processes of `lumaret-cli flash` against `lumaret-cli simulate esp32` with the
# UART's line time, the flash chip's times and a 1 ms USB adapter latency: the ROM path
# (--no-stub) and the stub path, alternated in each round, for a 1 MiB firmware-like image
# and 1 MiB of random data at 921600 baud; then a full erase both ways. Prints medians,
# the stub/ROM ratios, and the stub's share of the link in its data phase (bytes on the
# wire, framing included, / (rate x the time from the BEGIN reply to the END reply)).
#
# usage: bench/flash_processes.sh [BUILD_DIR] [ROUNDS]
#   BUILD_DIR  holds lumaret-cli (default: build)
#   ROUNDS     alternating rounds (default: 2)
set -euo pipefail

build=${1:-build}
rounds=${2:-2}
cli=$(realpath "$build/lumaret-cli")
dir=$(mktemp -d /tmp/flash_processes.XXXXXX)
baud=921600
sim_pid=""
cleanup() {
    [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
    rm -rf "$dir"
}
trap cleanup EXIT

# The images, and the bytes their stub writes put on the wire (16 KB blocks of the zlib
# stream, each with its 8-byte command and 16-byte data header, SLIP-escaped and framed).
python3 - "$dir" <<'PY'
import os, random, sys, zlib
out = sys.argv[1]
size = 1 << 20
rnd = random.Random(7)
fw = bytearray(size)
for i in range(size):
    region = (i // 4096) % 4
    if region == 0: fw[i] = ((i * 7) ^ (i >> 5)) & 0xFF
    elif region == 1: fw[i] = rnd.randrange(16)
    elif region == 2: fw[i] = 0
    else: fw[i] = rnd.randrange(256)
fw[0] = 0xE9
images = {"firmware-like": bytes(fw), "random": random.Random(8).randbytes(size)}
for name, data in images.items():
    open(os.path.join(out, name + ".bin"), "wb").write(data)
    z = zlib.compress(data, 9)
    wire = 0
    for at in range(0, len(z), 0x4000):
        block = z[at:at + 0x4000]
        packet = len(block) + 8 + 16
        wire += packet + block.count(0xC0) + block.count(0xDB) + 2
    open(os.path.join(out, name + ".wire"), "w").write(f"{wire} {len(z)}\n")
PY

"$cli" simulate esp32 --baud-model --flash-timing --usb-latency-ms 1 >"$dir/sim.out" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do [ -s "$dir/sim.out" ] && break; sleep 0.05; done
port=$(head -n1 "$dir/sim.out")
[ -e "$port" ] || { echo "the simulated board did not start: $(cat "$dir/sim.out")" >&2; exit 1; }

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# run LABEL ARGS...: one whole process; its wall time in ms to $dir/LABEL.t, and the
# data phase ("Wrote ... in X seconds" / "completed successfully in Xs") to $dir/LABEL.d.
run() {
    local label=$1; shift
    local start end
    start=${EPOCHREALTIME//[!0-9]/}  # microseconds; no process started for the clock
    if ! "$cli" flash --port "$port" "$@" >"$dir/last.log" 2>&1; then
        echo "$label failed:" >&2; cat "$dir/last.log" >&2; exit 1
    fi
    end=${EPOCHREALTIME//[!0-9]/}
    grep -q "Hash of data verified.\|Chip erase completed" "$dir/last.log" || { cat "$dir/last.log" >&2; exit 1; }
    echo $(( (end - start) / 1000 )) >>"$dir/$label.t"
    sed -n 's/.* in \([0-9.]*\) seconds.*/\1/p; s/.*completed successfully in \([0-9.]*\)s.*/\1/p' \
        "$dir/last.log" | head -n1 >>"$dir/$label.d"
    sleep 0.4  # a quiet line: the board takes the next SYNC as a reset
}

write_args() { echo --baud $baud write_flash --flash_size 4MB 0x0 "$dir/$1.bin"; }
for ((r = 0; r < rounds; ++r)); do
    echo "round $((r + 1))/$rounds..." >&2
    for image in firmware-like random; do
        # shellcheck disable=SC2046
        run "$image-rom" $(write_args "$image") --no-stub
        # shellcheck disable=SC2046
        run "$image-stub" $(write_args "$image")
    done
    run erase-rom --baud $baud erase_flash --no-stub
    run erase-stub --baud $baud erase_flash
done

printf '\n%-15s %12s %12s %8s %14s\n' "job" "ROM (s)" "stub (s)" "ratio" "stub link use"
for job in firmware-like random erase; do
    rom=$(median <"$dir/$job-rom.t")
    stub=$(median <"$dir/$job-stub.t")
    share="-"
    if [ "$job" != erase ]; then
        read -r wire _ <"$dir/$job.wire"
        data=$(median <"$dir/$job-stub.d")
        share=$(awk -v w="$wire" -v d="$data" -v b=$baud 'BEGIN { printf "%.1f %%", 100 * w / (b / 10 * d) }')
    fi
    awk -v j="$job" -v a="$rom" -v b="$stub" -v s="$share" \
        'BEGIN { printf "%-15s %12.2f %12.2f %8.2f %14s\n", j, a / 1000, b / 1000, b / a, s }'
done
echo
echo "stub erase, chip time as reported: $(median <"$dir/erase-stub.d") s (whole process $(awk -v t="$(median <"$dir/erase-stub.t")" 'BEGIN{printf "%.2f", t/1000}') s)"
echo "stub data phase (BEGIN reply to END reply): firmware-like $(median <"$dir/firmware-like-stub.d") s, random $(median <"$dir/random-stub.d") s"
