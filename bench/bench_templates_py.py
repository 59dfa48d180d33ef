"""vesk.templates from Python on 1M log lines (the public log samples cycled), beside the plain
Python silhouette-keyed miner of bench_templates_reference.py on the same lines.

Usage: PYTHONPATH=build/python python3 bench/bench_templates_py.py
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import vesk  # noqa: E402
from bench_common import best_of  # noqa: E402
from bench_templates_reference import million_lines, mine  # noqa: E402



def main():
    lines = million_lines()
    text = "\n".join(lines) + "\n"
    took, found = best_of(lambda: vesk.templates(text), rounds=3)
    print(f"vesk.templates: {len(lines)} lines, {len(found)} templates, {took:.2f} s, "
          f"{len(lines) / took:,.0f} lines/s")
    took, found = best_of(lambda: mine(lines), rounds=1)
    print(f"python silhouette miner: {len(lines)} lines, {len(found)} templates, {took:.2f} s, "
          f"{len(lines) / took:,.0f} lines/s")


if __name__ == "__main__":
    main()
