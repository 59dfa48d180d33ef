"""Peak resident memory and time of cutting a log into records under the units that read the
text-structure fields (seam, bind, bind:Q, auto), beyond the input itself.

Each unit runs in a fresh interpreter. The input is a str read from the file (the corpus is
ASCII), and one short call first loads the module's one-time tables. The peak restarts once the str is made (/proc/self/clear_refs), so "peak" is what the
call held at its highest beyond the input: its working memory and the list it returns, reported apart
("list", the sizes of its list, tuples and distinct ints);
"working" is the peak less the list. Times are CPU seconds of the one call (the machine is
shared; CPU time is steadier than wall time).

Run: PYTHONPATH=build/python python3 bench/bench_records_memory.py [file ...] [--units seam,bind]"""
import json
import os
import subprocess
import sys

from bench_common import PROC_STATUS

CHILD = PROC_STATUS + r"""
import json, sys, time
import vesk
unit, path = sys.argv[1:3]

# The module's one-time tables (read on a first call) are not the cutting's.
vesk.records("warm up: 1 2 3\n" * 10, unit)
with open(path, "rb") as f:
    text = f.read().decode("ascii")
before = status("VmRSS")
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")
cpu = time.process_time()
wall = time.perf_counter()
found = vesk.records(text, unit)
cpu = time.process_time() - cpu
wall = time.perf_counter() - wall
peak = status("VmHWM") - before
# The list's own objects: the list, its tuples, and each distinct int once.
ints = {}
held = sys.getsizeof(found)
for pair in found:
    held += sys.getsizeof(pair)
    for x in pair:
        ints[id(x)] = sys.getsizeof(x)
held += sum(ints.values())
print(json.dumps({"peak": peak, "list": held, "input": len(text), "cpu": cpu, "wall": wall, "count": len(found)}))
"""


def measure(unit, path):
    out = subprocess.run([sys.executable, "-c", CHILD, unit, path], check=True, capture_output=True,
                         text=True).stdout
    return json.loads(out)


def main():
    args = sys.argv[1:]
    units = ["seam", "bind", "bind:50", "auto"]
    if "--units" in args:
        i = args.index("--units")
        units = args[i + 1].split(",")
        del args[i:i + 2]
    paths = args or [os.path.expanduser("~/.cache/vesk-bench/logs-10M.log")]
    mb = 1 << 20
    print(f"{'input':>16} {'unit':>8} {'records':>9} {'peak MB':>8} {'list MB':>8} {'working':>8} "
          f"{'/ N':>5} {'cpu s':>7} {'wall s':>7}")
    for path in paths:
        for unit in units:
            r = measure(unit, path)
            working = r["peak"] - r["list"]
            print(f"{os.path.basename(path):>16} {unit:>8} {r['count']:>9} {r['peak'] / mb:>8.0f} "
                  f"{r['list'] / mb:>8.0f} {working / mb:>8.0f} {working / r['input']:>5.2f} "
                  f"{r['cpu']:>7.2f} {r['wall']:>7.2f}", flush=True)


if __name__ == "__main__":
    main()
