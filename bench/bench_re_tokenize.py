#!/usr/bin/python3
"""The baseline for bench_lexer: Python's re tokenizer over the same three inputs.

Run with Debian's interpreter: /usr/bin/python3 bench/bench_re_tokenize.py
Prints MB/s and tokens/s of re.finditer(rb"\\w+|\\s+|[^\\w\\s]") (best of a few runs).
"""
import pathlib
import re
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
TOKEN = re.compile(rb"\w+|\s+|[^\w\s]")


def inputs():
    sample = (ROOT / "examples/data/sample.log").read_bytes()
    unit = (ROOT / "bench/data/prose.txt").read_bytes()
    prose = b""
    while len(prose) < 4_000_000:
        prose += unit
    line_unit = sample.replace(b"\n", b" ")
    line = b""
    while len(line) < 10_000_000:
        line += line_unit
    return [("sample", sample), ("prose", prose), ("line", line[:10_000_000])]


def main():
    for name, data in inputs():
        best = float("inf")
        count = 0
        for _ in range(3):
            t0 = time.perf_counter()
            count = sum(1 for _ in TOKEN.finditer(data))
            best = min(best, time.perf_counter() - t0)
        print(f"re {name:7s} {len(data) / 1e6 / best:8.1f} MB/s {count / best / 1e6:8.2f} M tokens/s "
              f"({len(data)} bytes, {count} tokens)")


if __name__ == "__main__":
    main()
