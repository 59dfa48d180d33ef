"""Per-call cost of Pattern.is_match and Pattern.find on real log lines, beside re.search (and the
regex module's search when it is installed) with the closest expression, and the cost of building
each Pattern.

Run: PYTHONPATH=build/python python3 bench/bench_compiled_calls.py [--all] [--bytes] [log file | corpus folder]
With no argument the OpenStack sample's lines are timed; a folder holding logs-100M.log (as
make_corpus.py builds it) is read as 2,000 lines spread evenly through the corpus; --all times
the lines of every bundled sample log (../shared/data/loghub/*/*_2k.log) one file after another
and adds a row of totals over all of them; --bytes times the same lines as UTF-8 bytes (the peers
then search bytes too)."""
import glob
import os
import re
import sys
import time

import vesk

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_common import ns_per_item  # noqa: E402

try:
    import regex
except ImportError:  # optional peer
    regex = None

HERE = os.path.dirname(os.path.abspath(__file__))
# The shared data sits beside the project's folder; a worktree one level deeper finds it a level up.
DATA = next((d for d in (os.path.join(HERE, *[".."] * up, "shared", "data", "loghub") for up in (2, 3))
             if os.path.isdir(d)), os.path.join(HERE, "..", "..", "shared", "data", "loghub"))
LOG = os.path.join(DATA, "OpenStack", "OpenStack_2k.log")

# The pattern, then the closest regular expression.
CASES = [
    (r"\I", r"\b\d{1,3}(?:\.\d{1,3}){3}\b"),
    (r"\N", r"\b\d+(?:\.\d+)?\b"),
    (r"\T", r"\d{4}-\d\d-\d\d[ T]\d\d:\d\d:\d\d(?:\.\d+)?"),
    (r"\W \N", r"\b[A-Za-z]\w*\s+\d+(?:\.\d+)?\b"),
    (r"\{uuid}", r"\b[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}\b"),
    (r"\{qty}", r"\b\d+(?:\.\d+)?\s?(?:ms|s|us|ns|[KMGT]?i?B|%|km|rpm)\b"),
    (r'"sshd" "[" \N "]"', r"\bsshd\[\d+\]"),
    (r"\I (!~($) .)*? \N{400..599}", r"\b\d{1,3}(?:\.\d{1,3}){3}\b[^\n]*?\b[45]\d\d\b"),
]


def build_us(source, rounds=200):
    t = time.perf_counter()
    for _ in range(rounds):
        vesk.Pattern(source)
    return (time.perf_counter() - t) / rounds * 1e6


def lines_of_file(path, limit=2000):
    with open(path, encoding="utf-8", errors="replace") as f:
        return [line.rstrip("\n") for line in f][:limit]


def lines_of_corpus(folder, count=2000):
    """`count` whole lines taken at evenly spaced offsets through the 100 MB corpus."""
    path = os.path.join(folder, "logs-100M.log")
    size = os.path.getsize(path)
    out = []
    with open(path, "rb") as f:
        for i in range(count):
            f.seek(size * i // count)
            f.readline()  # the rest of the line the offset fell into
            line = f.readline()
            if line:
                out.append(line.rstrip(b"\n").decode("utf-8", errors="replace"))
    return out


def table(name, lines, totals=None, as_bytes=False):
    if as_bytes:
        lines = [line.encode("utf-8") for line in lines]
    print(f"{len(lines)} lines of {name}{' as bytes' if as_bytes else ''}, "
          f"mean {sum(map(len, lines)) / len(lines):.0f} {'bytes' if as_bytes else 'characters'}")
    print(f"{'pattern':<22} {'is_match':>9} {'find':>9} {'re':>9} {'regex':>9} {'build':>9}")
    for source, expr in CASES:
        p = vesk.Pattern(source)
        expr = expr.encode() if as_bytes else expr
        row = (ns_per_item(p.is_match, lines), ns_per_item(p.find, lines), ns_per_item(re.compile(expr).search, lines),
               ns_per_item(regex.compile(expr).search, lines) if regex else float("nan"))
        if totals is not None:
            sums = totals.setdefault(source, [0.0, 0.0, 0.0, 0.0, 0])
            for k, v in enumerate(row):
                sums[k] += v * len(lines)
            sums[4] += len(lines)
        print(f"{source:<22} {row[0]:7.0f}ns {row[1]:7.0f}ns {row[2]:7.0f}ns {row[3]:7.0f}ns "
              f"{build_us(source):7.1f}us")


def main():
    args = [a for a in sys.argv[1:] if a not in ("--all", "--bytes")]
    as_bytes = "--bytes" in sys.argv[1:]
    if "--all" in sys.argv[1:]:
        totals = {}
        for path in sorted(glob.glob(os.path.join(DATA, "*", "*_2k.log"))):
            table(os.path.basename(path), lines_of_file(path), totals, as_bytes)
        print("mean per line over every sample")
        print(f"{'pattern':<22} {'is_match':>9} {'find':>9} {'re':>9} {'regex':>9}")
        for source, (a, b, c, d, n) in totals.items():
            print(f"{source:<22} {a / n:7.0f}ns {b / n:7.0f}ns {c / n:7.0f}ns {d / n:7.0f}ns")
        return
    target = args[0] if args else LOG
    if os.path.isdir(target):
        table(os.path.join(target, "logs-100M.log"), lines_of_corpus(target), as_bytes=as_bytes)
    else:
        table(target, lines_of_file(target), as_bytes=as_bytes)


if __name__ == "__main__":
    main()
