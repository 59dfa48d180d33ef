"""A plain Python log-template miner, written for the benchmark beside vesk's mining: each line
is split into tokens by one regular expression, its silhouette is the tuple of the tokens' kinds,
and a dict keyed by the silhouette holds the template (a literal stays while every line agrees).

Usage: python3 bench/bench_templates_reference.py   (1M lines: the public log samples cycled)
"""
import glob
import os
import re
import time

TOKEN = re.compile(
    r"(?P<ip>\d{1,3}(?:\.\d{1,3}){3})"
    r"|(?P<number>[-+]?\d+(?:\.\d+)?)"
    r"|(?P<word>[A-Za-z_][A-Za-z0-9_]*)"
    r"|(?P<punct>[^\sA-Za-z0-9_])"
)


def million_lines():
    unit = []
    for path in sorted(glob.glob(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "shared", "data", "loghub", "*", "*.log"))):
        with open(path, "rb") as f:
            unit.extend(f.read().decode("utf-8", "replace").split("\n")[:-1])
    out = []
    while len(out) < 1_000_000:
        out.extend(unit[: 1_000_000 - len(out)])
    return out


def mine(lines):
    templates = {}
    for number, line in enumerate(lines):
        tokens = [(m.lastgroup, m.group()) for m in TOKEN.finditer(line)]
        if not tokens:
            continue
        key = tuple(kind for kind, _ in tokens)
        held = templates.get(key)
        if held is None:
            templates[key] = [[text for _, text in tokens], [number]]
            continue
        literals = held[0]
        for i, (_, text) in enumerate(tokens):
            if literals[i] is not None and literals[i] != text:
                literals[i] = None
        held[1].append(number)
    return sorted(templates.values(), key=lambda t: -len(t[1]))


def main():
    lines = million_lines()
    start = time.perf_counter()
    found = mine(lines)
    took = time.perf_counter() - start
    print(f"python silhouette miner: {len(lines)} lines, {len(found)} templates, "
          f"{took:.2f} s, {len(lines) / took:,.0f} lines/s")


if __name__ == "__main__":
    main()
