#!/usr/bin/env python3
"""Checks that every folder under src/ includes only folders below it.

The layers, lowest first (a folder may include any folder of a layer below its own):

    base, webfiles < platform < json < records < storage < capsule
         < memory, knowledge, library, runs, training < commands < shell

base and webfiles include nothing of ours. The subsystems may include each other, but never in a
circle; other folders of one layer include none of each other. Files at the top of src/
(main.cpp) stand with the shell. The backend's libraries (CMakeLists.txt) link along the same
arrows. Prints one line per wrong include, and each circle with
its path, and exits 1 when it found any; tools/check-layers.py [ROOT] checks ROOT/src.
"""

import re
import sys
from pathlib import Path

LAYERS = [
    ["base", "webfiles"],
    ["platform"],
    ["json"],
    ["records"],
    ["storage"],
    ["capsule"],
    ["memory", "knowledge", "library", "runs", "training"],
    ["commands"],
    ["shell"],
]
TOP_LEVEL = "shell"  # where files directly under src/ stand
SUBSYSTEMS = set(LAYERS[6])

RANK = {folder: rank for rank, layer in enumerate(LAYERS) for folder in layer}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"/]+)/[^"]*"')
SOURCE_SUFFIXES = {".h", ".hpp", ".cpp", ".cc", ".c", ".inc"}


def folder_of(src: Path, path: Path) -> str:
    parts = path.relative_to(src).parts
    return parts[0] if len(parts) > 1 else TOP_LEVEL


def includes_of(path: Path):
    """(line number, included folder, include text) of every quoted include naming a folder."""
    with path.open(encoding="utf-8", errors="replace") as text:
        for number, line in enumerate(text, start=1):
            match = INCLUDE.match(line)
            if match:
                yield number, match.group(1), line.strip()


def find_cycle(edges):
    """One circle of the folder graph as a list of folders (first repeated at the end), or None."""
    state = {}  # folder -> "open" while on the current path, "done" once left
    path = []

    def visit(folder):
        state[folder] = "open"
        path.append(folder)
        for target in sorted(edges.get(folder, ())):
            if state.get(target) == "open":
                return path[path.index(target):] + [target]
            if target not in state:
                found = visit(target)
                if found:
                    return found
        path.pop()
        state[folder] = "done"
        return None

    for folder in sorted(edges):
        if folder not in state:
            found = visit(folder)
            if found:
                return found
    return None


def check(root: Path):
    src = root / "src"
    problems = []
    edges = {}  # subsystem -> {subsystem: first "file:line" that includes it}
    files = sorted(p for p in src.rglob("*") if p.is_file() and p.suffix in SOURCE_SUFFIXES)
    for path in files:
        folder = folder_of(src, path)
        name = path.relative_to(root).as_posix()
        if folder not in RANK:
            problems.append(f"{name}: folder `{folder}` has no layer (add it to tools/check-layers.py)")
            continue
        for number, target, text in includes_of(path):
            if target == folder or not (src / target).is_dir():
                continue  # its own folder, or a library's header such as "nlohmann/json.hpp"
            if target not in RANK:
                problems.append(f"{name}:{number}: {text}: folder `{target}` has no layer")
            elif RANK[target] > RANK[folder]:
                problems.append(
                    f"{name}:{number}: {text}: `{folder}` may not include `{target}`, a layer above it")
            elif folder in SUBSYSTEMS and target in SUBSYSTEMS:
                edges.setdefault(folder, {}).setdefault(target, f"{name}:{number}")
            elif RANK[target] == RANK[folder]:
                problems.append(
                    f"{name}:{number}: {text}: `{folder}` may not include `{target}`, of its own layer")
    while True:
        cycle = find_cycle(edges)
        if not cycle:
            break
        steps = [f"{a} -> {b} ({edges[a][b]})" for a, b in zip(cycle, cycle[1:])]
        problems.append("circle among subsystems: " + " -> ".join(cycle) + "\n    " +
                        "\n    ".join(steps))
        # Report each circle once: drop its first edge and look again.
        del edges[cycle[0]][cycle[1]]
    return problems


def main(argv):
    root = Path(argv[1]) if len(argv) > 1 else Path(__file__).resolve().parent.parent
    problems = check(root)
    for problem in problems:
        print(problem)
    if problems:
        print(f"layer check: {len(problems)} problem(s)")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
