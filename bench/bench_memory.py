"""Peak resident memory of whole-input scans over the 100 MB log, beside lists of re.finditer
(and the regex module's finditer when it is installed) matches with the closest expression; then
one PatternSet of 16 rules asked for every match (`scan`) and which rules match (`matches`),
beside each rule's closest expression run once per rule (finditer lists, then search).

Each measurement runs in a fresh interpreter, so one pattern's freed heap does not hide the next
one's growth. The input is a str read from the file (the corpus is ASCII, so the module reads the
str's own bytes). The figure is the peak RSS while scanning, minus the
RSS of the interpreter with the modules loaded: the input str and the result list both count
(the peak restarts once the str is made, so the file's bytes, dropped by then, do not).
The scan's throughput is reported beside it (best of the runs), with the match count.

Then the roads table: for each road a whole-input call can take (a library shape, the single pass
over a whole lex, a route, literal windows, the capture pass) and each question (is_match, find,
scan, count_by, rewrite, redact, split), the peak RSS past the input and the seconds, beside re's
list(finditer()) and a stream fed the same bytes in 64 KiB pushes. `--big` adds the 1 GB input (ten copies of the
corpus, written beside it once).

Then `--set-roads`: each set question (scan, matches, is_match, matches_with_spans) of a few sets,
on the whole-input road (a slab longer than the input) and a slab at a time, in one run: the peak
RSS past the input, what the answers keep once made, the peak past both, and the seconds;
with `--big` the 1 GB input too.

`matches_at` is asked from the start and from the middle of the input. With VESK_BENCH_BYTES=1 the
input is the file's bytes rather than a str.

Run: PYTHONPATH=build/python python3 bench/bench_memory.py [corpus folder] [--sets: the set alone]
     [--roads: the roads table alone] [--set-roads: the set questions by road] [--big]
     [--big-only: the 1 GB input alone] [--only=road,set: those rows alone]
     [--questions=scan,split: those questions alone; stream and re list name the peers]
     [--slabs-alone: the set questions without the whole-input road]
     [--runs=N: the calls timed, best kept (2); one spares a 1 GB row a second pass]"""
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

# A set of rules a user moves from separate patterns into one PatternSet (typed and literal-led),
# each with its closest expression.
SET_RULES = [
    (r"\I", r"\b\d{1,3}(?:\.\d{1,3}){3}\b"),
    (r"\{uuid}", r"\b[0-9a-fA-F]{8}-(?:[0-9a-fA-F]{4}-){3}[0-9a-fA-F]{12}\b"),
    (r'"ERROR" \W', r"\bERROR\s+[A-Za-z_]\w*"),
    (r'\W "=" \N', r"\b[A-Za-z_]\w*\s*=\s*\d+(?:\.\d+)?\b"),
    (r"\T", r"\d{4}-\d\d-\d\d[ T]\d\d:\d\d:\d\d(?:\.\d+)?"),
    (r'\N "ms"', r"\b\d+(?:\.\d+)?\s*ms\b"),
    (r'"user" \W', r"\buser\s+[A-Za-z_]\w*"),
    (r'"port" \N', r"\bport\s+\d+\b"),
    (r'\N "bytes"', r"\b\d+(?:\.\d+)?\s+bytes\b"),
    (r'"failed" \W', r"\bfailed\s+[A-Za-z_]\w*"),
    (r'"from" \I', r"\bfrom\s+\d{1,3}(?:\.\d{1,3}){3}\b"),
    (r'\N "error"', r"\b\d+(?:\.\d+)?\s+error\b"),
    (r'"WARN" \W', r"\bWARN\s+[A-Za-z_]\w*"),
    (r'"block" \W', r"\bblock\s+[A-Za-z_]\w*"),
    (r'\N "session"', r"\b\d+(?:\.\d+)?\s+session\b"),
    (r'"pid" "=" \N', r"\bpid\s*=\s*\d+\b"),
]

