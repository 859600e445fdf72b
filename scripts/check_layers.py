#!/usr/bin/env python3
"""Checks that every folder below src/ includes only its own folder and those below it.

From the ground up: platform, output, serial, flasher, flashjob and sim, the windows
and their logic (app, download, factory, nctool, boardlink: one tier, since the
launcher opens the windows and the windows go back to it), and the command line on
top. Also: wx headers only in window files (*_frame.*, *_ui.*).
Prints each violation and exits non-zero when there is one.
"""
import pathlib
import re
import sys

TIERS = [
    ["platform"],
    ["output"],
    ["serial"],
    ["flasher"],
    ["flashjob", "sim"],
    ["app", "download", "factory", "nctool", "boardlink"],
    ["cli"],
]
LEVEL = {folder: level for level, folders in enumerate(TIERS) for folder in folders}
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)


def main(src: pathlib.Path) -> int:
    problems = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".cpp") or path.parent == src:
            continue
        folder = path.relative_to(src).parts[0]
        if folder not in LEVEL:
            problems.append(f"{path}: folder '{folder}' has no place in the layers")
            continue
        window_file = re.search(r"_(frame|ui)\.(h|cpp)$", path.name) is not None
        for kind, name in INCLUDE.findall(path.read_text(encoding="utf-8")):
            if kind == "<" and name.startswith("wx/") and not window_file:
                problems.append(f"{path}: includes <{name}> outside a window file")
            if kind != '"' or "/" not in name:
                continue
            target = name.split("/")[0]
            if target in LEVEL and LEVEL[target] > LEVEL[folder]:
                problems.append(f"{path}: includes \"{name}\" from a layer above '{folder}'")
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parent.parent / "src")
    sys.exit(main(root))
