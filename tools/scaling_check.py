#!/usr/bin/python3
"""The engine-scaling benchmark's cases as a check: each pattern is scanned over an input of size n
and of size 10n, and the check fails when the time at 10n is more than 12 times the time at n.

A case's own n is often too small for one run to be stable (a tenth of a millisecond is mostly
noise), so n is first grown (at most tenfold) until a scan of it takes about --floor CPU seconds.
Each time is the best of three runs in CPU seconds of this process and its scan threads; a case
past the ratio is measured again, best of five, up to three times, and fails only if every
attempt is past it: a busy machine blurs one attempt, a scan that grows faster than its input
blurs none.

    PYTHONPATH=build/python /usr/bin/python3 tools/scaling_check.py [--floor S] [case ...]
"""
import argparse
import gc
import math
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "bench"))

# One worker: the check is about the engines' work, which idle workers' spinning would blur.
os.environ.setdefault("VANTREL_SCHED_WORKERS", "1")

import vesk  # noqa: E402
from bench_common import best_of  # noqa: E402
from bench_engine_scaling import CASES  # noqa: E402

LIMIT = 12.0  # the benchmark's goal: time at 10n at most 12 times the time at n
ATTEMPTS = 3  # further measurements of a case past the ratio before it fails
MAX_GROWTH = 10  # n grows at most tenfold: past that, memory rather than the engine shows


def scan_time(compiled, text, rounds):
    t, _ = best_of(lambda: len(compiled.scan(text)), rounds=rounds, clock=time.process_time)
    return max(t, 1e-6)


def measure(compiled, make, n, rounds):
    small, large = make(n), make(10 * n)
    return scan_time(compiled, small, rounds), scan_time(compiled, large, rounds)


def check(name, floor):
    pattern, make, n, _ = CASES[name]
    compiled = vesk.Pattern(pattern)
    probe = scan_time(compiled, make(n), 1)
    if probe < floor:
        n *= min(MAX_GROWTH, math.ceil(floor / probe))
    t1, t10 = measure(compiled, make, n, 3)
    # A busy machine slows one size more than the other now and then; a scan that really grows
    # faster than its input is past the ratio on every attempt.
    for _ in range(ATTEMPTS):
        if t10 / t1 <= LIMIT:
            break
        a1, a10 = measure(compiled, make, n, 5)
        if a10 / a1 < t10 / t1:
            t1, t10 = a1, a10
    ratio = t10 / t1
    verdict = "ok" if ratio <= LIMIT else "FAILED"
    print(f"{name:22} n={n:<9} t(n)={t1:8.4f}s t(10n)={t10:8.4f}s ratio={ratio:5.1f}  {verdict}", flush=True)
    return ratio <= LIMIT


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--floor", type=float, default=0.01, help="CPU seconds a scan of n should take")
    parser.add_argument("cases", nargs="*", help="case names (default: all)")
    args = parser.parse_args()
    names = args.cases or list(CASES)
    unknown = [n for n in names if n not in CASES]
    if unknown:
        parser.error(f"unknown case {', '.join(unknown)}")
    # The collector would walk the growing list of match tuples: the interpreter's time.
    gc.disable()
    failed = [name for name in names if not check(name, args.floor)]
    if failed:
        print(f"scaling check: time at 10n over time at n past {LIMIT:g} for {', '.join(failed)}")
        return 1
    print(f"scaling check: {len(names)} cases within {LIMIT:g}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
