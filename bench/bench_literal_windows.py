#!/usr/bin/python3
"""Rare literals and early matches on a 100 MB real log, beside re, regex and rg with the closest
expressions: `scan` of patterns that hold a rare literal (only windows around its occurrences are
lexed), and `find`, `is_match` and `splitn` whose answer lies near the start (a settled prefix
answers without lexing the rest). Scans are in MB/s of input; the first-match calls in
microseconds. Each figure is the best of a few rounds.

Run: PYTHONPATH=build/python /usr/bin/python3 bench/bench_literal_windows.py [corpus folder]
(the folder holds logs-100M.log, as built by make_corpus.py; default ~/.cache/vesk-bench)
"""
import re
import shutil
import subprocess
import sys

import vesk
from bench_common import best_of, corpus

try:
    import regex
except ImportError:  # optional peer
    regex = None

# (label, vesk pattern, regular expression for re and regex, expression for rg)
SCANS = [
    ("rare phrase", r'"Connection" "refused"', rb"\bConnection\s+refused\b", r"\bConnection\s+refused\b"),
    ("rare phrase, punctuation", r'"Permission" "denied"', rb"\bPermission\s+denied\b",
     r"\bPermission\s+denied\b"),
    ("rare phrase, bracket", r'"refused" "by" "["', rb"\brefused\s+by\s+\[", r"\brefused\s+by\s+\["),
    # A frequent opening word: a window lexed from each of its occurrences.
    ("opening word, number", r'"error" \N', rb"\berror\s+\d+(?:\.\d+)?\b", r"\berror\s+\d+(\.\d+)?\b"),
    ("opening word, word", r'"user" \W', rb"\buser\s+[A-Za-z_]\w*\b", r"\buser\s+[A-Za-z_]\w*\b"),
]

# Matches near the start of the input.
FIRSTS = [
    ("word, number", r"\W \N", rb"\b[A-Za-z_]\w*\s+\d+(?:\.\d+)?\b"),
    ("word, '=', word", r'\W "=" \W', rb"\b\w+\s*=\s*\w+\b"),
    ("'error', number", r'"error" \N', rb"\berror\s+\d+(?:\.\d+)?\b"),
    ("'user', word", r'"user" \W', rb"\buser\s+[A-Za-z_]\w*\b"),
]

# The corpus repeated in memory to this size for the early matches: their time must not grow
# with the input's length.
GIANT = 10**9


def main():
    path, data = corpus(sys.argv)
    mb = len(data) / 1e6
    print(f"input: {path}, {mb:.1f} MB")
    print("scan (MB/s)")
    for label, source, expr, rg_expr in SCANS:
        p = vesk.Pattern(source)
        t, matches = best_of(lambda: p.scan(data))
        row = [f"  {label:28} vesk {mb / t:9.0f} ({len(matches)} matches)"]
        rx = re.compile(expr)
        t, found = best_of(lambda: rx.findall(data), 1)
        row.append(f"re {mb / t:7.0f} ({len(found)})")
        if regex:
            rx2 = regex.compile(expr)
            t, found = best_of(lambda: rx2.findall(data), 1)
            row.append(f"regex {mb / t:7.0f} ({len(found)})")
        if shutil.which("rg"):
            t, _ = best_of(lambda: subprocess.run(["rg", "-c", rg_expr, path], capture_output=True))
            row.append(f"rg -c {mb / t:7.0f}")
        print("  ".join(row))
    first_matches(data, "first match (microseconds)", path)
    giant = data * (GIANT // len(data) + 1)
    first_matches(giant, f"first match in {len(giant) / 1e9:.1f} GB (microseconds)", None)


def first_matches(data, title, path):
    """find, is_match and splitn beside re and regex; rg -m1 over the file when there is one."""
    print(title)
    for label, source, expr in FIRSTS:
        p = vesk.Pattern(source)
        rx = re.compile(expr)
        t_find, m = best_of(lambda: p.find(data), 5)
        t_any, _ = best_of(lambda: p.is_match(data), 5)
        t_split, _ = best_of(lambda: p.splitn(data, 3), 3)
        t_re, _ = best_of(lambda: rx.search(data), 5)
        # Both splits copy the unsplit rest of the input into a new bytes object.
        t_re_split, _ = best_of(lambda: rx.split(data, maxsplit=2), 3)
        row = [f"  {label:16} find {t_find * 1e6:9.1f}  is_match {t_any * 1e6:9.1f}  splitn(3) {t_split * 1e6:9.0f}",
               f"re.search {t_re * 1e6:7.1f}  re.split(maxsplit=2) {t_re_split * 1e6:9.0f}"]
        if regex:
            rx2 = regex.compile(expr)
            t, _ = best_of(lambda: rx2.search(data), 5)
            row.append(f"regex.search {t * 1e6:7.1f}")
        if path and shutil.which("rg"):
            t, _ = best_of(lambda: subprocess.run(["rg", "-m1", expr.decode(), path], capture_output=True), 3)
            row.append(f"rg -m1 {t * 1e6:7.0f}")
        print("  ".join(row) + f"  (at {m.start if m else None})")


if __name__ == "__main__":
    main()
