#!/usr/bin/python3
"""A streaming scan of a 100 MB real log pushed in chunks of 4 KiB to 1 MiB, beside one scan of
the whole input with the same pattern, and re.finditer over the same chunks as a reader would run
it (each chunk joined to the unfinished line the last one left, matched up to its last line feed).
Figures are the best of a few rounds, in MB/s of input (wall time, then the process's CPU time,
which counts every thread); the stream's peak resident growth shows that it keeps only its
retained buffer, not the stream. Last, one record kept whole (an attempt alive from its first
line) under a shape file's token shape and kind, pushed 4 KiB at a time at two lengths, n and
10n: the same MB/s at both shows a push costs its new bytes, not the record so far.

Run: PYTHONPATH=build/python /usr/bin/python3 bench/bench_stream.py [corpus folder [pattern...]]
(the folder holds logs-100M.log, as built by make_corpus.py; default ~/.cache/vesk-bench; the
patterns, when given, pick among the cases)
"""
import os
import re
import resource
import sys
import tempfile
import time

import vesk
from bench_common import best_of, corpus

# (label, vesk pattern, closest regular expression)
CASES = [
    ("literal then address", r'"from" \I', rb"\bfrom\s+\d{1,3}(?:\.\d{1,3}){3}\b"),
    ("literal, bracketed number", r'"sshd" "[" \N "]"', rb"\bsshd\s*\[\s*\d+(?:\.\d+)?\s*\]"),
    ("address", r"\I", rb"\b\d{1,3}(?:\.\d{1,3}){3}\b"),
    ("word = number", r'\W "=" \N', rb"\b[A-Za-z_][\w.-]*\s*=\s*\d+(?:\.\d+)?\b"),
    ("word then number", r"\W \N", rb"\b[A-Za-z_][\w.-]*\s+\d+(?:\.\d+)?\b"),
    ("unbounded: run of numbers", r"\N+", rb"\b\d+(?:\.\d+)?(?:\s+\d+(?:\.\d+)?)*\b"),
]
CHUNKS = [1 << 12, 1 << 16, 1 << 20]


def timed(fn, rounds=3):
    """The best wall time and the best CPU time of `rounds` calls, and the last call's result."""
    wall, cpu, result = float("inf"), float("inf"), None
    for _ in range(rounds):
        w, c = time.perf_counter(), time.process_time()
        result = fn()
        wall, cpu = min(wall, time.perf_counter() - w), min(cpu, time.process_time() - c)
    return wall, cpu, result


def re_over_chunks(crx, chunks):
    """re over a chunked reader that carries the unfinished line on to the next chunk."""
    found, tail = 0, b""
    for chunk in chunks:
        buf = tail + chunk
        cut = buf.rfind(b"\n") + 1
        found += sum(1 for _ in crx.finditer(buf, 0, cut))
        tail = buf[cut:]
    return found + sum(1 for _ in crx.finditer(tail))


def main():
    path, data = corpus(sys.argv)
    mb = len(data) / 1e6
    print(f"{len(data):,} bytes of {path}")
    only = sys.argv[2:]
    # Chunks are bytes objects cut from the input, as a reader would hand them over.
    chunks_of = {size: [data[at:at + size] for at in range(0, len(data), size)] for size in CHUNKS}
    for label, source, rx in CASES:
        if only and source not in only:
            continue
        p = vesk.Pattern(source)
        t_whole, c_whole, n = timed(lambda: len(p.scan(data)))
        crx = re.compile(rx)
        t_re, m = best_of(lambda: sum(1 for _ in crx.finditer(data)), rounds=1)
        print(f"{label:28} {source}\n{'':28} whole scan {mb / t_whole:7.0f} MB/s (cpu {mb / c_whole:5.0f}, {n} matches)"
              f"   re whole {mb / t_re:5.0f} ({m})")
        for size in CHUNKS:
            chunks = chunks_of[size]

            def run():
                s = vesk.StreamScanner(p)
                k = sum(len(s.push(c)) for c in chunks)
                return k + len(s.finish())

            before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
            t, c, k = timed(run)
            grew = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before
            t_rc, _ = best_of(lambda: re_over_chunks(crx, chunks), rounds=1)
            print(f"{'':28} chunks of {size // 1024:5} KiB {mb / t:7.0f} MB/s (cpu {mb / c:5.0f})"
                  f"  {t_whole / t:4.2f}x the whole scan, {t_rc / t:5.2f}x re over chunks ({mb / t_rc:4.0f} MB/s)"
                  f"  ({k} matches{'' if k == n else ' MISMATCH'}, peak grew {grew // 1024} MiB)")

    if not only:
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
