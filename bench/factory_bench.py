#!/usr/bin/env python3
"""The factory line as a production script times it: `lumaret-cli factory` against
simulated boards whose UART model runs at 921600 baud, one board alone and then four at
once, with a 1 MiB firmware-like image.

Prints, per board, the link share of the compressed write (compressed bytes x 10 bits
over the write's seconds and the baud rate) and how the board's whole sequence splits
into its write delay, its write and the rest (eFuse check, connecting, verifying); and
the whole run's time against the slowest board's sequence.
Usage: bench/factory_bench.py [build-folder]
"""
import os
import random
import re
import subprocess
import sys
import tempfile
import time

BAUD = 921600
build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "build")
cli = os.path.abspath(os.path.join(build, "lumaret-cli"))


def firmware_like(size, seed=5):
    # Code-like runs, text tables, padding and some noise, as an application image has.
    rnd = random.Random(seed)
    out = bytearray()
    words = [b"wifi_connect", b"grbl_settings", b"spindle", b"laser_power", b"$$", b"ok\r\n"]
    while len(out) < size:
        region = (len(out) // 2048) % 8
        if region < 4:
            out += bytes((0x20 + rnd.randrange(24) * ((i & 3) + 1)) & 0xFF for i in range(256))
        elif region < 6:
            out += rnd.choice(words)
        elif region == 6:
            out += bytes(256)
        else:
            out += rnd.randbytes(256)
    out = out[:size]
    out[0] = 0xE9
    return bytes(out)


def simulator_options():
    # Flash-chip timing and adapter latency when this build's simulator models them.
    helptext = subprocess.run([cli, "simulate", "esp32", "--help"], capture_output=True, text=True).stdout
    extra = []
    if "--flash-timing" in helptext:
        extra.append("--flash-timing")
    if "--usb-latency-ms" in helptext:
        extra += ["--usb-latency-ms", "1"]
    return extra


def start_boards(count):
    boards = []
    for _ in range(count):
        p = subprocess.Popen([cli, "simulate", "esp32", "--baud-model"] + simulator_options(),
                             stdout=subprocess.PIPE, text=True)
        boards.append((p, p.stdout.readline().strip()))
    return boards


def run_factory(ports, firmware, workdir):
    args = [cli, "factory", "--firmware", firmware]
    for port in ports:
        args += ["--port", port]
    started = time.monotonic()
    done = subprocess.run(args, cwd=workdir, capture_output=True, text=True, timeout=600)
    return time.monotonic() - started, done


WROTE = re.compile(r"^\[(\d) [^\]]*\] Wrote (\d+) bytes \((\d+) compressed\) at 0x[0-9a-f]+ in ([\d.]+) seconds")
SUMMARY = re.compile(r"summary: panel (\d), port [^,]*, eFuse ([^,]*), write ([^,]*), ([\d.]+) s")


def report(title, ports, firmware, workdir):
    total, done = run_factory(ports, firmware, workdir)
    if done.returncode != 0:
        print(f"{title}: FAILED (exit {done.returncode})\n{done.stdout[-2000:]}\n{done.stderr[-2000:]}")
        sys.exit(1)
    writes = {int(m[1]): (int(m[2]), int(m[3]), float(m[4])) for m in map(WROTE.match, done.stdout.splitlines()) if m}
    sequences = {int(m[1]): (m[2], m[3], float(m[4])) for m in map(SUMMARY.search, done.stdout.splitlines()) if m}
    print(f"{title}: whole run {total:.2f} s")
    shares = []
    for panel in sorted(writes):
        size, compressed, seconds = writes[panel]
        share = compressed * 10 / seconds / BAUD
        shares.append(share)
        delay = 2 + panel
        seq = sequences[panel][2]
        rest = seq - delay - seconds
        print(f"  panel {panel}: {size} bytes ({compressed} compressed) written in {seconds:.2f} s, "
              f"link share {share * 100:.1f} %; sequence {seq:.2f} s = delay {delay} s + write {seconds:.2f} s "
              f"+ rest {rest:.2f} s (eFuse check, connect, verify)")
    slowest = max(s[2] for s in sequences.values())
    print(f"  slowest board's sequence {slowest:.2f} s; the run took {total - slowest:.2f} s more")
    # A station runs batch after batch; the write delays are part of every batch.
    print(f"  {len(ports) * 3600 / total:.0f} boards per hour at this rate ({len(ports)} per batch)")
    return shares


def main():
    with tempfile.TemporaryDirectory() as workdir:
        firmware = os.path.join(workdir, "firmware.bin")
        with open(firmware, "wb") as f:
            f.write(firmware_like(1 << 20))
        extra = simulator_options()
        print(f"factory bench: simulated ESP32, UART model at {BAUD} baud, 1 MiB firmware-like image; "
              f"simulator options: {' '.join(extra) or 'none (no flash timing or adapter latency in this build)'}")
        boards = start_boards(5)
        try:
            single = report("one board", [boards[0][1]], firmware, workdir)
            four = report("four boards at once", [b[1] for b in boards[1:]], firmware, workdir)
        finally:
            for p, _ in boards:
                p.terminate()
                p.wait()
        print(f"link share, one board {single[0] * 100:.1f} %; four at once "
              + ", ".join(f"{s * 100:.1f} %" for s in four)
              + f" (lowest {min(four) / single[0] * 100:.1f} % of the single figure)")


if __name__ == "__main__":
    main()
