#!/usr/bin/python3
"""The engine-scaling benchmark's cases as a check: each pattern is scanned over an input of size n
and of size 10n, and the check fails when the time at 10n is more than 12 times the time at n.

Each case runs on four roads: the plain pattern ("plain"), the same with a shape file whose one
shape never matches the input ("lib": the scan takes the road of a lex under declared shapes),
as a member of a two-member set beside a literal found nowhere ("set"), and through a stream
scanner that is pushed the whole input and finished ("stream"). A road is a different entry into
the engines, and each must be as linear as the plain scan.

A case's own n is often too small for one run to be stable (a tenth of a millisecond is mostly
noise), so n is first grown (at most tenfold) until a scan of it takes about --floor CPU seconds,
and where that is not enough each timing is of as many scans as make up the floor.
Each time is the best of three runs in CPU seconds of this process and its scan threads; a case
past the ratio is measured again, best of five, up to three times, and fails only if every
attempt is past it: a busy machine blurs one attempt, a scan that grows faster than its input
blurs none. Two first runs at 10n far past the ratio fail at once, unretried: that is no blur,
and retrying a scan that grows with the square of its input would take the check's whole budget.

The check runs with the allocator told to keep what is freed on its heap (GLIBC_TUNABLES; it
starts itself again with them when they are not set): by default every buffer past the
allocator's mapping threshold (32 MiB at most) is mapped afresh and its pages faulted in and
zeroed at every run, a kernel cost of the large input's runs that the small input's, served from
memory already faulted in, never pay. That made 10n look 40 times as slow as n where the engine's
own work grew tenfold. The interpreter's own object arenas behave the same way (a bare list of
200,000 tuples measured 115 times the time of 20,000 under this check), so its small objects are
sent to that allocator as well (PYTHONMALLOC=malloc). Every run after the first is then a warm one
at either size.

Each pair runs in a process of its own, so that what an earlier pair left behind (a warm pool,
grown memory) does not change it, and one still measuring after PAIR_SECONDS fails: a scan that
has fallen off a cliff (atomic-count-anchor goes from 0.13 s at 30,000 words to over a minute at
60,000) must not hold the run for good.

    PYTHONPATH=build/python /usr/bin/python3 tools/scaling_check.py [--floor S] [--roads R,...] [case ...]
"""
import argparse
import gc
import math
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "bench"))

# One worker: the check is about the engines' work, which idle workers' spinning would blur.
os.environ.setdefault("VANTREL_SCHED_WORKERS", "1")
# No mapped buffers, and nothing handed back to the kernel: see above.
KEEP_FREED = "glibc.malloc.mmap_max=0:glibc.malloc.trim_threshold=68719476736"
# The interpreter's small objects go through that allocator too: its own arenas are mapped afresh
# and unmapped once empty, out of the tunables' reach.
if os.environ.get("GLIBC_TUNABLES") != KEEP_FREED or os.environ.get("PYTHONMALLOC") != "malloc":
    os.environ["GLIBC_TUNABLES"] = KEEP_FREED
    os.environ["PYTHONMALLOC"] = "malloc"
    os.execv(sys.executable, [sys.executable] + sys.argv)

import vesk  # noqa: E402
from bench_common import best_of  # noqa: E402
from bench_engine_scaling import CASES  # noqa: E402

LIMIT = 12.0  # the benchmark's goal: time at 10n at most 12 times the time at n
ATTEMPTS = 3  # further measurements of a case past the ratio before it fails
MAX_GROWTH = 10  # n grows at most tenfold: past that, memory rather than the engine shows
FAR_PAST = 4 * LIMIT  # a first ratio past this fails without a retry
PAIR_SECONDS = 90  # a pair still measuring after this long fails (a scan that has gone quadratic)
ROADS = ("plain", "lib", "set", "stream")
# A shape no input of the cases holds: the lex under it is the plain lex.
NEVER_SHAPE = "shape never_here = `qzx[0-9]{7}qzx`\n"
NEVER_MEMBER = '"qzxqzxqzx"'
def road_scan(road, pattern, lib):
    """A function scanning a text on the road, and the pattern built for it."""
    if road == "plain":
        compiled = vesk.Pattern(pattern)
        return lambda text: len(compiled.scan(text))
    if road == "lib":
        compiled = vesk.Pattern(pattern, lib=lib)
        return lambda text: len(compiled.scan(text))
    if road == "set":
        members = vesk.PatternSet([vesk.Pattern(pattern), NEVER_MEMBER])
        return lambda text: len(members.scan(text))
    if road == "stream":
        compiled = vesk.Pattern(pattern)

        def streamed(text):
            s = vesk.StreamScanner(compiled)
            return len(s.push(text)) + len(s.finish())

        return streamed
    raise ValueError(road)


