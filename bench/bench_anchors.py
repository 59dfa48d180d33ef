#!/usr/bin/python3
"""Patterns anchored at the input's start (`\\A`) or at a line's start (`^`) beside the same
pattern without its anchor, over about 10 MB of one-line JSON, the same records one a line and
forty a line (lines of about 2 KB), and short lines of words, through every question: is_match,
find, scan (str and bytes), find_iter, split, splitn, rewrite, count_by. Adding an anchor must
never make a call slower than without it; over one line an anchored pattern has one attempt, at
the first token, and reads only what that attempt needs; over long lines `^` attempts each line's
first token and skips the rest of the line.
Beside each row, re (and regex when installed) with the closest expression, `^` under re.M, from
the same run. Figures are milliseconds, the best of a few wall-clock rounds.

Run: PYTHONPATH=build/python /usr/bin/python3 bench/bench_anchors.py [--records N] [--rounds N]
"""
import argparse
import json
import re

import vesk
from bench_common import best_of

try:
    import regex
except ImportError:  # optional peer
    regex = None

# (vesk pattern, re's closest expression)
CASES = [
    (r"\W", r"\b[A-Za-z_]\w*\b"),
    (r"\A \W", r"\A[A-Za-z_]\w*\b"),
    (r"\A \W \N", r"\A[A-Za-z_]\w*\W+\d+"),
    (r"^ \W", r"^[A-Za-z_]\w*\b"),
    (r"^ \N", r"^\d+"),
    (r"^ \W $", r"^[A-Za-z_]\w*$"),
]


def vesk_calls(p, data):
    """The calls over a str; "scan bytes" scans `data`, the same text encoded once beforehand."""
    return [
        ("is_match", lambda t: p.is_match(t)),
        ("find", lambda t: p.find(t)),
        ("scan", lambda t: len(p.scan(t))),
        ("scan bytes", lambda t: len(p.scan(data))),
        ("find_iter", lambda t: sum(1 for _ in p.find_iter(t))),
        ("split", lambda t: len(p.split(t))),
        ("splitn 3", lambda t: len(p.splitn(t, 3))),
        ("rewrite", lambda t: len(p.rewrite("<${0}>", t))),
        ("count_by", lambda t: len(p.count_by("${0}", t))),
    ]


def peer_calls(r):
    return [
        ("search", lambda t: r.search(t) is not None),
        ("findall", lambda t: len(r.findall(t))),
        ("split", lambda t: len(r.split(t))),
        ("sub", lambda t: len(r.sub(lambda m: "<" + m.group(0) + ">", t))),
    ]


def row(label, calls, text, rounds):
    cells = []
    for name, fn in calls:
        seconds, _ = best_of(lambda: fn(text), rounds)
        cells.append(f"{name} {seconds * 1e3:.2f}")
    print(f"  {label:<22} " + " | ".join(cells), flush=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--records", type=int, default=200000)
    ap.add_argument("--rounds", type=int, default=3)
    args = ap.parse_args()
    records = [{"id": i, "name": "user%d" % i, "ok": True} for i in range(args.records)]
    inputs = [
        ("one line of JSON", json.dumps(records)),
        ("the records one a line", "\n".join(json.dumps(r) for r in records) + "\n"),
        ("forty records a line", "".join(json.dumps(records[i:i + 40]) + "\n" for i in range(0, len(records), 40))),
        ("words one a line", "".join("user%d %d ok\n" % (i, i) for i in range(args.records))),
    ]
    for title, text in inputs:
        print(f"{title}: {len(text.encode()) / 1e6:.1f} MB, {text.count(chr(10))} line feeds")
        for source, expression in CASES:
            row(source, vesk_calls(vesk.Pattern(source), text.encode()), text, args.rounds)
            row("  re", peer_calls(re.compile(expression, re.M)), text, args.rounds)
            if regex is not None:
                row("  regex", peer_calls(regex.compile(expression, regex.M)), text, args.rounds)


if __name__ == "__main__":
    main()
