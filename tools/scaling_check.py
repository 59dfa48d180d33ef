#!/usr/bin/python3
"""The engine-scaling benchmark's cases as a check: each pattern is scanned over inputs of fixed
sizes n and 10n, and the check fails where the engines' work at 10n is past 11 times their work at
n, or where the time at 10n is past 20 times the time at n.

The work is the module's own count of engine steps (a state moved through a node, a walker step, a
thread stepped over a token, a byte lexed; `base/work.h`), read through the exported
`vesk_engine_work`. It does not move with the machine: a scan whose work grows faster than its
input fails on every machine, and one that only misses the caches more at 10n (a memory-bound case
reads 10-11 in time on an idle machine and 12-14 on a busy two-core one) fails on none. Time is
printed beside and fails only far past any noise, for the growth the counts do not see.

The sizes are fixed, never grown to suit the machine's speed: each case is judged at its own n and
10n and, where it is cheap enough, at 10n and 100n too, and at the pairs listed in SWITCHES that
straddle the places where the engines change method with the size of the input or of a count
(a count's minimum against the tokens left, the walk's table sizes). Every pair runs in a
process of its own, a few side by side: what an earlier pair left behind does not change it, the
counts are the same whoever runs beside it, and one still measuring after PAIR_SECONDS fails.

Each case runs on four roads: the plain pattern ("plain"), the same with a shape file whose one
shape never matches the input ("lib": the scan takes the road of a lex under declared shapes),
as a member of a two-member set beside a literal found nowhere ("set"), and through a stream
scanner that is pushed the whole input and finished ("stream").

Times are CPU seconds of the process and its scan threads, with as many scans a timing as make
up --floor seconds at n: one timing of each size, then, only for a pair past the time limit, the
best of five more of each, up to ATTEMPTS times. A pair far inside the limit (nearly all) is not
timed again: the check's own time goes to the verdicts that need it. The allocator is told to
keep what is freed on its heap (GLIBC_TUNABLES, PYTHONMALLOC=malloc; the check starts itself
again with them when they are not set): by default every large buffer is mapped afresh and its
pages faulted in at every run, a kernel cost the small input's runs never pay.

    PYTHONPATH=build/python /usr/bin/python3 tools/scaling_check.py [--floor S] [--roads R,...] [case ...]
"""
import argparse
import concurrent.futures
import ctypes
import gc
import math
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "bench"))

# One worker: idle workers' spinning would blur the times.
os.environ.setdefault("VANTREL_SCHED_WORKERS", "1")
KEEP_FREED = "glibc.malloc.mmap_max=0:glibc.malloc.trim_threshold=68719476736"
if os.environ.get("GLIBC_TUNABLES") != KEEP_FREED or os.environ.get("PYTHONMALLOC") != "malloc":
    os.environ["GLIBC_TUNABLES"] = KEEP_FREED
    os.environ["PYTHONMALLOC"] = "malloc"
    os.execv(sys.executable, [sys.executable] + sys.argv)

import vesk  # noqa: E402
from bench_common import best_of  # noqa: E402
from bench_engine_scaling import CASES  # noqa: E402

