"""head(10, path=...) and tail(10, path=...) on a large log beside `head -n`, `tail -n` and Python's
own ways (itertools.islice over the open file, deque(open(p), maxlen=10)), read(p) beside
open(p).read(), plus a UTF-16 copy.
Run: PYTHONPATH=build/python python3 bench/bench_file_windows.py FOLDER [megabytes]
The log (default 1024 MB) is built once in FOLDER from the loghub samples and kept there."""
import collections
import glob
import itertools
import os
import subprocess
import sys

import vesk
from bench_common import best_of

SAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "shared", "data", "loghub", "*", "*_2k.log")


def build(path, megabytes, encoding=None):
    want = megabytes << 20
    if os.path.exists(path) and os.path.getsize(path) >= want:
        return
    sample = b"".join(open(p, "rb").read() for p in sorted(glob.glob(SAMPLES)))
    if encoding:
        sample = sample.decode("utf-8", "replace").encode(encoding)
    with open(path + ".part", "wb") as out:
        if encoding:
            out.write(b"\xff\xfe")
        written = 0
        while written < want:
            out.write(sample)
            written += len(sample)
    os.replace(path + ".part", path)


def row(label, fn, rounds=20):
    dt, _ = best_of(fn, rounds)
    print(f"{label:<44} {dt * 1e6:12.1f} us")
    return dt


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.expanduser("~/.cache/vesk-bench")
    megabytes = int(sys.argv[2]) if len(sys.argv) > 2 else 1024
    os.makedirs(folder, exist_ok=True)
    log = os.path.join(folder, f"windows-{megabytes}m.log")
    log16 = os.path.join(folder, f"windows-{megabytes // 8}m-utf16.log")
    build(log, megabytes)
    build(log16, megabytes // 8, "utf-16-le")
    print(f"{log}: {os.path.getsize(log) / 2**20:.0f} MiB")

    # The answers agree before anything is timed.
    want_tail = "".join(collections.deque(open(log, encoding="utf-8", errors="replace", newline=""), maxlen=10))
    assert vesk.tail(10, path=log) == want_tail
    assert vesk.head(10, path=log) == "".join(itertools.islice(open(log, encoding="utf-8", newline=""), 10))

    row("vesk.tail(10, path=)", lambda: vesk.tail(10, path=log))
    row("tail -n 10 (process included)", lambda: subprocess.run(["tail", "-n", "10", log], capture_output=True))
    row("deque(open(p), maxlen=10)",
        lambda: collections.deque(open(log, encoding="utf-8", errors="replace", newline=""), maxlen=10), rounds=1)
    row("vesk.head(10, path=)", lambda: vesk.head(10, path=log))
    row("head -n 10 (process included)", lambda: subprocess.run(["head", "-n", "10", log], capture_output=True))
    row("islice(open(p), 10)", lambda: list(itertools.islice(open(log, encoding="utf-8", newline=""), 10)))
    row("subprocess true (spawn cost alone)", lambda: subprocess.run(["true"], capture_output=True))
    row("vesk.read(p), the whole file", lambda: vesk.read(log), rounds=2)
    row("open(p).read()", lambda: open(log, encoding="utf-8", newline="").read(), rounds=2)

    print(f"{log16}: {os.path.getsize(log16) / 2**20:.0f} MiB, UTF-16LE with its mark")
    row("vesk.tail(10, path=) utf-16", lambda: vesk.tail(10, path=log16))
    row("vesk.head(10, path=) utf-16", lambda: vesk.head(10, path=log16))
    row("deque(open(p, utf-16), maxlen=10)",
        lambda: collections.deque(open(log16, encoding="utf-16", newline=""), maxlen=10), rounds=1)


if __name__ == "__main__":
    main()
