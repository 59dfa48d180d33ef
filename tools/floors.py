#!/usr/bin/python3
"""Lists every #include that runs from a lower floor up to a higher one.

The floors are the rows `| N | `folder/` | ...` of docs/architecture.md's table. Every header and
source file under a folder of the table is read; a quoted include is resolved beside the including
file, then against each top folder (src/ includes are written "token/lexer.h"). Files outside the
table (tests, benchmarks) are not checked. Folders that stand side by side on one floor's storey
and must never read each other (the two engines) are listed in APART: an include either way
between them counts too. Prints the refused includes and their count; exits 1 when there is any,
so the test run fails on a new one.
"""
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TABLE = os.path.join("docs", "architecture.md")
ROW = re.compile(r"^\|\s*(\d+(?:\.\d+)?)\s*\|\s*`([^`]+)`", re.M)
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SOURCES = (".h", ".hpp", ".cpp", ".cc")
# Pairs of folders that include each other in neither direction, whatever their floors: the
# single-pass engine and the set engine share only what sits under both (`engine/`).
APART = (("src/nfa", "src/set_engine"),)


def read_floors(path):
    with open(path, encoding="utf-8") as f:
        return {m.group(2).rstrip("/"): float(m.group(1)) for m in ROW.finditer(f.read())}


def floor_of(path, floors):
    """The floor of the longest table folder holding `path`, with that folder; None outside."""
    best = None
    for folder, floor in floors.items():
        if path == folder or path.startswith(folder + "/"):
            if best is None or len(folder) > len(best[0]):
                best = (folder, floor)
    return best


def main():
    os.chdir(ROOT)
    floors = read_floors(TABLE)
    if not floors:
        print(f"no floor table in {TABLE}")
        return 1
    tops = sorted({folder.split("/")[0] for folder in floors})
    files = sorted(
        os.path.join(d, name)
        for top in tops if os.path.isdir(top)
        for d, _, names in os.walk(top)
        for name in names if name.endswith(SOURCES)
    )
    known = set(files)

    def resolve(src, name):
        for candidate in [os.path.normpath(os.path.join(os.path.dirname(src), name))] + [
            os.path.join(top, name) for top in tops
        ]:
            if candidate in known:
                return candidate
        return None

    def apart(a, b):
        return any({a, b} == set(pair) for pair in APART)

    upward = []
    for src in files:
        mine = floor_of(src, floors)
        if mine is None:
            continue
        with open(src, encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                m = INCLUDE.match(line)
                target = resolve(src, m.group(1)) if m else None
                theirs = floor_of(target, floors) if target else None
                if theirs and theirs[1] > mine[1]:
                    upward.append(f"{src}:{number} includes {target} ({mine[0]} is floor {mine[1]:g}, "
                                  f"{theirs[0]} floor {theirs[1]:g})")
                elif theirs and apart(mine[0], theirs[0]):
                    upward.append(f"{src}:{number} includes {target} ({mine[0]} and {theirs[0]} never "
                                  f"include each other)")
    for line in upward:
        print(line)
    print(f"{len(upward)} refused includes")
    return 1 if upward else 0


if __name__ == "__main__":
    sys.exit(main())
