#!/usr/bin/env python3
"""Checks the direction of the includes between the modules of src/.

Every `#include "..."` line of every source under src/ is an edge from the
module of the including file to the module of the included file. An edge
must be listed in the table (allowed_edges.txt beside this script); the
table itself must hold no circle, must keep the engine away from the
editor, the window layer, the visual field and the framework's CLAP,
window and standalone parts, and must keep the GUI toolkit's root from
including its own sub-folders.

Usage: include_direction.py [--src DIR] [--table FILE]
Exit status 0 when the tree and the table pass, 1 with one line per fault.
"""

import argparse
import pathlib
import re
import sys

HERE = pathlib.Path(__file__).resolve().parent
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
SOURCE_SUFFIXES = {".h", ".hpp", ".cpp", ".c", ".inc"}


class Table:
    def __init__(self):
        self.parts = []          # (path prefix, module), longest prefix first
        self.allowed = {}        # module -> set of modules it may include
        self.engine = set()      # modules linked into the engine library
        self.not_for_engine = []  # module names or "prefix/*" patterns


def read_table(path):
    table = Table()
    for number, raw in enumerate(pathlib.Path(path).read_text(encoding="utf-8").splitlines(), 1):
        line = raw.split("#", 1)[0].strip()
        if not line:
            continue
        words = line.split()
        kind = words[0]
        if kind == "part" and len(words) == 3:
            table.parts.append((words[1], words[2]))
        elif kind == "engine":
            table.engine.update(words[1:])
        elif kind == "not-for-engine":
            table.not_for_engine.extend(words[1:])
        elif kind == "edges" and len(words) >= 2 and words[1].endswith(":"):
            module = words[1][:-1]
            if module in table.allowed:
                raise ValueError(f"{path}:{number}: {module} listed twice")
            table.allowed[module] = set(words[2:])
        else:
            raise ValueError(f"{path}:{number}: cannot read: {raw}")
    table.parts.sort(key=lambda p: len(p[0]), reverse=True)
    return table


def module_of(relative, table):
    """The module of a path relative to src/: a listed part, else its folder."""
    for prefix, module in table.parts:
        if relative.startswith(prefix):
            return module
    folder = relative.rsplit("/", 1)[0] if "/" in relative else ""
    return folder


def tree_edges(src, table):
    """{(from, to): [where, ...]} for every include between two modules."""
    edges = {}
    for path in sorted(pathlib.Path(src).rglob("*")):
        if path.suffix not in SOURCE_SUFFIXES or not path.is_file():
            continue
        relative = path.relative_to(src).as_posix()
        source = module_of(relative, table)
        text = path.read_text(encoding="utf-8", errors="replace")
        for match in INCLUDE.finditer(text):
            included = match.group(1)
            if "/" not in included:
                included = relative.rsplit("/", 1)[0] + "/" + included if "/" in relative else included
            target = module_of(included, table)
            if target != source:
                line = text.count("\n", 0, match.start()) + 1
                edges.setdefault((source, target), []).append(f"{relative}:{line}")
    return edges


def matches(module, pattern):
    if pattern.endswith("/*"):
        return module.startswith(pattern[:-1])
    return module == pattern


def find_circle(graph):
    """One circle of the graph as a list of modules, or None."""
    WHITE, GREY, BLACK = 0, 1, 2
    colour = {}
    stack = []

    def visit(node):
        colour[node] = GREY
        stack.append(node)
        for nxt in sorted(graph.get(node, ())):
            state = colour.get(nxt, WHITE)
            if state == GREY:
                return stack[stack.index(nxt):] + [nxt]
            if state == WHITE:
                found = visit(nxt)
                if found:
                    return found
        stack.pop()
        colour[node] = BLACK
        return None

    for node in sorted(graph):
        if colour.get(node, WHITE) == WHITE:
            found = visit(node)
            if found:
                return found
    return None


def faults(src, table):
    out = []
    for (source, target), places in sorted(tree_edges(src, table).items()):
        if target not in table.allowed.get(source, ()):
            out.append(f"edge not allowed: {source} -> {target} ({', '.join(places)})")
    for module in sorted(table.engine):
        for target in sorted(table.allowed.get(module, ())):
            if any(matches(target, p) for p in table.not_for_engine):
                out.append(f"table lets the engine module {module} include {target}")
    for target in sorted(table.allowed.get("gui", ())):
        if target.startswith("gui/"):
            out.append(f"table lets the GUI toolkit's root include {target}")
    circle = find_circle(table.allowed)
    if circle:
        out.append("circle of modules: " + " -> ".join(circle))
    return out


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--src", default=str(HERE.parent.parent / "src"))
    parser.add_argument("--table", default=str(HERE / "allowed_edges.txt"))
    args = parser.parse_args(argv)
    found = faults(pathlib.Path(args.src), read_table(args.table))
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