def scan_time(scan, text, rounds, reps=1):
    """The best of `rounds` timings of `reps` scans, per scan."""

    def scans():
        for _ in range(reps):
            scan(text)

    t, _ = best_of(scans, rounds=rounds, clock=time.process_time)
    return max(t / reps, 1e-7)


def measure(scan, make, n, rounds, reps):
    small, large = make(n), make(10 * n)
    return scan_time(scan, small, rounds, reps), scan_time(scan, large, rounds, reps)


def check(name, road, floor, lib):
    """Whether the pair passes: time at 10n within the ratio of the time at n."""
    pattern, make, n, _ = CASES[name]
    scan = road_scan(road, pattern, lib)
    probe = scan_time(scan, make(n), 1)
    if probe < floor:
        n *= min(MAX_GROWTH, math.ceil(floor / probe))
    # Where n grown tenfold still scans in less than the floor, each timing is of that many scans.
    reps = max(1, math.ceil(floor / scan_time(scan, make(n), 2)))
    t1 = scan_time(scan, make(n), 3, reps)
    # The first runs at a size fault in the memory they are the first to need, and the first
    # parallel calls of a process time the scheduler's dispatch once (several hundred million
    # instructions): one untimed run at 10n, then two before judging.
    scan(make(10 * n))
    t10 = scan_time(scan, make(10 * n), 2, reps)
    if t10 / t1 <= FAR_PAST:
        t10 = min(t10, scan_time(scan, make(10 * n), 1, reps))
        # A busy machine slows one size more than the other now and then; a scan that really
        # grows faster than its input is past the ratio on every attempt.
        for _ in range(ATTEMPTS):
            if t10 / t1 <= LIMIT:
                break
            a1, a10 = measure(scan, make, n, 5, reps)
            if a10 / a1 < t10 / t1:
                t1, t10 = a1, a10
    ratio = t10 / t1
    verdict = "ok" if ratio <= LIMIT else "FAILED"
    print(f"{name:22} {road:6} n={n:<9} t(n)={t1:8.5f}s t(10n)={t10:8.5f}s ratio={ratio:5.1f}  {verdict}",
          flush=True)
    return ratio <= LIMIT


def run_pair(name, road, lib, args):
    """Checks one pair in a process of its own; whether it passes."""
    command = [sys.executable, os.path.abspath(__file__), "--floor", str(args.floor), "--one", name, road, lib]
    try:
        return subprocess.run(command, timeout=PAIR_SECONDS).returncode == 0
    except subprocess.TimeoutExpired:
        print(f"{name:22} {road:6} still measuring after {PAIR_SECONDS} s  FAILED", flush=True)
        return False


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--floor", type=float, default=0.01, help="CPU seconds a scan of n should take")
    parser.add_argument("--roads", default=",".join(ROADS), help=f"roads to check (default: {','.join(ROADS)})")
    parser.add_argument("--one", nargs=3, metavar=("CASE", "ROAD", "LIB"), help=argparse.SUPPRESS)
    parser.add_argument("cases", nargs="*", help="case names (default: all)")
    args = parser.parse_args()
    if args.one:
        # One pair in a process of its own: what earlier pairs left behind (a warm pool, memory
        # grown) does not change it, and a pair that runs away is stopped from outside.
        name, road, lib = args.one
        gc.disable()
        return 0 if check(name, road, args.floor, lib) else 1
    names = args.cases or list(CASES)
    unknown = [n for n in names if n not in CASES]
    if unknown:
        parser.error(f"unknown case {', '.join(unknown)}")
    roads = [r for r in args.roads.split(",") if r]
    if any(r not in ROADS for r in roads):
        parser.error(f"unknown road in {args.roads}; the roads are {', '.join(ROADS)}")
    with tempfile.TemporaryDirectory() as folder:
        lib = os.path.join(folder, "never.vesk")
        with open(lib, "w", encoding="utf-8") as f:
            f.write(NEVER_SHAPE)
        failed = [f"{name} ({road})" for name in names for road in roads if not run_pair(name, road, lib, args)]
    if failed:
        print(f"scaling check: time at 10n over time at n past {LIMIT:g} for {', '.join(failed)}")
        return 1
    print(f"scaling check: {len(names)} cases on {len(roads)} roads within {LIMIT:g}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
