"""Per-call cost of Pattern.is_match and Pattern.find on real log lines, beside re.search (and the
regex module's search when it is installed) with the closest expression, and the cost of building
each Pattern.
Run: PYTHONPATH=build/python python3 bench/bench_compiled_calls.py [log file]"""
import os
import re
import sys
import time

import vesk

try:
    import regex
except ImportError:  # optional peer
    regex = None

LOG = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "shared", "data", "loghub", "OpenStack", "OpenStack_2k.log")

# The pattern, then the closest regular expression.
CASES = [
    (r"\I", r"\b\d{1,3}(?:\.\d{1,3}){3}\b"),
    (r"\N", r"\b\d+(?:\.\d+)?\b"),
    (r"\T", r"\d{4}-\d\d-\d\d[ T]\d\d:\d\d:\d\d(?:\.\d+)?"),
    (r"\W \N", r"\b[A-Za-z]\w*\s+\d+(?:\.\d+)?\b"),
    (r"\{uuid}", r"\b[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}\b"),
    (r"\{qty}", r"\b\d+(?:\.\d+)?\s?(?:ms|s|us|ns|[KMGT]?i?B|%|km|rpm)\b"),
]


def per_line(fn, lines, rounds=5):
    best = float("inf")
    for _ in range(rounds):
        t = time.perf_counter()
        for line in lines:
            fn(line)
        best = min(best, time.perf_counter() - t)
    return best / len(lines) * 1e9


def build_us(source, rounds=200):
    t = time.perf_counter()
    for _ in range(rounds):
        vesk.Pattern(source)
    return (time.perf_counter() - t) / rounds * 1e6


def main():
    path = sys.argv[1] if len(sys.argv) > 1 else LOG
    with open(path, encoding="utf-8", errors="replace") as f:
        lines = [line.rstrip("\n") for line in f][:2000]
    print(f"{len(lines)} lines of {path}, mean {sum(map(len, lines)) / len(lines):.0f} bytes")
    print(f"{'pattern':<10} {'is_match':>9} {'find':>9} {'re':>9} {'regex':>9} {'build':>9}")
    for source, expr in CASES:
        p = vesk.Pattern(source)
        is_match = per_line(p.is_match, lines)
        find = per_line(p.find, lines)
        r = per_line(re.compile(expr).search, lines)
        g = per_line(regex.compile(expr).search, lines) if regex else float("nan")
        print(f"{source:<10} {is_match:7.0f}ns {find:7.0f}ns {r:7.0f}ns {g:7.0f}ns {build_us(source):7.1f}us")


if __name__ == "__main__":
    main()