WORK_LIMIT = 11.0  # work at 10n at most 11 times the work at n
TIME_LIMIT = 20.0  # time at 10n at most 20 times the time at n: far past a busy machine's blur
ATTEMPTS = 3  # further timings of a pair past the time limit before it fails
PAIR_SECONDS = 240  # a pair still measuring after this long fails (a scan that has gone quadratic)
ROADS = ("plain", "lib", "set", "stream")
NEVER_SHAPE = "shape never_here = `qzx[0-9]{7}qzx`\n"
NEVER_MEMBER = '"qzxqzxqzx"'
# Cases whose scan of 100n stays under a few CPU seconds even on a slow machine: judged at 10n
# against 100n as well, which takes the word inputs past 65,536 tokens.
TO_100N = {
    "atomic-run", "possessive-run", "bounded-short-matches", "possessive-star-then-tokens", "count-met", "lazy-registers",
    "back-reference", "failing-prefix", "byte-run",
    "byte-class-run", "quantity", "kelvin", "unread-binds", "lazy-unread", "lazy-list-reads",
    "lazy-in-greedy", "nested-longest", "nested-committed", "nested-optional", "nested-lookahead",
    "huge-repeat-bind", "huge-min-empty-body", "huge-min-read-bind", "huge-min-read-inside",
    "lazy-bound-run", "lazy-atomic-run", "atomic-over-lazy", "lazy-bound-then", "count-list-form-bind",
    "lazy-run-bound", "lazy-run-in-branch", "lazy-run-committed", "atomic-over-bound-lazy", "lazy-run-bound-then",
    "atomic-count-then-number", "atomic-count-literal-then-number", "atomic-runs-count-then-number",
    "possessive-alt-then-number", "possessive-longest-then-number", "possessive-alt-plus-then-number",
    "atomic-bind-count-then-number", "atomic-bind-literal-then-number", "atomic-bind-runs-then-number",
    "atomic-list-bind-then-number",
    "nested-ends-followed", "nested-ends-followed-count", "nested-ends-followed-plus", "nested-ends-followed-lazy-plus",
    "nested-ends-followed-open-count", "nested-ends-followed-star", "lazy-run-bound-read", "lazy-open-count-bound-read",
    "lazy-run-bound-read-inner", "lazy-run-bound-read-whole", "count-moves-first-read",
    "atomic-opening-run-bracketed",
    "starts-count-alt", "starts-count-plain", "starts-count-bare", "starts-count-committed", "starts-count-thousand",
    "count-after-literal", "longest-atomic-run-anchor",
}
# Pairs of sizes on both sides of a place where the engines once changed method: a count of
# 100,000 over words ran pass by pass once the tokens, spaces included, reached its minimum
# (50,000 words), and finished at once below it; once the words reached it (100,000), every pass
# ran over every position a pass may end at.
SWITCHES = {
    "atomic-count-anchor": [(9_000, 90_000), (4_999, 49_990), (20_000, 200_000), (100_000, 1_000_000)],
    "huge-min-empty-body": [(4_000, 40_000)],
    "huge-min-read-bind": [(4_000, 40_000)],
    "wide-read-bind": [(4_000, 40_000)],
    # A longest choice over nested repetitions had its ends by position asked up to 1,024 tokens.
    "nested-ends-absent": [(500, 5_000), (513, 5_130), (100_000, 1_000_000)],
    "nested-ends-count": [(500, 5_000), (100_000, 1_000_000)],
    # A count of 1,000 passes against fewer and more words than that.
    "nested-ends-followed-count": [(500, 5_000), (10_000, 100_000)],
    # A count of 100,000 whose room to move was counted in tokens: pass by pass from 50,000 words
    # (its tokens reach the count) up to the count in words.
    "count-moves-first-read": [(60_000, 600_000)],
    # Its inner count of 100,000 reads a register: every place reached ran it pass by pass from
    # 50,000 words (its tokens reach the count).
    "count-moves-first-issue": [(9_000, 90_000)],
    # Each start's count ran every move to the input's end; a million words where memory allows.
    "starts-count-alt": [(100_000, 1_000_000)],
    "starts-count-plain": [(100_000, 1_000_000)],
    "starts-count-thousand": [(500, 5_000)],
    # The walk asked a longest choice's ends by position up to 1,024 tokens (256 times "a b ");
    # the count of 100,000 is past the tokens up to 25,000 times.
    "longest-owed-lazy-count": [(250, 2_500), (2_000, 20_000)],
    "longest-atomic-run-anchor": [(250, 2_500)],
}

_work = ctypes.CDLL(vesk.__file__).vesk_engine_work
_work.restype = ctypes.c_uint64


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


def work_of(scan, text):
    before = _work()
    scan(text)
    return max(_work() - before, 1)


def scan_time(scan, text, rounds, reps):
    def scans():
        for _ in range(reps):
            scan(text)

    t, _ = best_of(scans, rounds=rounds, clock=time.process_time)
    return max(t / reps, 1e-7)


