#!/usr/bin/env python3
"""Triage a log with one pattern set: which of a handful of known events occur, how often each
does, and where each first shows up. Prints what it found on the sample log (or the file named)."""
import collections
import pathlib
import sys

import vesk

SAMPLE = pathlib.Path(__file__).resolve().parent / "data" / "sample.log"

EVENTS = {
    "failed login": r'"Failed" "password" "for" \W:user',
    "accepted login": r'"Accepted" \W "for" \W:user "from" \I:addr',
    "server error": r'\Q \N{500..599}:status',
    # The JSON key is one Quoted token, quotes and all.
    "slow call": r'"\"latency_ms\"" ":" \N{>1000}:ms',
    "link change": r'\W:dev ":" "link" \W:state',
    "disk full": r'"No" "space" "left"',
}


def main():
    text = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else SAMPLE).read_text(encoding="utf-8")
    names = list(EVENTS)
    events = vesk.PatternSet(list(EVENTS.values()))

    present = events.matches(text)
    print(f"{len(present)} of {len(names)} events occur: {[names[i] for i in present]}")

    counts = collections.Counter(names[i] for i, _ in events.scan(text))
    for name, n in counts.most_common():
        print(f"  {name:<15} {n:5d}")

    for i, m in events.matches_with_spans(text):
        print(f"  first {names[i]:<15} at {m.start:7d}: {m.captures}")


if __name__ == "__main__":
    main()
