#!/usr/bin/env python3
"""Numbers, sizes, durations and quantities over a bound, compared by value and unit rather than
by text. Prints what it found on the sample log (or the file named)."""
import pathlib
import sys

import vesk

SAMPLE = pathlib.Path(__file__).resolve().parent / "data" / "sample.log"

JOBS = [
    ("rotations keeping more than 20 files", r'"keep" \N{>20}:n'),
    ("JSON latencies over one second", r'"\"latency_ms\"" ":" \N{>1000}:n'),
    ("timeouts over 30 seconds, in any time unit", r'"after" \{quantity}{>30 s}:n'),
    ("temperatures above 30 °C", r"\{quantity}{>30 °C}:n"),
    ("masses of 10 kg or more", r"\{quantity}{family:mass,>=10 kg}:n"),
]


def main():
    text = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else SAMPLE).read_text(encoding="utf-8")
    for title, source in JOBS:
        found = vesk.Pattern(source).scan(text)
        values = [m.captures["n"] for m in found[:5]]
        print(f"{title} ({source}): {len(found)}, first {values}")


if __name__ == "__main__":
    main()