# One measurement: `engine` is vesk, vesk-count (count_by), re or regex; for the set, vesk-set and
# vesk-set-matches (the source a JSON list of rules), re-each and re-each-search (the expression a
# JSON list, one compiled pattern per rule).
CHILD = PROC_STATUS + r"""
import json, os, sys, time
engine, source, expr, path = sys.argv[1:5]
if engine.startswith("vesk"):
    import vesk
elif engine.startswith("re"):
    import re
else:
    import regex as re

baseline = status("VmRSS")
with open(path, "rb") as f:
    text = f.read()
if not os.environ.get("VESK_BENCH_BYTES"):
    text = text.decode("ascii")
# Reading and decoding held the bytes beside the str for a moment; start the peak from here.
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")
if engine == "vesk":
    p = vesk.Pattern(source)
    run = lambda: p.scan(text)
elif engine == "vesk-count":
    p = vesk.Pattern(source)
    run = lambda: p.count_by("x", text)
elif engine.startswith("vesk-q-"):
    p = vesk.Pattern(source)
    question = engine[len("vesk-q-"):]
    run = {
        "is_match": lambda: [p.is_match(text)],
        "find": lambda: [m for m in [p.find(text)] if m is not None],
        "scan": lambda: p.scan(text),
        "count_by": lambda: [n for _, n in p.count_by("x", text)],
        "redact": lambda: [p.redact(text)],
        "rewrite": lambda: [p.rewrite("<>", text)],
        "split": lambda: p.split(text),
    }[question]
elif engine == "vesk-stream":
    p = vesk.Pattern(source)
    def run():
        s = vesk.StreamScanner(p)
        out = []
        for i in range(0, len(text), 65536):
            out.extend(s.push(text[i:i + 65536]))
        out.extend(s.finish())
        return out
elif engine == "vesk-set":
    s = vesk.PatternSet(json.loads(source))
    run = lambda: s.scan(text)
elif engine == "vesk-set-matches":
    s = vesk.PatternSet(json.loads(source))
    run = lambda: s.matches(text)
elif engine.startswith("vesk-set-q-"):
    s = vesk.PatternSet(json.loads(source))
    question = engine[len("vesk-set-q-"):]
    run = {
        "scan": lambda: s.scan(text),
        "matches": lambda: s.matches(text),
        "is_match": lambda: [s.is_match(text)],
        "matches_with_spans": lambda: s.matches_with_spans(text),
        # From the start, and from the middle: the slabs before the offset are passed over.
        "matches_at": lambda: s.matches_at(text, 0),
        "matches_at_half": lambda: s.matches_at(text, len(text) // 2),
    }[question]
elif engine == "re-each":
    rxs = [re.compile(e) for e in json.loads(expr)]
    run = lambda: [m for rx in rxs for m in rx.finditer(text)]
elif engine == "re-each-search":
    rxs = [re.compile(e) for e in json.loads(expr)]
    run = lambda: [i for i, rx in enumerate(rxs) if rx.search(text)]
else:
    rx = re.compile(expr)
    run = lambda: list(rx.finditer(text))
best = float("inf")
found = None
for _ in range(int(os.environ.get("VESK_BENCH_RUNS", "2"))):
    found = None
    t = time.perf_counter()
    found = run()
    best = min(best, time.perf_counter() - t)
count = sum(n for _, n in found) if engine == "vesk-count" else len(found)
if engine.startswith("vesk-q-is_match") or engine.startswith("vesk-set-q-is_match"):
    count = int(found[0])
peak = status("VmHWM")
# What the answers hold: the resident memory that goes once the result is dropped, the heap's
# free pages handed back before and after.
import ctypes, gc
trim = ctypes.CDLL("libc.so.6").malloc_trim
trim(0)
with_answers = status("VmRSS")
found = None
gc.collect()
trim(0)
held = max(0, with_answers - status("VmRSS"))
print(json.dumps({"peak": peak - baseline, "input": len(text), "seconds": best, "count": count, "held": held}))
"""


def measure(engine, source, expr, path, env=None):
    runs = [a[len("--runs="):] for a in sys.argv if a.startswith("--runs=")]
    if runs:
        env = dict(env or os.environ, VESK_BENCH_RUNS=runs[0])
    out = subprocess.run([sys.executable, "-c", CHILD, engine, source, expr, path],
                         check=True, capture_output=True, text=True, env=env).stdout
    return json.loads(out)


