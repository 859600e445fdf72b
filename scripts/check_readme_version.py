#!/usr/bin/env python3
"""Checks that every version the README gives for the toolkit (package and installer
names, the launcher's title) is the CMake project's version, which the build passes in.
Usage: check_readme_version.py VERSION [README]. Prints each mismatch; non-zero exit when
any, or when the README names no version at all (the patterns would have gone stale)."""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
# lumaret_1.1.5_amd64.deb, lumaret-1.1.5-setup.exe, lumaret-1.1.5-windows-x64.zip,
# the launcher "Lumaret V1.1.5".
PATTERNS = [r"\blumaret[_-](\d+(?:\.\d+)+)", r"\bLumaret V(\d+(?:\.\d+)+)"]


def main(version: str, readme: pathlib.Path) -> int:
    problems = []
    found = 0
    for number, line in enumerate(readme.read_text(encoding="utf-8").splitlines(), 1):
        for pattern in PATTERNS:
            for match in re.finditer(pattern, line, re.I):
                found += 1
                if match.group(1) != version:
                    problems.append(f"{readme.name}:{number}: {match.group(0)} is not version {version}")
    if not found:
        problems.append(f"{readme.name} names no version of the toolkit")
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1], pathlib.Path(sys.argv[2]) if len(sys.argv) == 3 else ROOT / "README.md"))
