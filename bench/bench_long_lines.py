#!/usr/bin/python3
"""Literal-led patterns over one long line, beside re with the closest expression: a log line
of `user x from 10.0.0.7 port 22 ` repeated, one-line JSON of
`{"user":"x","from":"10.0.0.7","port":22},` repeated and a minified payload with no blank
(`a=1;from=10.0.0.7;port=22;` repeated), from 50 KB to 1.6 MB. Every call on the
literal road should grow linearly with the line: a window per occurrence that runs to the line's
end would lex the line once per occurrence, and a word settled from the bytes of a run with no
blank would walk the whole run once per occurrence. Figures are seconds, the best of a few rounds; a
call slower than `--cap` seconds (default 20) is shown once as ">cap" and not run at larger sizes.

Run: PYTHONPATH=build/python /usr/bin/python3 bench/bench_long_lines.py [--cap SECONDS] [--sizes 50000,...]
"""
import argparse
import re
import time

import vesk
from bench_common import best_of

LOG = "user x from 10.0.0.7 port 22 "
JSON = '{"user":"x","from":"10.0.0.7","port":22},'
MINIFIED = "a=1;from=10.0.0.7;port=22;"

# (label, unit, vesk pattern, the closest expression for re)
CASES = [
    ("'from' address", LOG, r'"from" \I', r"\bfrom\s+\d+\.\d+\.\d+\.\d+\b"),
    ("'from' number (none)", LOG, r'"from" \N', r"\bfrom\s+\d+(?:\.\d+)?(?![.\d])"),
    ("'from' address 'port' number", LOG, r'"from" \I "port" \N',
     r"\bfrom\s+\d+\.\d+\.\d+\.\d+\s+port\s+\d+\b"),
    ("'from', up to 3, 'port'", LOG, r'"from" .{0,3} "port"', r"\bfrom(?:\s+\S+){0,3}?\s+port\b"),
    ("JSON '\"port\"' ':' number", JSON, r'"\"port\"" ":" \N', r'"port"\s*:\s*\d+'),
    ("minified 'from' '=' address", MINIFIED, r'"from" "=" \I', r"\bfrom\s*=\s*\d+\.\d+\.\d+\.\d+\b"),
]

SIZES = [50_000, 100_000, 200_000, 400_000, 800_000, 1_600_000]


def vesk_calls(source):
    p = vesk.Pattern(source)
    return [
        ("is_match", lambda t: p.is_match(t)),
        ("find", lambda t: p.find(t) is not None),
        ("scan", lambda t: len(p.scan(t))),
        ("find_iter", lambda t: sum(1 for _ in p.find_iter(t))),
        ("splitn", lambda t: len(p.splitn(t, 3))),
        ("redact", lambda t: len(p.redact(t))),
        ("set scan", lambda t: len(vesk.PatternSet([source, r'"absent" \N \N']).scan(t))),
        ("stream", lambda t: (lambda s: (s.push(t.encode()), len(s.finish())))(vesk.StreamScanner(p))),
    ]


def re_calls(expression):
    r = re.compile(expression)
    return [
        ("re.search", lambda t: r.search(t) is not None),
        ("re.findall", lambda t: len(r.findall(t))),
        ("re.sub", lambda t: len(r.sub("*", t))),
    ]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cap", type=float, default=20.0)
    ap.add_argument("--sizes", default=",".join(str(s) for s in SIZES))
    args = ap.parse_args()
    sizes = [int(s) for s in args.sizes.split(",")]
    print(f"vesk {vesk.__version__}; seconds, best of up to 3 rounds")
    for label, unit, source, expression in CASES:
        print(f"\n{label}: {source}  |  re: {expression}")
        print(f"{'call':12}" + "".join(f"{s // 1000:>9} KB" for s in sizes))
        rows = vesk_calls(source) + re_calls(expression)
        for name, fn in rows:
            line, capped = f"{name:12}", False
            for size in sizes:
                if capped:
                    line += f"{'':>12}"
                    continue
                text = unit * (size // len(unit))
                t0 = time.perf_counter()
                fn(text)
                first = time.perf_counter() - t0
                if first > args.cap:
                    line += f"{'>' + str(int(args.cap)):>12}"
                    capped = True
                    continue
                took, _ = best_of(lambda: fn(text), rounds=3 if first < 1 else 1)
                line += f"{min(took, first):12.4f}"
            print(line, flush=True)


if __name__ == "__main__":
    main()