# A slab longer than any input: the whole-input road, as before the slabs (single patterns a set
# asks alone lose their slabs too).
WHOLE_ROAD = dict(os.environ, VESK_WHOLE_INPUT_SLAB=str(1 << 40))
SET_QUESTIONS = ["scan", "matches", "is_match", "matches_with_spans", "matches_at", "matches_at_half"]
# Sets by the roads their members take: the 16 rules (routes, literal index, shared lex, union),
# members that bind registers, one whose members match nowhere (every slab asked to the end), and
# one with a look-ahead.
SETS = [
    (f"{len(SET_RULES)} rules", [s for s, _ in SET_RULES]),
    ("registers", [r'\W:key "=" \N:value', r'"from" \I:addr', r'\W:key \N{>500}:value']),
    ("no match", [r'\W \N{>99999999999999999999}', r'"nowhere" \W', r'\W "never" \N']),
    # A member the set engine answers (a look-ahead), whose slabs are smaller.
    ("look-ahead", [r"\W ~(\N{>500})", r"\I"]),
]


def set_rows(path):
    """Each set question, on the whole-input road and a slab at a time, in one run: MB of peak RSS
    past the input, MB the answers keep, MB past both, seconds."""
    print(f"\nset questions: MB of peak RSS past the input, MB the answers keep, MB past both, seconds "
          f"({path})")
    print(f"{'set':<10} {'question':<19} {'road':<7} {'MB':>7} {'answers':>8} {'past':>7} {'s':>7} {'count':>9}")
    for name, members in SETS:
        if not chosen(name):
            continue
        for question in SET_QUESTIONS:
            if not asked(question):
                continue
            for road, env in (("whole", WHOLE_ROAD), ("slabs", None)):
                if "--slabs-alone" in sys.argv and road == "whole":
                    continue
                r = measure("vesk-set-q-" + question, json.dumps(members), "", path, env)
                past = (r["peak"] - r["input"]) / 1e6
                print(f"{name:<10} {question:<19} {road:<7} {past:7.0f} {r['held'] / 1e6:8.0f} "
                      f"{past - r['held'] / 1e6:7.0f} {r['seconds']:7.2f} {r['count']:9}", flush=True)


# The roads a whole-input call takes, each with its closest expression.
ROADS = [
    ("library shape", r"\{iban}", r"\b[A-Z]{2}\d{2}[A-Z0-9]{11,30}\b"),
    ("single pass", r"\W \N{>500}", r"\b[A-Za-z_]\w*\s+(?:50[1-9]|5[1-9]\d|[6-9]\d\d|\d{4,})\b"),
    # No match anywhere: is_match and find read the whole input.
    ("no match", r"\W \N{>99999999999999999999}", r"\b[A-Za-z_]\w*\s+[1-9]\d{20,}\b"),
    ("route", r"\N", r"\b\d+(?:\.\d+)?\b"),
    ("literal windows", r'"session" \W{1,3} "user" \W', r"\bsession(?:\s+\w+){1,3}\s+user\s+\w+"),
    ("capture pass", r"\W:key \N{>500}:value",
     r"\b(?P<key>[A-Za-z_]\w*)\s+(?P<value>50[1-9]|5[1-9]\d|[6-9]\d\d|\d{4,})\b"),
    # A line anchor: a slab starts at a line start, so it reads one as the whole input does.
    ("line anchor", r"^ \W", r"(?m)^[ \t]*[A-Za-z_]\w*"),
    # Registers read at many matches: a slab's capture pass holds one slab's matches and lex.
    ("many captures", r'\W:key "=" \N:value',
     r"\b(?P<key>[A-Za-z_]\w*)\s*=\s*(?P<value>\d+(?:\.\d+)?)\b"),
    # Patterns whose matches read past their lines or do not end within a bounded count of tokens:
    # input anchors, a look-ahead, unbounded repeats and a gap of any length.
    ("input start", r"\A \W", r"\A[ \t]*[A-Za-z_]\w*"),
    ("input end", r"\W \z", r"\b[A-Za-z_]\w*\s*\Z"),
    ("look-ahead", r"\W ~(\N{>500})", r"\b[A-Za-z_]\w*(?=\s+(?:50[1-9]|5[1-9]\d|[6-9]\d\d|\d{4,})\b)"),
    ("unbounded", r"\N+", r"\b\d+(?:\.\d+)?(?:\s+\d+(?:\.\d+)?)*\b"),
    ("unbounded words", r"\W+", r"\b[A-Za-z_]\w*(?:\s+[A-Za-z_]\w*)*"),
    ("lazy gap", r'"error" .*? \N', r"\berror\b[\s\S]*?\b\d+(?:\.\d+)?\b"),
]
QUESTIONS = ["is_match", "find", "scan", "count_by", "rewrite", "redact", "split"]


