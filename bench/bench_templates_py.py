"""vesk.templates from Python on 1M log lines (the public log samples cycled), beside the plain
Python silhouette-keyed miner of bench_templates_reference.py on the same lines.

Usage: PYTHONPATH=build/python python3 bench/bench_templates_py.py
"""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import vesk  # noqa: E402
from bench_templates_reference import million_lines, mine  # noqa: E402


def best_of(runs, fn):
    best = None
    for _ in range(runs):
        start = time.perf_counter()
        result = fn()
        took = time.perf_counter() - start
        best = took if best is None else min(best, took)
    return best, result


def main():
    lines = million_lines()
    text = "\n".join(lines) + "\n"
    took, found = best_of(3, lambda: vesk.templates(text))
    print(f"vesk.templates: {len(lines)} lines, {len(found)} templates, {took:.2f} s, "
          f"{len(lines) / took:,.0f} lines/s")
    took, found = best_of(1, lambda: mine(lines))
    print(f"python silhouette miner: {len(lines)} lines, {len(found)} templates, {took:.2f} s, "
          f"{len(lines) / took:,.0f} lines/s")


if __name__ == "__main__":
    main()
