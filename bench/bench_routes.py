#!/usr/bin/python3
"""Scans that the byte routes answer without a lex, on a 100 MB real log, beside re, regex and
`rg -c` (with and without --no-mmap) with the closest expressions: a rare word literal, a frequent
one, a case-folded word followed by a number (windows around its case-folded occurrences) and a
literal alternation. Each figure is the best of a few rounds, in MB/s of input.

Run: PYTHONPATH=build/python /usr/bin/python3 bench/bench_routes.py [corpus folder]
(the folder holds logs-100M.log, as built by make_corpus.py; default ~/.cache/vesk-bench)
"""
import os
import re
import shutil
import subprocess
import sys

import vesk
from bench_common import best_of

try:
    import regex
except ImportError:  # optional peer
    regex = None

# (label, vesk pattern, regular expression for re and regex, expression for rg)
CASES = [
    ("rare word literal", r'"denied"', rb"\bdenied\b", r"\bdenied\b"),
    ("frequent word literal", r'"INFO"', rb"\bINFO\b", r"\bINFO\b"),
    ("case-folded word, number", r'(?orbit:case "error") \N', rb"(?i)\berror\s+\d+(?:\.\d+)?\b",
     r"(?i)\berror\s+\d+(?:\.\d+)?\b"),
    # Not GET and POST: in these logs they stand inside quoted requests, one Quoted token each.
    ("literal alternation", r'"ERROR" | "WARN" | "FATAL"', rb"\b(?:ERROR|WARN|FATAL)\b",
     r"\b(?:ERROR|WARN|FATAL)\b"),
]


def rg_count(path, expr, extra):
    out = subprocess.run(["rg", "-c", *extra, expr, path], capture_output=True, text=True)
    return int(out.stdout.strip() or 0)


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.expanduser("~/.cache/vesk-bench")
    path = os.path.join(folder, "logs-100M.log")
    with open(path, "rb") as f:
        data = f.read()
    mb = len(data) / 1e6
    have_rg = shutil.which("rg") is not None
    print(f"{len(data):,} bytes of {path}")
    for label, source, rx, rg_expr in CASES:
        p = vesk.Pattern(source)
        t, n = best_of(lambda: len(p.scan(data)))
        row = [f"vesk {mb / t:8.0f} MB/s ({n} matches)"]
        crx = re.compile(rx)
        t, m = best_of(lambda: sum(1 for _ in crx.finditer(data)))
        row.append(f"re {mb / t:6.0f} ({m})")
        if regex is not None:
            grx = regex.compile(rx)
            t, m = best_of(lambda: sum(1 for _ in grx.finditer(data)))
            row.append(f"regex {mb / t:6.0f} ({m})")
        if have_rg:
            for name, extra in (("rg -c", []), ("rg -c --no-mmap", ["--no-mmap"])):
                t, lines = best_of(lambda: rg_count(path, rg_expr, extra))
                row.append(f"{name} {mb / t:6.0f} ({lines} lines)")
        print(f"{label:26} " + "  ".join(row))


if __name__ == "__main__":
    main()
