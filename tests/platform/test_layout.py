#!/usr/bin/env python3
"""The platform's layout as its includes show it: the machine includes nothing outside itself,
nothing in the platform includes the program, and no circle runs among the platform's units (a
header and its source as one unit). Prints what breaks a rule and exits 1."""
import os
import re
import sys
from pathlib import Path

root = Path(sys.argv[1] if len(sys.argv) > 1 else ".")
platform = root / "platform"
include = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
problems = []


def unit(path):
    return str(path.with_suffix("")).replace(os.sep, "/")


edges = {}
for source in sorted(platform.rglob("*")):
    if source.suffix not in (".h", ".cpp"):
        continue
    rel = source.relative_to(root)
    here = unit(rel)
    for name in include.findall(source.read_text(errors="replace")):
        if rel.parts[1] == "machine" and not name.startswith("platform/machine/"):
            problems.append(f"{rel}: the machine includes {name}")
        if name.split("/")[0] in ("intro", "graphics", "sound"):
            problems.append(f"{rel}: the platform includes the program's {name}")
        if name.startswith("platform/"):
            there = unit(Path(name))
            if there != here:
                edges.setdefault(here, set()).add(there)

# A circle: a unit reached again from itself along the includes.
state = {}


def visit(node, path):
    state[node] = "open"
    for nxt in sorted(edges.get(node, ())):
        if state.get(nxt) == "open":
            problems.append("a circle of includes: " + " -> ".join(path[path.index(nxt):] + [nxt]))
        elif nxt not in state:
            visit(nxt, path + [nxt])
    state[node] = "done"


for node in sorted(edges):
    if node not in state:
        visit(node, [node])

# No flat folder of more than 15 sources.
for folder in [platform] + [p for p in platform.rglob("*") if p.is_dir()]:
    sources = [p for p in folder.iterdir() if p.suffix in (".h", ".cpp")]
    if len(sources) > 15:
        problems.append(f"{folder.relative_to(root)}: {len(sources)} sources in one folder")

for p in problems:
    print(p)
sys.exit(1 if problems else 0)
