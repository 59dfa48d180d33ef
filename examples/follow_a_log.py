#!/usr/bin/env python3
"""Following a log as it grows: the file is read in small chunks, as a tail of a live log would
be, and every address is reported as soon as no later chunk can change its match. Prints what it
found on the sample log (or the file named)."""
import collections
import pathlib
import sys

import vesk

SAMPLE = pathlib.Path(__file__).resolve().parent / "data" / "sample.log"


def main():
    path = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else SAMPLE)
    stream = vesk.StreamScanner(vesk.Pattern(r"\I"))
    counts, chunks = collections.Counter(), 0
    # Spans are offsets into the whole stream. Matches come in order, so the reader keeps only
    # the bytes from the end of the last one: `base` is the stream offset of `held`.
    held, base = b"", 0

    def take(spans):
        nonlocal held, base
        for start, end in spans:
            counts[held[start - base:end - base].decode()] += 1
        if spans:
            held, base = held[spans[-1][1] - base:], spans[-1][1]

    with path.open("rb") as log:
        while chunk := log.read(4096):
            chunks += 1
            held += chunk
            take(stream.push(chunk))
    take(stream.finish())
    print(f"{sum(counts.values())} addresses ({len(counts)} distinct) in {chunks} chunks of 4 KiB")
    for addr, n in counts.most_common(3):
        print("  ", addr, n)


if __name__ == "__main__":
    main()
