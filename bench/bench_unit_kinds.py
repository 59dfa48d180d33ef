#!/usr/bin/python3
"""Whole-input scans of the quantity class and the library's unit kinds, beside re and regex with
the closest regular expressions (which read no cue, so they accept more than the kinds do).
Inputs: the 100 MB log corpus and "1 m " repeated 250,000 times (a unit with no cue anywhere).

    PYTHONPATH=build/python /usr/bin/python3 bench/bench_unit_kinds.py [corpus folder]

The folder defaults to ~/.cache/vesk-bench (built by make_corpus.py). Figures are wall seconds,
best of two, and MB/s over the input's size.
"""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import vesk  # noqa: E402
from bench_common import best_of  # noqa: E402

try:
    import regex as regex_mod
except ImportError:  # the peer is optional
    regex_mod = None

CASES = [
    (r"\{qty}", r"\b\d+(?:\.\d+)?\s?(?:ms|s|us|ns|[KMGT]?i?B|%|km|m|rpm|K)\b"),
    (r"\{kelvin}", r"\b\d+(?:\.\d+)? K\b"),
    (r"\{meter}", r"\b\d+(?:\.\d+)? m\b"),
]




def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.expanduser("~/.cache/vesk-bench")
    inputs = [("1 m * 250000", "1 m " * 250_000)]
    path = os.path.join(folder, "logs-100M.log")
    if os.path.exists(path):
        with open(path, encoding="utf-8", errors="replace") as f:
            inputs.append(("logs-100M", f.read()))
    print(f"{'input':14} {'pattern':10} {'vesk s':>8} {'MB/s':>7} {'n':>8}   {'re s':>7} {'MB/s':>7}   {'regex s':>7} {'MB/s':>7}")
    for name, text in inputs:
        mb = len(text.encode()) / 1e6
        for pattern, peer in CASES:
            p = vesk.Pattern(pattern)
            tv, got = best_of(lambda: len(p.scan(text)), rounds=2)
            rx = re.compile(peer)
            tr, _ = best_of(lambda: sum(1 for _ in rx.finditer(text)), rounds=2)
            line = f"{name:14} {pattern:10} {tv:8.3f} {mb / tv:7.1f} {got:8d}   {tr:7.3f} {mb / tr:7.1f}"
            if regex_mod is not None:
                rg = regex_mod.compile(peer)
                tg, _ = best_of(lambda: sum(1 for _ in rg.finditer(text)), rounds=2)
                line += f"   {tg:7.3f} {mb / tg:7.1f}"
            print(line, flush=True)


if __name__ == "__main__":
    main()
