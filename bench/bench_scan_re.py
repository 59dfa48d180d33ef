#!/usr/bin/python3
"""The baseline for bench_engine's scan benchmarks: Python's re.finditer over the same 100 MB log
(examples/data/sample.log repeated and cut to 100,000,000 bytes), with the closest regular
expression to each token pattern.

Run with Debian's interpreter: /usr/bin/python3 bench/bench_scan_re.py
"""
import pathlib
import re
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent

PATTERNS = [
    (r"\W \N", rb"\b[A-Za-z_][\w.-]*\s+\d+(?:\.\d+)?\b"),
    (r'"error" \N \W', rb"\berror\s+\d+(?:\.\d+)?\s+[A-Za-z_]\w*"),
    (r'"GET" | "POST" | "DELETE"', rb"\b(?:GET|POST|DELETE)\b"),
]


def main():
    unit = (ROOT / "examples/data/sample.log").read_bytes()
    data = unit * (100_000_000 // len(unit) + 1)
    data = data[:100_000_000]
    for name, regex in PATTERNS:
        rx = re.compile(regex)
        t0 = time.perf_counter()
        count = sum(1 for _ in rx.finditer(data))
        dt = time.perf_counter() - t0
        print(f"{name:28} re.finditer {len(data) / dt / 1e6:8.1f} MB/s  {count} matches")


if __name__ == "__main__":
    main()
