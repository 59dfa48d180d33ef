"""Per-call cost of Pattern.is_match and Pattern.find on short log lines, and Pattern.scan over a
large log with few and with many matches, each beside Python's re with the closest expression.
Run: PYTHONPATH=build/python python3 bench/bench_pattern.py [megabytes]"""
import re
import sys
import time

import vesk

LINE = "2024-05-01T10:00:{:02d}Z host-{:03d} GET /api/items 200 took 12ms from 10.0.{}.{}\n"
RARE = "2024-05-01T10:01:00Z host-999 ERROR 503 upstream failed from 10.9.9.9\n"


def per_call(label, fn, lines, rounds=5):
    best = float("inf")
    for _ in range(rounds):
        t = time.perf_counter()
        for line in lines:
            fn(line)
        best = min(best, time.perf_counter() - t)
    ns = best / len(lines) * 1e9
    print(f"{label:<40} {ns:8.0f} ns per line")
    return ns


def timed(label, fn, size):
    t = time.perf_counter()
    n = len(fn())
    dt = time.perf_counter() - t
    print(f"{label:<40} {size / dt / 1e6:8.1f} MB/s  ({n} matches)")
    return dt


def main():
    mb = int(sys.argv[1]) if len(sys.argv) > 1 else 20
    lines = [LINE.format(i % 60, i % 1000, i % 256, (i * 7) % 256)[:80] for i in range(20000)]
    p = vesk.Pattern('"ERROR" (\\N:code)')
    r = re.compile(r"\bERROR (\d+)")
    a = per_call("vesk is_match (no match)", p.is_match, lines)
    b = per_call("re.search (no match)", r.search, lines)
    print(f"  ratio {a / b:.2f}")
    a = per_call("vesk find (no match)", p.find, lines)
    print(f"  ratio {a / b:.2f}")

    body = "".join(LINE.format(i % 60, i % 1000, i % 256, (i * 7) % 256) for i in range(2000))
    rare = (body + RARE) * max(1, (mb << 20) // (len(body) + len(RARE)))
    few_v = timed("vesk scan, few matches", lambda: p.scan(rare), len(rare))
    few_r = timed("re.finditer, few matches", lambda: list(r.finditer(rare)), len(rare))
    print(f"  re / vesk {few_r / few_v:.2f}")
    many = vesk.Pattern('"took" (\\R:d)')
    many_r = re.compile(r"\btook (\d+(?:ms|s|us|ns))\b")
    v = timed("vesk scan, many matches", lambda: many.scan(rare), len(rare))
    w = timed("re.finditer, many matches", lambda: list(many_r.finditer(rare)), len(rare))
    print(f"  re / vesk {w / v:.2f}")


if __name__ == "__main__":
    main()
