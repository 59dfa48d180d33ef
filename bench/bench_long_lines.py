#!/usr/bin/python3
"""Literal-led patterns over one long line, beside re with the closest expression: a log line
of `user x from 10.0.0.7 port 22 ` repeated, one-line JSON of
`{"user":"x","from":"10.0.0.7","port":22},` repeated and a minified payload with no blank
(`a=1;from=10.0.0.7;port=22;` repeated), from 50 KB to 1.6 MB. Every call on the
literal road should grow linearly with the line: a window per occurrence that runs to the line's
end would lex the line once per occurrence, and a word settled from the bytes of a run with no
blank would walk the whole run once per occurrence. Figures are seconds, the best of a few rounds; a
call slower than `--cap` seconds (default 20) is shown once as ">cap" and not run at larger sizes.

Below them, `--first`: the first match of a pattern over 10 MB of one-line JSON (bench_cliffs.py's),
as it is (a number at byte 10, a string at byte 2, no bare word, uuid, "error" or k=v at all), with a
log head holding a match of each at its start, and with that head in the middle; `find` and
`is_match` over str and bytes beside re.search with the closest expression, microseconds per call
(the best of 5 loops). A match near the start should cost a few tokens' lex, whatever follows.

Run: PYTHONPATH=build/python /usr/bin/python3 bench/bench_long_lines.py [--cap SECONDS] [--sizes 50000,...] [--first]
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


# (vesk pattern, the closest expression for re) of a first match over one long line.
FIRST_CASES = [
    (r"\N", r"\d+"),
    (r"\Q", r'"[^"]*"'),
    (r"\W", r"\b[A-Za-z_]\w*\b"),
    (r"\{uuid}", r"\b[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\b"),
    ('"error"', r"\berror\b"),
    (r'\W "=" \N', r"\b[A-Za-z_]\w*\s*=\s*\d+\b"),
]
FIRST_HEAD = "error user=42 id=0b6a4c1e-8f2d-4c3b-9a1e-2f6d8c0b7a11 "


def per_call_us(fn, calls):
    fn()
    best = float("inf")
    for _ in range(5):
        t0 = time.perf_counter()
        for _ in range(calls):
            fn()
        best = min(best, (time.perf_counter() - t0) / calls)
    return best * 1e6


def first_rows():
    from bench_cliffs import one_line_json
    body = one_line_json(10_000_000)
    middle = body.index("}, {", len(body) // 2) + 3
    texts = [("as it is", body), ("head at the start", FIRST_HEAD + body),
             ("head in the middle", body[:middle] + FIRST_HEAD + body[middle:])]
    for title, text in texts:
        data = text.encode()
        print(f"\nfirst match, one line of {len(data) / 1e6:.0f} MB of JSON, {title}; us per call")
        print(f"{'pattern':12} {'at':>9} {'find str':>10} {'bytes':>10} {'is_match':>10} {'bytes':>10} "
              f"{'re.search':>10} {'bytes':>10}")
        for source, expression in FIRST_CASES:
            p, r, rb = vesk.Pattern(source), re.compile(expression), re.compile(expression.encode())
            found = p.find(data)
            calls = 300 if found is not None and found.start < 4096 else 2
            row = [per_call_us(lambda: p.find(text), calls), per_call_us(lambda: p.find(data), calls),
                   per_call_us(lambda: p.is_match(text), calls), per_call_us(lambda: p.is_match(data), calls),
                   per_call_us(lambda: r.search(text), calls), per_call_us(lambda: rb.search(data), calls)]
            at = "none" if found is None else str(found.start)
            print(f"{source:12} {at:>9} " + " ".join(f"{x:10.2f}" for x in row), flush=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cap", type=float, default=20.0)
    ap.add_argument("--sizes", default=",".join(str(s) for s in SIZES))
    ap.add_argument("--first", action="store_true", help="only the first-match rows over 10 MB of one line")
    args = ap.parse_args()
    if args.first:
        first_rows()
        return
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
