#!/usr/bin/env python3
"""Checks that every folder below src/ includes only its own tier and the tiers below it,
and that wxWidgets is included only in the window folders.

The tiers and which of them are window folders come from src/layers.txt, the one list
that the build reads too. Usage: check_layers.py [SRC_DIR [LAYERS_FILE]]; the layers file
defaults to the one beside this script's src/. Prints each violation and exits non-zero
when there is one.
"""
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)
ROOT = pathlib.Path(__file__).resolve().parent.parent


def read_layers(path: pathlib.Path):
    """Returns ({folder: tier}, {folders that may use wx}) from a layers file."""
    level, ui = {}, set()
    tier = 0
    for raw in path.read_text(encoding="utf-8").splitlines():
        line = raw.split("#", 1)[0].strip()
        if not line:
            continue
        is_ui = line.startswith("ui:")
        for folder in line.removeprefix("ui:").split():
            level[folder] = tier
            if is_ui:
                ui.add(folder)
        tier += 1
    return level, ui


def main(src: pathlib.Path, layers: pathlib.Path) -> int:
    level, ui = read_layers(layers)
    problems = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".cpp") or path.parent == src:
            continue
        folder = path.relative_to(src).parts[0]
        if folder not in level:
            problems.append(f"{path}: folder '{folder}' is not in {layers.name}; give it a tier there")
            continue
        for kind, name in INCLUDE.findall(path.read_text(encoding="utf-8")):
            if kind == "<" and name.startswith("wx/") and folder not in ui:
                problems.append(f"{path}: includes <{name}> outside a window folder "
                                f"(wxWidgets belongs to {', '.join(sorted(ui))} only)")
            if kind != '"' or "/" not in name:
                continue
            target = name.split("/")[0]
            if target in level and level[target] > level[folder]:
                problems.append(f"{path}: includes \"{name}\" from a layer above '{folder}'")
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    src_dir = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else ROOT / "src"
    layers_file = pathlib.Path(sys.argv[2]) if len(sys.argv) > 2 else ROOT / "src" / "layers.txt"
    sys.exit(main(src_dir, layers_file))
