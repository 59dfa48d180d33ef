#!/usr/bin/python3
"""Registers bound inside a count, read through Python: how the time and the engines' work of a
scan that returns matches with their registers grow with the input, beside the same pattern's
spans alone (`split`, which asks for no registers). A capture pass keeps every binding of a
register bound under a repetition, so the set engine tells its states apart by their registers
and histories, where the spans' scan runs the pattern with its bindings off.

Each size runs once, one worker, in CPU seconds; a size is skipped once the one before it took
more than --cap seconds. Work is the module's count of engine steps (`vesk_engine_work`).

    PYTHONPATH=build/python /usr/bin/python3 bench/bench_bind_captures.py [--cap S] [--bytes] [case ...]
"""
import argparse
import ctypes
import gc
import os
import time

os.environ.setdefault("VANTREL_SCHED_WORKERS", "1")

import vesk  # noqa: E402

CASES = {
    # A bind inside a count that prefers its empty pass, in a longest choice, followed by a word
    # and an atomic edit group: one match over the whole input.
    "bind-in-huge-count": r"((\U || ((\w?? |> \S):x){4294967295}) \W (?>(a b)~1))?",
    "bind-in-count-1000": r"((\U || ((\w?? |> \S):x){1000}) \W (?>(a b)~1))?",
    "list-in-huge-count": r"((\U || ((\w?? |> \S)::x){4294967295}) \W (?>(a b)~1))?",
    # The count alone followed by a word: a match a word, each attempt running the count to the
    # input's end.
    "bind-count-then-word": r"((\w?? |> \S):x){4294967295} \W",
    "bind-count-then-read": r"((\w?? |> \S):x){4294967295} =x",
    "two-binds-count-then-word": r"((\w?? |> \S):x (\w??):y){4294967295} \W",
    # Neighbours that stay linear: a plus, a body that takes a word at every pass.
    "bind-plus-then-word": r"((\w?? |> \S):x)+ \W",
    "bind-every-pass": r"((\w |> \S):x)+ =x",
}
SIZES = [250, 500, 1000, 2000, 4000, 10_000, 100_000]

_work = ctypes.CDLL(vesk.__file__).vesk_engine_work
_work.restype = ctypes.c_uint64


def measured(call):
    w = _work()
    t = time.process_time()
    result = call()
    return time.process_time() - t, _work() - w, result


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--cap", type=float, default=5.0, help="stop growing a case past this many seconds")
    parser.add_argument("--bytes", action="store_true", help="scan bytes instead of str")
    parser.add_argument("cases", nargs="*", help="case names (default: all)")
    args = parser.parse_args()
    gc.disable()
    print(f"{'case':26} {'words':>7} {'spans s':>9} {'spans work':>11} {'captures s':>10} {'captures work':>14}"
          f" {'matches':>7} {'bindings':>9}")
    for name in args.cases or list(CASES):
        p = vesk.Pattern(CASES[name])
        for n in SIZES:
            text = "a " * n
            if args.bytes:
                text = text.encode()
            ts, ws, _ = measured(lambda: p.split(text))
            tc, wc, found = measured(lambda: p.scan(text))
            bindings = sum(len(v) if isinstance(v, list) else 1 for m in found for v in m.captures.values())
            print(f"{name:26} {n:>7} {ts:9.4f} {ws:>11} {tc:10.4f} {wc:>14} {len(found):>7} {bindings:>9}",
                  flush=True)
            if tc > args.cap:
                break


if __name__ == "__main__":
    main()