def check(name, road, lib, small, large, floor):
    """Whether the pair passes at the two sizes; prints its line."""
    pattern, make, _, _ = CASES[name]
    scan = road_scan(road, pattern, lib)
    a, b = make(small), make(large)
    # The first runs at a size fault in memory and time the pool's first dispatch: one untimed
    # run of each before anything is counted.
    scan(a)
    scan(b)
    w_small, w_large = work_of(scan, a), work_of(scan, b)
    work_ratio = w_large / w_small
    reps = max(1, math.ceil(floor / scan_time(scan, a, 1, 1)))
    t_small, t_large = scan_time(scan, a, 1, reps), scan_time(scan, b, 1, reps)
    for _ in range(ATTEMPTS):
        if t_large / t_small <= TIME_LIMIT:
            break
        t_small = min(t_small, scan_time(scan, a, 5, reps))
        t_large = min(t_large, scan_time(scan, b, 5, reps))
    time_ratio = t_large / t_small
    ok = work_ratio <= WORK_LIMIT and time_ratio <= TIME_LIMIT
    print(f"{name:22} {road:6} {small:>7}->{large:<8} work {w_small:>11}->{w_large:<12} ratio {work_ratio:5.1f}  "
          f"time {t_small:8.5f}s->{t_large:8.5f}s ratio {time_ratio:5.1f}  {'ok' if ok else 'FAILED'}", flush=True)
    return ok


def pairs_of(name):
    _, _, n, _ = CASES[name]
    pairs = [(n, 10 * n)]
    if name in TO_100N:
        pairs.append((10 * n, 100 * n))
    return pairs + SWITCHES.get(name, [])


def run_pair(job):
    name, road, small, large, lib, floor = job
    command = [sys.executable, "-X", "faulthandler", os.path.abspath(__file__), "--floor", str(floor), "--one", name,
               road, lib, str(small), str(large)]
    try:
        done = subprocess.run(command, timeout=PAIR_SECONDS, capture_output=True, text=True)
        out = done.stdout + done.stderr
        if done.returncode < 0:
            # Killed by a signal (a crash, or the machine out of memory): say so, or the pair
            # would fail with no line of its own.
            out += f"{name:22} {road:6} {small:>7}->{large:<8} ended by signal {-done.returncode}  FAILED\n"
        return done.returncode == 0, out
    except subprocess.TimeoutExpired:
        return False, f"{name:22} {road:6} {small:>7}->{large:<8} still measuring after {PAIR_SECONDS} s  FAILED\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--floor", type=float, default=0.01, help="CPU seconds a timing at n should take")
    parser.add_argument("--roads", default=",".join(ROADS), help=f"roads to check (default: {','.join(ROADS)})")
    parser.add_argument("--jobs", type=int, default=min(4, os.cpu_count() or 1), help="pairs measured side by side")
    parser.add_argument("--one", nargs=5, metavar=("CASE", "ROAD", "LIB", "N", "N10"), help=argparse.SUPPRESS)
    parser.add_argument("cases", nargs="*", help="case names (default: all)")
    args = parser.parse_args()
    if args.one:
        name, road, lib, small, large = args.one
        gc.disable()
        return 0 if check(name, road, lib, int(small), int(large), args.floor) else 1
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
        jobs = [(name, road, s, l, lib, args.floor) for name in names for road in roads for s, l in pairs_of(name)]
        failed = []
        with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
            for job, (ok, out) in zip(jobs, pool.map(run_pair, jobs)):
                sys.stdout.write(out)
                sys.stdout.flush()
                if not ok:
                    failed.append(f"{job[0]} ({job[1]}, {job[2]}->{job[3]})")
    if failed:
        print(f"scaling check: past work {WORK_LIMIT:g}x or time {TIME_LIMIT:g}x for {', '.join(failed)}")
        return 1
    print(f"scaling check: {len(names)} cases on {len(roads)} roads, {len(jobs)} pairs, work within "
          f"{WORK_LIMIT:g}x and time within {TIME_LIMIT:g}x")
    return 0


if __name__ == "__main__":
    sys.exit(main())
