#!/usr/bin/env python3
"""Draws the desktop icons of the two window programs as PNG files, from the same
drawing as their window icons (scripts/make_artwork.py), in the sizes the icon theme
keeps:

    desktop_icons.py <out-folder>

writes <out-folder>/<size>x<size>/apps/{lumaret,lumaret-factory}.png.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
import make_artwork  # noqa: E402

SIZES = (16, 32, 48, 64, 128, 256)


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: desktop_icons.py <out-folder>")
    for size in SIZES:
        folder = os.path.join(sys.argv[1], f"{size}x{size}", "apps")
        os.makedirs(folder, exist_ok=True)
        for name, factory in (("lumaret", False), ("lumaret-factory", True)):
            make_artwork.logo(size, factory).save(os.path.join(folder, name + ".png"), format="PNG")


if __name__ == "__main__":
    main()
