"""Peak resident memory of whole-input scans over the 100 MB log, beside lists of re.finditer
(and the regex module's finditer when it is installed) matches with the closest expression.

Each measurement runs in a fresh interpreter, so one pattern's freed heap does not hide the next
one's growth. The input is a str read from the file (the corpus is ASCII, so the module reads the
str's own bytes). The figure is the peak RSS while scanning, minus the
RSS of the interpreter with the modules loaded: the input str and the result list both count
(the peak restarts once the str is made, so the file's bytes, dropped by then, do not).
The scan's throughput is reported beside it (best of the runs), with the match count.

Run: PYTHONPATH=build/python python3 bench/bench_memory.py [corpus folder]"""
import json
import os
import subprocess
import sys

from bench_common import PROC_STATUS

# The pattern, then the closest regular expression.
CASES = [
    (r"\N", r"\b\d+(?:\.\d+)?\b"),
    (r'"error" \N', r"\berror\s+\d+(?:\.\d+)?\b"),
    (r"\I", r"\b\d{1,3}(?:\.\d{1,3}){3}\b"),
    (r"\T", r"\d{4}-\d\d-\d\d[ T]\d\d:\d\d:\d\d(?:\.\d+)?"),
]

# One measurement: `engine` is vesk, vesk-count (count_by), re or regex.
CHILD = PROC_STATUS + r"""
import json, sys, time
engine, source, expr, path = sys.argv[1:5]
if engine.startswith("vesk"):
    import vesk
elif engine == "re":
    import re
else:
    import regex as re

baseline = status("VmRSS")
with open(path, "rb") as f:
    text = f.read().decode("ascii")
# Reading and decoding held the bytes beside the str for a moment; start the peak from here.
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")
if engine == "vesk":
    p = vesk.Pattern(source)
    run = lambda: p.scan(text)
elif engine == "vesk-count":
    p = vesk.Pattern(source)
    run = lambda: p.count_by("x", text)
else:
    rx = re.compile(expr)
    run = lambda: list(rx.finditer(text))
best = float("inf")
found = None
for _ in range(2):
    found = None
    t = time.perf_counter()
    found = run()
    best = min(best, time.perf_counter() - t)
count = len(found) if engine != "vesk-count" else sum(n for _, n in found)
peak = status("VmHWM")
print(json.dumps({"peak": peak - baseline, "input": len(text), "seconds": best, "count": count}))
"""


def measure(engine, source, expr, path):
    out = subprocess.run([sys.executable, "-c", CHILD, engine, source, expr, path],
                         check=True, capture_output=True, text=True).stdout
    return json.loads(out)


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.expanduser("~/.cache/vesk-bench")
    path = os.path.join(folder, "logs-100M.log")
    try:
        import regex  # noqa: F401
        engines = ["vesk", "vesk-count", "re", "regex"]
    except ImportError:  # optional peer
        engines = ["vesk", "vesk-count", "re"]
    print(f"peak RSS over the interpreter's baseline, in times the input ({path})")
    print(f"{'pattern':<12} {'engine':<11} {'times':>6} {'MB':>7} {'MB/s':>8} {'matches':>9}")
    for source, expr in CASES:
        for engine in engines:
            r = measure(engine, source, expr, path)
            mb = r["input"] / 1e6
            print(f"{source:<12} {engine:<11} {r['peak'] / r['input']:6.2f} {r['peak'] / 1e6:7.0f} "
                  f"{mb / r['seconds']:8.1f} {r['count']:9}")


if __name__ == "__main__":
    main()
