"""Helpers the Python benchmarks share: best-of timing, reading the log corpus and the memory
reader of the scripts that measure in a fresh interpreter."""

import os
import time


def best_of(fn, rounds=3, clock=time.perf_counter):
    """The shortest time of `rounds` calls of `fn` on `clock` (wall time unless told otherwise),
    and the last call's result."""
    best, result = float("inf"), None
    for _ in range(rounds):
        t = clock()
        result = fn()
        best = min(best, clock() - t)
    return best, result


def ns_per_item(fn, items, rounds=5):
    """The shortest of `rounds` passes calling `fn` on each item, in nanoseconds per call."""
    best, _ = best_of(lambda: [fn(x) for x in items], rounds)
    return best / len(items) * 1e9


def corpus(argv, name="logs-100M.log"):
    """The corpus file in the folder given as the first argument (default ~/.cache/vesk-bench),
    as (path, bytes)."""
    folder = argv[1] if len(argv) > 1 else os.path.expanduser("~/.cache/vesk-bench")
    path = os.path.join(folder, name)
    with open(path, "rb") as f:
        return path, f.read()


# Source text for a script run in a fresh interpreter (`python3 -c`): `status(field)` reads one
# field of /proc/self/status ("VmRSS", "VmHWM") in bytes. Prepend it to the script's own text.
PROC_STATUS = r"""
def status(field):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024
    raise SystemExit("no " + field)
"""
