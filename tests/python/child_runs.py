"""A test's code run in a child interpreter, for knobs the module reads once when it is loaded."""
import json
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def json_of_child(code, **env):
    """What `code` prints as JSON, run by a fresh interpreter with this folder as its first argument
    and `env` added to the environment."""
    full = dict(os.environ, **{name: str(value) for name, value in env.items()})
    out = subprocess.run([sys.executable, "-c", code, HERE], env=full, check=True, capture_output=True,
                         text=True).stdout
    return json.loads(out)


# The roads a call can take into the engines, as the child below names them.
ROADS = ("str", "bytes", "is_match", "lib", "set", "stream")

_ROAD_WORK = r"""
import ctypes, json, os
import vesk
read = ctypes.CDLL(vesk.__file__).vesk_engine_work
read.restype = ctypes.c_uint64
lib = os.path.join(LIB_DIR, "shapes.vesk")
with open(lib, "w", encoding="utf-8") as f:
    f.write("shape code = `[A-Z]{3}-[0-9]{2}`\n")
def streamed(p, text):
    s = vesk.StreamScanner(p)
    return s.push(text.encode()) + s.finish()
ways = {
    "str": lambda source, t: vesk.Pattern(source).scan(t),
    "bytes": lambda source, t: vesk.Pattern(source).scan(t.encode()),
    "is_match": lambda source, t: vesk.Pattern(source).is_match(t),
    "lib": lambda source, t: vesk.Pattern(source, lib=lib).scan(t),
    "set": lambda source, t: vesk.PatternSet([source, '"qzxqzx"']).scan(t),
    "stream": lambda source, t: streamed(vesk.Pattern(source), t),
}
out = []
for source in CASES:
    for road in ROADS:
        works = []
        for n in SIZES:
            before = read()
            found = ways[road](source, UNIT * n)
            works.append(read() - before)
        out.append((source, road, works, bool(found)))
print(json.dumps(out))
"""


def road_works(cases, unit, sizes, lib_dir, roads=ROADS):
    """The engine work of each case on each road over `unit` repeated each of `sizes` times, with
    whether the last size found anything: (source, road, works, found) rows. Run in a child with one
    scheduler worker, where the parallel sweep's leaves do not each work out again what their first
    attempt needs; `lib_dir` holds the shape file of the "lib" road."""
    head = (f"CASES = {list(cases)!r}\nUNIT = {unit!r}\nSIZES = {list(sizes)!r}\nROADS = {list(roads)!r}\n"
            f"LIB_DIR = {os.fspath(lib_dir)!r}\n")
    rows = json_of_child(head + _ROAD_WORK, VANTREL_SCHED_WORKERS=1)
    assert len(rows) == len(cases) * len(roads)
    return rows
