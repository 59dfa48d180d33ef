#!/usr/bin/env python3
"""Instants in a time range whatever their format, and versions above a bound compared part by
part. Prints what it found on the sample log (or the file named)."""
import pathlib
import sys

import vesk

SAMPLE = pathlib.Path(__file__).resolve().parent / "data" / "sample.log"


def main():
    text = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else SAMPLE).read_text(encoding="utf-8")
    vesk.set_tz_offset(0)
    day = vesk.Pattern(r"\T{>=2026-12-20T00:00:00Z,<2026-12-21T00:00:00Z}:at").scan(text)
    print(f"{len(day)} instants on 20 December 2026 (UTC), in {len({m.text[:3] for m in day})} spellings:")
    for m in day[:5]:
        print("  ", m.text)
    new = vesk.Pattern(r"\V{>=2.0}").scan(text)
    print(f"{len(new)} versions from 2.0 on, e.g. {[m.text for m in new[:5]]}")


if __name__ == "__main__":
    main()
