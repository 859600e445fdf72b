#!/usr/bin/env python3
"""Checks that the README's layout table names exactly the source folders of src/layers.txt,
in the same order (from the ground up). Prints each difference; non-zero exit when any."""
import pathlib
import re
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from check_layers import read_layers  # noqa: E402

ROOT = pathlib.Path(__file__).resolve().parent.parent


def main(readme: pathlib.Path, layers: pathlib.Path) -> int:
    level, _ = read_layers(layers)
    listed = sorted(level, key=lambda f: level[f])
    text = readme.read_text(encoding="utf-8")
    section = text.split("## Layout", 1)[1].split("\n## ", 1)[0] if "## Layout" in text else ""
    in_table = re.findall(r"^\|\s*`src/([a-z0-9_]+)/`", section, re.M)
    problems = [f"README layout table lacks src/{f}/ (listed in {layers.name})" for f in listed if f not in in_table]
    problems += [f"README layout table names src/{f}/, which {layers.name} does not list" for f in in_table
                 if f not in level]
    common = [f for f in in_table if f in level]
    for a, b in zip(common, common[1:]):
        if level[a] > level[b]:
            problems.append(f"README layout table puts src/{a}/ before src/{b}/, a lower layer")
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    readme = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else ROOT / "README.md"
    layers = pathlib.Path(sys.argv[2]) if len(sys.argv) > 2 else ROOT / "src" / "layers.txt"
    sys.exit(main(readme, layers))
