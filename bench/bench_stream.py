#!/usr/bin/python3
"""A streaming scan of a 100 MB real log pushed in chunks of 1 KiB to 1 MiB, beside one scan of
the whole input with the same pattern and re.finditer over the whole input. Figures are the best
of a few rounds, in MB/s of input; the stream's peak resident growth shows that it keeps only its
retained buffer, not the stream. Last, one record kept whole (an attempt alive from its first
line) under a shape file's token shape and kind, pushed 4 KiB at a time at two lengths, n and
10n: the same MB/s at both shows a push costs its new bytes, not the record so far.

Run: PYTHONPATH=build/python /usr/bin/python3 bench/bench_stream.py [corpus folder]
(the folder holds logs-100M.log, as built by make_corpus.py; default ~/.cache/vesk-bench)
"""
import os
import re
import resource
import sys
import tempfile

import vesk
from bench_common import best_of, corpus

# (label, vesk pattern, closest regular expression)
CASES = [
    ("bounded: word then number", r"\W \N", rb"\b[A-Za-z_][\w.-]*\s+\d+(?:\.\d+)?\b"),
    ("bounded: address", r"\I", rb"\b\d{1,3}(?:\.\d{1,3}){3}\b"),
    ("unbounded: run of numbers", r"\N+", rb"\b\d+(?:\.\d+)?(?:\s+\d+(?:\.\d+)?)*\b"),
]
CHUNKS = [1 << 10, 1 << 12, 1 << 14, 1 << 16, 1 << 18, 1 << 20]


def main():
    path, data = corpus(sys.argv)
    mb = len(data) / 1e6
    print(f"{len(data):,} bytes of {path}")
    for label, source, rx in CASES:
        p = vesk.Pattern(source)
        t_whole, n = best_of(lambda: len(p.scan(data)))
        crx = re.compile(rx)
        t_re, m = best_of(lambda: sum(1 for _ in crx.finditer(data)), rounds=1)
        print(f"{label:28} whole scan {mb / t_whole:7.0f} MB/s ({n} matches)   re {mb / t_re:5.0f} ({m})")
        # Chunks are bytes objects cut from the input, as a reader would hand them over.
        chunks_of = {size: [data[at:at + size] for at in range(0, len(data), size)] for size in CHUNKS}
        for size in CHUNKS:
            chunks = chunks_of[size]

            def run():
                s = vesk.StreamScanner(p)
                k = sum(len(s.push(c)) for c in chunks)
                return k + len(s.finish())

            before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
            t, k = best_of(run)
            grew = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before
            ratio = t / t_whole
            print(f"{'':28} chunks of {size // 1024:5} KiB {mb / t:7.0f} MB/s  {ratio:4.2f}x the whole scan"
                  f"  ({k} matches{'' if k == n else ' MISMATCH'}, peak grew {grew // 1024} MiB)")

    long_record_under_shapes(data)


def long_record_under_shapes(data):
    folder = tempfile.mkdtemp()
    lib = os.path.join(folder, "blocks.vesk")
    with open(lib, "w", encoding="utf-8") as f:
        f.write("shape blk = `blk_-?[0-9]{6,20}`\n" 'kind block = "block" \\{blk}\n')
    p = vesk.Pattern(r'"start" .* \{block}', lib=lib)
    print("one record under shapes, 4 KiB pushes (the same MB/s at n and 10n is linear)")
    for n in (2_000_000, 20_000_000):
        record = b"start\n" + data[:n]
        chunks = [record[at:at + 4096] for at in range(0, len(record), 4096)]

        def run():
            s = vesk.StreamScanner(p)
            k = sum(len(s.push(c)) for c in chunks)
            return k + len(s.finish())

        t_whole, w = best_of(lambda: len(p.scan(record)), rounds=1)
        t, k = best_of(run, rounds=1)
        print(f"{'':28} {n / 1e6:5.0f} MB: stream {n / 1e6 / t:7.1f} MB/s, whole scan {n / 1e6 / t_whole:7.1f} MB/s"
              f"  ({k} matches{'' if k == w else ' MISMATCH'})")
    os.remove(lib)
    os.rmdir(folder)


if __name__ == "__main__":
    main()
