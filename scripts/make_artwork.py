#!/usr/bin/env python3
import os, sys
from PIL import Image
out = sys.argv[1]
os.makedirs(os.path.join(out, "images"), exist_ok=True)
for name, size in [("bg.bmp", (615, 380)), ("bg_big.bmp", (615, 600)), ("bg_f.bmp", (900, 850)), ("bg_wifi.bmp", (450, 600)),
                   ("change.bmp", (200, 50)), ("save.bmp", (200, 50)), ("change_en.bmp", (200, 50)), ("save_en.bmp", (200, 50))]:
    Image.new("RGB", size, (28, 31, 40)).save(os.path.join(out, "images", name))
for name in ["tool.ico", "tool_f.ico"]:
    Image.new("RGBA", (64, 64), (31, 191, 192, 255)).save(os.path.join(out, name), sizes=[(16, 16), (32, 32), (48, 48), (64, 64)])
