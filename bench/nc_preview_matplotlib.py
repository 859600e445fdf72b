#!/usr/bin/python3
"""The comparison for `lumaret-cli nc-preview`: the short script a user would write to
look at a laser job with matplotlib. It follows G0/G1/G2/G3 (absolute X, Y, arcs by
I/J), M3/M4/M5 and S, draws burns shaded by S and travel moves in light blue, and saves
a 1280 x 960 PNG.

usage: nc_preview_matplotlib.py JOB.gcode OUT.png
"""
import math
import re
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
from matplotlib.collections import LineCollection  # noqa: E402

WORD = re.compile(r"([A-Z])\s*(-?[0-9.]+)")


def main(path, out):
    x = y = 0.0
    motion = 0
    laser = False
    s = 0.0
    burns, powers, travels = [], [], []
    with open(path) as f:
        for line in f:
            code = line.split(";")[0].upper()
            words = WORD.findall(code)
            if not words:
                continue
            nx, ny, i, j = x, y, 0.0, 0.0
            moved = False
            for letter, value in words:
                v = float(value)
                if letter == "G" and v in (0, 1, 2, 3):
                    motion = int(v)
                elif letter == "M":
                    if v in (3, 4):
                        laser = True
                    elif v == 5:
                        laser = False
                elif letter == "S":
                    s = v
                elif letter == "X":
                    nx, moved = v, True
                elif letter == "Y":
                    ny, moved = v, True
                elif letter == "I":
                    i = v
                elif letter == "J":
                    j = v
            if not moved:
                continue
            if motion in (2, 3):
                cx, cy = x + i, y + j
                r = math.hypot(x - cx, y - cy)
                a0 = math.atan2(y - cy, x - cx)
                a1 = math.atan2(ny - cy, nx - cx)
                if motion == 2 and a1 >= a0:
                    a1 -= 2 * math.pi
                if motion == 3 and a1 <= a0:
                    a1 += 2 * math.pi
                steps = max(4, int(abs(a1 - a0) * 8))
                points = [(cx + r * math.cos(a0 + (a1 - a0) * k / steps),
                           cy + r * math.sin(a0 + (a1 - a0) * k / steps)) for k in range(steps + 1)]
                segments = list(zip(points, points[1:]))
            else:
                segments = [((x, y), (nx, ny))]
            if motion != 0 and laser and s > 0:
                burns.extend(segments)
                powers.extend([s] * len(segments))
            else:
                travels.extend(segments)
            x, y = nx, ny

    fig = plt.figure(figsize=(12.8, 9.6), dpi=100)
    ax = fig.add_subplot()
    ax.set_aspect("equal")
    ax.add_collection(LineCollection(travels, colors="#a8c4e0", linewidths=0.5))
    if burns:
        ax.add_collection(LineCollection(burns, array=powers, cmap="Greys", linewidths=0.8))
    ax.autoscale()
    fig.savefig(out)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