def chosen(name):
    """Whether `--only=a,b` names this road or set (every one without it)."""
    only = [a[len("--only="):] for a in sys.argv if a.startswith("--only=")]
    return not only or name in only[0].split(",")


def asked(question):
    """Whether `--questions=a,b` names this question (every one without it)."""
    named = [a[len("--questions="):] for a in sys.argv if a.startswith("--questions=")]
    return not named or question in named[0].split(",")


def big_input(folder):
    """The 1 GB input: ten copies of the 100 MB corpus, written once."""
    path = os.path.join(folder, "logs-1G.log")
    if not os.path.exists(path):
        with open(os.path.join(folder, "logs-100M.log"), "rb") as f:
            data = f.read()
        with open(path + ".part", "wb") as f:
            for _ in range(10):
                f.write(data)
        os.replace(path + ".part", path)
    return path


def roads(path):
    print(f"\nwhole-input calls by road: MB of peak RSS past the input (the str itself not counted), "
          f"MB the answers keep, seconds ({path})")
    print(f"{'road':<16} {'pattern':<30} {'question':<10} {'MB':>7} {'held':>6} {'s':>7} {'answers':>9}")
    for road, source, expr in ROADS:
        if not chosen(road):
            continue
        for question in QUESTIONS:
            if asked(question):
                road_row(road, source, question, measure("vesk-q-" + question, source, expr, path))
        for engine, label in (("vesk-stream", "stream"), ("re", "re list")):
            if asked(label):
                road_row(road, source, label, measure(engine, source, expr, path))


def road_row(road, source, question, r):
    """MB of peak past the input, MB the answers keep, seconds, the answers' count."""
    print(f"{road:<16} {source:<30} {question:<10} {(r['peak'] - r['input']) / 1e6:7.0f} {r['held'] / 1e6:6.0f} "
          f"{r['seconds']:7.2f} {r['count']:9}", flush=True)


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    folder = args[0] if args else os.path.expanduser("~/.cache/vesk-bench")
    path = os.path.join(folder, "logs-100M.log")
    # --big-only: the 1 GB input alone, one row at a time on a shared machine.
    paths = [big_input(folder)] if "--big-only" in sys.argv else \
        [path] + ([big_input(folder)] if "--big" in sys.argv else [])
    if "--set-roads" in sys.argv:
        for p in paths:
            set_rows(p)
        return
    if "--roads" in sys.argv or "--big" in sys.argv or "--big-only" in sys.argv:
        for p in paths:
            roads(p)
        return
    try:
        import regex  # noqa: F401
        engines = ["vesk", "vesk-count", "re", "regex"]
    except ImportError:  # optional peer
        engines = ["vesk", "vesk-count", "re"]
    print(f"peak RSS over the interpreter's baseline, in times the input ({path})")
    print(f"{'pattern':<12} {'engine':<16} {'times':>6} {'MB':>7} {'MB/s':>8} {'matches':>9}")
    only_sets = "--sets" in sys.argv
    for source, expr in [] if only_sets else CASES:
        for engine in engines:
            row(source, engine, measure(engine, source, expr, path))
    rules = json.dumps([s for s, _ in SET_RULES])
    exprs = json.dumps([e for _, e in SET_RULES])
    for engine in ("vesk-set", "re-each", "vesk-set-matches", "re-each-search"):
        row(f"{len(SET_RULES)} rules", engine, measure(engine, rules, exprs, path))


def row(source, engine, r):
    mb = r["input"] / 1e6
    print(f"{source:<12} {engine:<16} {r['peak'] / r['input']:6.2f} {r['peak'] / 1e6:7.0f} "
          f"{mb / r['seconds']:8.1f} {r['count']:9}", flush=True)


if __name__ == "__main__":
    main()
