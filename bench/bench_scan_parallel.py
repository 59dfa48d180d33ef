#!/usr/bin/python3
"""Scans of a 100 MB real log (logs-100M.log from make_corpus.py) with vesk, beside Python's re
and the regex module with the closest regular expression to each token pattern. Inputs this large
are lexed in parallel pieces and scanned per anchor across the cores.

Each vesk scan also runs once in a child process to read its peak resident memory (the whole
process: the interpreter, the text as a str, the matches), reported as a multiple of the input's
size.

Run: /usr/bin/python3 bench/bench_scan_parallel.py ~/.cache/vesk-bench   (PYTHONPATH=build/python)
"""
import pathlib
import re
import subprocess
import sys

import regex
import vesk
from bench_common import best_of

# (vesk pattern, the closest regular expression)
PATTERNS = [
    (r"\I", r"\b\d{1,3}(?:\.\d{1,3}){3}\b"),
    (r"\N", r"\b\d+(?:\.\d+)?\b"),
    (r"\T", r"\d{4}-\d\d-\d\d[T ]\d\d:\d\d:\d\d(?:[.,]\d+)?Z?|\b[A-Z][a-z]{2} +\d{1,2} \d\d:\d\d:\d\d"),
    (r"\W \N", r"\b[A-Za-z_][\w.-]*\s+\d+(?:\.\d+)?\b"),
    (r"\{uuid}", r"\b[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}\b"),
    (r'\W "=" \N', r"\b[A-Za-z_]\w*\s*=\s*\d+(?:\.\d+)?\b"),
]


def peak_multiple(folder, index):
    """Peak resident memory of a child that reads the log and scans it once, over the log's size."""
    out = subprocess.run([sys.executable, __file__, folder, "--peak", str(index)], capture_output=True, text=True,
                         check=True)
    return float(out.stdout.strip())


def one_peak(folder, index):
    text = (pathlib.Path(folder) / "logs-100M.log").read_text(encoding="utf-8", errors="replace")
    size = len(text.encode("utf-8"))
    vesk.Pattern(PATTERNS[index][0]).scan(text)
    # VmHWM, not ru_maxrss: the latter keeps the parent's peak across the exec that made the child.
    status = pathlib.Path("/proc/self/status").read_text()
    peak_kb = next(int(line.split()[1]) for line in status.splitlines() if line.startswith("VmHWM:"))
    print(f"{peak_kb * 1024 / size:.2f}")


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else str(pathlib.Path.home() / ".cache/vesk-bench")
    if len(sys.argv) > 3 and sys.argv[2] == "--peak":
        one_peak(folder, int(sys.argv[3]))
        return
    text = (pathlib.Path(folder) / "logs-100M.log").read_text(encoding="utf-8", errors="replace")
    mb = len(text.encode("utf-8")) / 1e6
    load = open("/proc/loadavg").read().split()[:3]
    print(f"logs-100M.log: {mb:.1f} MB; load average {' '.join(load)}")
    print(f"{'pattern':12} {'vesk MB/s':>10} {'re MB/s':>9} {'regex MB/s':>10} {'x faster':>8} {'peak/input':>10}  matches")
    for i, (source, rx) in enumerate(PATTERNS):
        pattern = vesk.Pattern(source)
        pattern.scan(text[:100000])  # builds the shape library and starts the thread pool
        v_s, found = best_of(lambda: pattern.scan(text))
        r_c = re.compile(rx)
        r_s, r_found = best_of(lambda: sum(1 for _ in r_c.finditer(text)), rounds=1)
        g_c = regex.compile(rx)
        g_s, g_found = best_of(lambda: sum(1 for _ in g_c.finditer(text)), rounds=1)
        ratio = min(r_s, g_s) / v_s
        print(f"{source:12} {mb / v_s:10.1f} {mb / r_s:9.1f} {mb / g_s:10.1f} {ratio:8.2f} "
              f"{peak_multiple(folder, i):10.2f}  vesk {len(found)}, re {r_found}, regex {g_found}")


if __name__ == "__main__":
    main()
