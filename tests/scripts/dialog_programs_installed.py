#!/usr/bin/env python3
"""Checks that the install script installs every program the editor looks up
on PATH (`find_program("name")`), so a fresh machine has its file dialogs.

Each such program is a Debian package of the same name in the `packages`
list of scripts/install-deps.sh.

Usage: dialog_programs_installed.py [--src DIR] [--script FILE]
Exit status 0 when every program is installed, 1 with one line per one that
is not.
"""

import argparse
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]
LOOKUP = re.compile(r'find_program\("([^"]+)"\)')
PACKAGES = re.compile(r"^packages=\((.*?)^\)", re.MULTILINE | re.DOTALL)


def programs(src):
    found = {}
    for path in sorted(src.rglob("*.cpp")):
        for name in LOOKUP.findall(path.read_text(encoding="utf-8")):
            found.setdefault(name, path.relative_to(src).as_posix())
    return found


def packages(script):
    block = PACKAGES.search(script.read_text(encoding="utf-8"))
    if block is None:
        return set()
    words = set()
    for line in block.group(1).splitlines():
        words.update(line.split("#", 1)[0].split())
    return words


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--src", type=pathlib.Path, default=ROOT / "src")
    parser.add_argument("--script", type=pathlib.Path, default=ROOT / "scripts" / "install-deps.sh")
    args = parser.parse_args()
    installed = packages(args.script)
    looked_up = programs(args.src)
    if not looked_up:
        print(f"no program looked up under {args.src}")
        return 1
    faults = [f"not installed: {name} (looked up in {where})" for name, where in looked_up.items()
              if name not in installed]
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
