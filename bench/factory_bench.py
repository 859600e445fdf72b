#!/usr/bin/env python3
"""The factory line as a production script times it: `lumaret-cli factory` against
simulated boards whose UART model runs at 921600 baud (with the flash chip's times and a
1 ms USB adapter latency when the simulator models them), with a 1 MiB firmware-like
image: one board alone and four at once, through the ROM loader (`--no-stub`, the line
before the fast path) and through the flasher stub, alternated in each round. Every run
gets fresh boards (eFuse not yet set), as a station gets batch after batch.

Prints, per run, the whole run's time, each board's write time and link share
(compressed bytes x 10 bits over the write's seconds and the baud rate), and how its
sequence splits into its write delay, its write and the rest (eFuse check, connecting,
the stub's upload or the ROM's erase of the whole range at BEGIN, verifying); then a table: one board against each of four at once (within 5 %?), the
four-board batch's time and boards per hour for a four-board station (write delays
included, board handling not), ROM path against stub path, with the load average.

With --shift SECONDS it runs the shift model instead: boards arrive at each of the four
USB sockets after an operator's swap (5 s each, one operator for the station), fresh
boards (eFuse not set), the 1 MiB image, simulated boards with flash timing and 1 ms
adapter latency. The station with auto-start (`factory --auto`, each board starting
when it is plugged in, the operator swapping a board as soon as its verdict shows)
runs against today's flow (the operator swaps all four, presses start, waits for the
slowest board), alternated, each for SECONDS of real time (no compressed scale):
boards with a verdict per hour, medians over the rounds, and the ratio. Then a board
that already holds the firmware (fuse set too): plug to verdict, five times.
Usage: bench/factory_bench.py [build-folder] [rounds] [--shift SECONDS]
"""
import os
import random
import re
import statistics
import subprocess
import sys
import tempfile
import time

BAUD = 921600
SWAP = 5.0  # an operator's board swap, seconds
argv = [a for a in sys.argv[1:]]
shift = None
if "--shift" in argv:
    at = argv.index("--shift")
    shift = float(argv[at + 1])
    del argv[at:at + 2]
build = argv[0] if len(argv) > 0 else os.path.join(os.path.dirname(__file__), "..", "build")
rounds = int(argv[1]) if len(argv) > 1 else 1
cli = os.path.abspath(os.path.join(build, "lumaret-cli"))


def firmware_like(size, seed=7):
    # As bench/flash_processes.sh builds it: 4 KB regions of code-like bytes, small
    # values, zero padding and noise, in turn; an application image's first byte.
    rnd = random.Random(seed)
    fw = bytearray(size)
    for i in range(size):
        region = (i // 4096) % 4
        if region == 0:
            fw[i] = ((i * 7) ^ (i >> 5)) & 0xFF
        elif region == 1:
            fw[i] = rnd.randrange(16)
        elif region == 2:
            fw[i] = 0
        else:
            fw[i] = rnd.randrange(256)
    fw[0] = 0xE9
    return bytes(fw)


def simulator_options():
    # Flash-chip timing and adapter latency when this build's simulator models them.
    helptext = subprocess.run([cli, "simulate", "esp32", "--help"], capture_output=True, text=True).stdout
    extra = []
    if "--flash-timing" in helptext:
        extra.append("--flash-timing")
    if "--usb-latency-ms" in helptext:
        extra += ["--usb-latency-ms", "1"]
    return extra


def start_boards(count, extra):
    boards = []
    for _ in range(count):
        p = subprocess.Popen([cli, "simulate", "esp32", "--baud-model"] + extra, stdout=subprocess.PIPE, text=True)
        boards.append((p, p.stdout.readline().strip()))
    return boards


def stop_boards(boards):
    for p, _ in boards:
        p.terminate()
    for p, _ in boards:
        p.wait()


WROTE = re.compile(r"^\[(\d) [^\]]*\] Wrote (\d+) bytes \((\d+) compressed\) at 0x[0-9a-f]+ in ([\d.]+) seconds")
SUMMARY = re.compile(r"summary: panel (\d), port [^,]*, eFuse ([^,]*), write ([^,]*), ([\d.]+) s")
STUB = re.compile(r"^\[(\d) [^\]]*\] Stub running\.\.\.$")


def run_factory(count, stub, firmware, workdir, extra):
    """One batch on fresh boards; returns (whole seconds, {panel: write s}, {panel: sequence s}, load)."""
    boards = start_boards(count, extra)
    try:
        args = [cli, "factory", "--firmware", firmware] + ([] if stub else ["--no-stub"])
        for _, port in boards:
            args += ["--port", port]
        load = os.getloadavg()[0]
        started = time.monotonic()
        done = subprocess.run(args, cwd=workdir, capture_output=True, text=True, timeout=600)
        total = time.monotonic() - started
    finally:
        stop_boards(boards)
    title = f"{count} board{'s' if count > 1 else ''}, {'stub' if stub else 'ROM'} path"
    if done.returncode != 0:
        print(f"{title}: FAILED (exit {done.returncode})\n{done.stdout[-2000:]}\n{done.stderr[-2000:]}")
        sys.exit(1)
    lines = done.stdout.splitlines()
    writes = {int(m[1]): (int(m[2]), int(m[3]), float(m[4])) for m in map(WROTE.match, lines) if m}
    sequences = {int(m[1]): float(m[4]) for m in map(SUMMARY.search, lines) if m}
    stubbed = {int(m[1]) for m in map(STUB.match, lines) if m}
    if len(writes) != count or len(sequences) != count or stubbed != (set(writes) if stub else set()):
        print(f"{title}: unexpected output (writes {sorted(writes)}, stub on {sorted(stubbed)})\n{done.stdout[-3000:]}")
        sys.exit(1)
    print(f"{title}: whole run {total:.2f} s (load average {load:.2f} at its start)")
    for panel in sorted(writes):
        size, compressed, seconds = writes[panel]
        delay = 2 + panel
        seq = sequences[panel]
        print(f"  panel {panel}: {size} bytes ({compressed} compressed) written in {seconds:.2f} s, "
              f"link share {compressed * 10 / seconds / BAUD * 100:.1f} %; sequence {seq:.1f} s = delay {delay} s "
              f"+ write {seconds:.2f} s + rest {seq - delay - seconds:.1f} s (eFuse check, connect, stub upload or the ROM's erase "
              f"at BEGIN, verify)")
    return total, {k: v[2] for k, v in writes.items()}, sequences, load


def main():
    extra = simulator_options()
    results = {("ROM", 1): [], ("ROM", 4): [], ("stub", 1): [], ("stub", 4): []}
    with tempfile.TemporaryDirectory() as workdir:
        firmware = os.path.join(workdir, "firmware.bin")
        with open(firmware, "wb") as f:
            f.write(firmware_like(1 << 20))
        print(f"factory bench: simulated ESP32, UART model at {BAUD} baud, 1 MiB firmware-like image, "
              f"{rounds} round(s); simulator options: "
              f"{' '.join(extra) or 'none (no flash timing or adapter latency in this build)'}")
        for r in range(rounds):
            print(f"-- round {r + 1}/{rounds}")
            # ROM and stub alternate, so a change in the machine's load hits both.
            for count in (1, 4):
                for path in ("ROM", "stub"):
                    results[(path, count)].append(run_factory(count, path == "stub", firmware, workdir, extra))

    def median(values):
        return statistics.median(values)

    print()
    print(f"{'figure':<52} {'ROM path':>10} {'stub path':>10}")
    rows = {}
    for path in ("ROM", "stub"):
        one = results[(path, 1)]
        four = results[(path, 4)]
        single_write = median([w[1] for _, w, _, _ in one])
        single_busy = median([s[1] - 3 for _, _, s, _ in one])  # panel 1's delay is 3 s
        four_writes = [median([w[k] for _, w, _, _ in four]) for k in (1, 2, 3, 4)]
        four_busy = [median([s[k] - (2 + k) for _, _, s, _ in four]) for k in (1, 2, 3, 4)]
        batch = median([t for t, _, _, _ in four])
        rows[path] = {
            "one board alone: write (s)": single_write,
            "one board alone: whole run (s)": median([t for t, _, _, _ in one]),
            "one board alone: sequence without its delay (s)": single_busy,
            "four at once: slowest write (s)": max(four_writes),
            "four at once: slowest write / one alone": max(four_writes) / single_write,
            "four at once: slowest sequence w/o delay / one alone": max(four_busy) / single_busy,
            "four at once: whole batch (s)": batch,
            "four-board station: boards per hour": 4 * 3600 / batch,
            "load average at the runs' starts (median)": median([l for *_, l in one + four]),
        }
    for name in rows["ROM"]:
        fmt = "{:>10.0f}" if "per hour" in name else "{:>10.3f}" if "/" in name else "{:>10.2f}"
        print(f"{name:<52} " + " ".join(fmt.format(rows[p][name]) for p in ("ROM", "stub")))
    for path in ("ROM", "stub"):
        ratio = rows[path]["four at once: slowest write / one alone"]
        print(f"{path} path: four at once {'within' if ratio <= 1.05 else 'NOT within'} 5 % of one alone "
              f"(slowest write {(ratio - 1) * 100:+.1f} %)")
    print(f"stub path / ROM path, four-board batch: "
          f"{rows['stub']['four at once: whole batch (s)'] / rows['ROM']['four at once: whole batch (s)']:.2f}; "
          f"boards per hour {rows['ROM']['four-board station: boards per hour']:.0f} -> "
          f"{rows['stub']['four-board station: boards per hour']:.0f} "
          f"(write delays included, board handling not); load average now {os.getloadavg()[0]:.2f}")


class Station:
    """Four USB sockets as a folder of by-path-like links (LUMARET_SERIAL_BY_PATH), each
    with at most one simulated board process behind it."""

    def __init__(self, folder, extra, image=None):
        self.folder = folder
        self.extra = extra
        self.image = image
        os.makedirs(folder, exist_ok=True)
        self.boards = {}

    @staticmethod
    def socket(n):
        return f"pci-0000:00:14.0-usb-0:{n}:1.0-port0"

    def plug(self, n, written=False, mac=None):
        args = [cli, "simulate", "esp32", "--baud-model"] + self.extra
        if written:
            args += ["--fuses", "3.3v", "--flash-image", self.image]
        if mac:
            args += ["--mac", mac]
        p = subprocess.Popen(args, stdout=subprocess.PIPE, text=True)
        port = p.stdout.readline().strip()
        os.symlink(port, os.path.join(self.folder, self.socket(n)))
        self.boards[n] = p
        return port

    def unplug(self, n):
        link = os.path.join(self.folder, self.socket(n))
        if os.path.lexists(link):
            os.remove(link)
        p = self.boards.pop(n, None)
        if p:
            p.terminate()
            p.wait()

    def unplug_all(self):
        for n in list(self.boards):
            self.unplug(n)


class LogWatch:
    """New rows of a result log, each with the moment this process saw it."""

    def __init__(self, path):
        self.path = path
        self.seen = 0

    def new_rows(self):
        if not os.path.exists(self.path):
            return []
        with open(self.path, newline="") as f:
            lines = f.read().splitlines()[1:]
        fresh = lines[self.seen:]
        self.seen = len(lines)
        now = time.monotonic()
        return [(now, row.split(",")) for row in fresh]


def passed(row):
    # time,panel,port,mac,efuse,firmware,size,md5,write,seconds,...
    return row[8] in ("finished", "already")


mac_counter = [0]


def fresh_mac():
    mac_counter[0] += 1
    n = mac_counter[0]
    return f"24:0a:c4:{(n >> 16) & 255:02x}:{(n >> 8) & 255:02x}:{n & 255:02x}"


def shift_manual(seconds, firmware, workdir, extra):
    """Today's flow: swap all four boards, press start, wait for the batch; again."""
    station = Station(os.path.join(workdir, "manual-sockets"), extra)
    log = os.path.join(workdir, "manual", "factory-log.csv")
    os.makedirs(os.path.dirname(log), exist_ok=True)
    watch = LogWatch(log)
    started = time.monotonic()
    verdicts = []
    try:
        while time.monotonic() - started < seconds:
            ports = []
            for n in (1, 2, 3, 4):
                station.unplug(n)
                time.sleep(SWAP)
                ports.append(station.plug(n, mac=fresh_mac()))
            args = [cli, "factory", "--firmware", firmware]
            for port in ports:
                args += ["--port", port]
            subprocess.run(args, cwd=os.path.dirname(log), capture_output=True, text=True, timeout=600)
            verdicts += [(t, row) for t, row in watch.new_rows()]
    finally:
        station.unplug_all()
    return [t - started for t, row in verdicts if passed(row) and t - started <= seconds]


def shift_auto(seconds, firmware, workdir, extra):
    """Auto-start: the operator swaps each board as soon as its verdict shows."""
    folder = os.path.join(workdir, "auto-sockets")
    station = Station(folder, extra)
    run_dir = os.path.join(workdir, "auto")
    os.makedirs(run_dir, exist_ok=True)
    watch = LogWatch(os.path.join(run_dir, "factory-log.csv"))
    env = dict(os.environ, LUMARET_SERIAL_BY_PATH=folder)
    args = [cli, "factory", "--auto", "--firmware", firmware]
    for n in (1, 2, 3, 4):
        args += ["--port", Station.socket(n)]
    child = subprocess.Popen(args, cwd=run_dir, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    started = time.monotonic()
    verdicts = []
    waiting = [1, 2, 3, 4]  # sockets the operator has to fill, in the order they asked
    try:
        while time.monotonic() - started < seconds:
            if waiting:
                n = waiting.pop(0)
                station.unplug(n)
                time.sleep(SWAP)
                station.plug(n, mac=fresh_mac())
            else:
                time.sleep(0.05)
            for t, row in watch.new_rows():
                verdicts.append((t, row))
                waiting.append(int(row[1]))
    finally:
        child.terminate()
        child.wait()
        station.unplug_all()
    return [t - started for t, row in verdicts if passed(row) and t - started <= seconds]


def already_written(firmware, workdir, extra, times=5):
    """A board that holds the firmware (fuse set too): plug to verdict, in seconds."""
    folder = os.path.join(workdir, "held-sockets")
    station = Station(folder, extra, image=firmware)
    run_dir = os.path.join(workdir, "held")
    os.makedirs(run_dir, exist_ok=True)
    watch = LogWatch(os.path.join(run_dir, "factory-log.csv"))
    env = dict(os.environ, LUMARET_SERIAL_BY_PATH=folder)
    child = subprocess.Popen([cli, "factory", "--auto", "--firmware", firmware, "--port", Station.socket(1)],
                             cwd=run_dir, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    results = []
    try:
        for _ in range(times):
            plugged = time.monotonic()
            station.plug(1, written=True, mac=fresh_mac())
            row = None
            while row is None and time.monotonic() - plugged < 60:
                rows = watch.new_rows()
                row = rows[0] if rows else None
                time.sleep(0.01)
            if row is None or row[1][8] != "already":
                print(f"held board: unexpected row {row}")
                sys.exit(1)
            results.append(row[0] - plugged)
            station.unplug(1)
            time.sleep(0.6)  # the station sees it leave before the next one comes
    finally:
        child.terminate()
        child.wait()
        station.unplug_all()
    return results


def shift_main():
    extra = simulator_options()
    with tempfile.TemporaryDirectory() as workdir:
        firmware = os.path.join(workdir, "firmware.bin")
        with open(firmware, "wb") as f:
            f.write(firmware_like(1 << 20))
        print(f"factory shift bench: 4 sockets, one operator, {SWAP:.0f} s a swap, fresh boards, 1 MiB image, "
              f"UART model at {BAUD} baud, simulator options {' '.join(extra) or 'none'}; "
              f"{shift:.0f} s of real time per run (no compressed scale), {rounds} round(s), manual and auto "
              f"alternated")
        per_hour = {"manual": [], "auto": []}
        for r in range(rounds):
            for mode, run in (("manual", shift_manual), ("auto", shift_auto)):
                load = os.getloadavg()[0]
                done = run(shift, firmware, workdir, extra)
                rate = len(done) * 3600 / shift
                per_hour[mode].append(rate)
                print(f"-- round {r + 1} {mode}: {len(done)} boards passed in {shift:.0f} s = {rate:.0f} boards/h "
                      f"(load average {load:.2f} at its start)")
        held = already_written(firmware, workdir, extra)
    m, a = statistics.median(per_hour["manual"]), statistics.median(per_hour["auto"])
    print()
    print(f"boards per hour, median: press-start-per-batch {m:.0f}, auto-start {a:.0f}, auto / manual {a / m:.2f} "
          f"(target >= 1.4: {'met' if a / m >= 1.4 else 'NOT met'})")
    print(f"board already holding the firmware, plug to verdict: median {statistics.median(held):.2f} s, "
          f"max {max(held):.2f} s over {len(held)} (target <= 3 s: {'met' if max(held) <= 3 else 'NOT met'}); "
          f"load average now {os.getloadavg()[0]:.2f}")


if __name__ == "__main__":
    if shift:
        shift_main()
    else:
        main()
