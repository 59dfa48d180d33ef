"""Patterns that should cost what an equivalent costs: an optional group or a bounded gap after an
opening literal beside the plain patterns that together have the same matches, a named unit
alternation beside the unnamed one, a name and a typed comparison beside the bare kind, and a
first match anchored at the input's start or at a line beside the unanchored one. Each row is the
best of several CPU-time runs of `scan` (every match with its registers) or `find` over the 10 MB
corpus, then over 10 MB of one-line JSON made here, with re's closest expression from the same run.

Run: PYTHONPATH=build/python python3 bench/bench_cliffs.py [corpus folder]
The folder defaults to ~/.cache/vesk-bench and is built with make_corpus.py when missing."""
import json
import os
import random
import re
import subprocess
import sys
import time

import vesk

try:
    import regex
except ImportError:  # optional peer
    regex = None

HERE = os.path.dirname(os.path.abspath(__file__))
MAKE_CORPUS = os.path.join(HERE, "..", "..", "shared", "data", "make_corpus.py")

# (label, the call, the pattern, the plain patterns whose matches together are its matches (a
# find: whose first match is at or before its own), re's expression)
CASES = [
    ("optional group", "scan", r'"Failed" ("password")? "for"', [r'"Failed" "password" "for"', r'"Failed" "for"'],
     r"\bFailed (?:password )?for\b"),
    ("bounded gap", "scan", r'"Failed" .{1,2} "for"', [r'"Failed" . "for"', r'"Failed" . . "for"'],
     r"\bFailed(?: \S+){1,2} for\b"),
    ("optional after a literal", "scan", r'"took" \N ("ms")?', [r'"took" \N "ms"', r'"took" \N'],
     r"\btook \d+(?: ms)?"),
    ("named unit alternation", "scan", r'"took" \N ("ms" | "s"):u', [r'"took" \N ("ms" | "s")'],
     r"\btook \d+ (?P<u>ms|s)\b"),
    ("named alternation, found", "scan", r'"port" \N ("ssh2" | "ssh1"):v', [r'"port" \N ("ssh2" | "ssh1")'],
     r"\bport \d+ (?P<v>ssh2|ssh1)\b"),
    ("a name", "scan", r'"took" \N:n', [r'"took" \N'], r"\btook (?P<n>\d+)"),
    ("typed comparison", "scan", r'"time" ":" \N{>0.5}', [r'"time" ":" \N'], r"\btime\s*:\s*\d+(?:\.\d+)?"),
    ("names on unit alternation", "scan", r'("took" | "for") (\R:d | \{quantity}:q | \N:n ("ms"|"s"):u)',
     [r'("took" | "for") (\R:d | \{quantity}:q | \N:n ("ms"|"s"))'], r"\b(?:took|for) \d+ (?P<u>ms|s)\b"),
    ("input start, find", "find", r"\A \W", [r"\W"], r"\A[A-Za-z_]\w*\b"),
    ("line start, find", "find", r"^ \W", [r"\W"], r"(?m)^[A-Za-z_]\w*\b"),
]

JSON_MB = 10


def one_line_json(size):
    """About `size` bytes of JSON on one line: records whose strings hold log messages."""
    rng = random.Random(7)
    words = ["alpha", "beta", "gamma", "delta", "user", "root", "admin"]
    out, length = [], 0
    while length < size:
        rec = {"time": round(rng.random(), 3), "took": rng.randint(1, 900), "unit": rng.choice(["ms", "s"]),
               "msg": rng.choice([f"Failed password for {rng.choice(words)} from 10.0.0.{rng.randint(1, 254)} "
                                  f"port {rng.randint(1024, 65535)} ssh2",
                                  f"request took {rng.randint(1, 900)} {rng.choice(['ms', 's'])}",
                                  f"time: {rng.random():.2f} for {rng.choice(words)}",
                                  f"Failed for {rng.choice(words)}"])}
        item = json.dumps(rec)
        out.append(item)
        length += len(item) + 2
    return "[" + ", ".join(out) + "]"


def cpu_best(fn, rounds=5):
    best = float("inf")
    out = None
    for _ in range(rounds):
        t = time.process_time()
        out = fn()
        best = min(best, time.process_time() - t)
    return best, out


def corpus(folder):
    path = os.path.join(folder, "logs-10M.log")
    if not os.path.exists(path):
        subprocess.run([sys.executable, MAKE_CORPUS, folder], check=True)
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


def count(found):
    return len(found) if isinstance(found, list) else int(found is not None)


def rows(title, text):
    mb = len(text.encode()) / 1e6
    print(f"{title}: {mb:.0f} MB; CPU ms, best of 5")
    print(f"{'case':<26} {'pattern':>9} {'plain':>9} {'ratio':>6} {'re':>9} {'regex':>9} {'matches':>8}")
    for label, call, source, plain, expr in CASES:
        p = vesk.Pattern(source)
        t, found = cpu_best(lambda: getattr(p, call)(text))
        parts = [vesk.Pattern(s) for s in plain]
        tp = sum(cpu_best(lambda q=q: getattr(q, call)(text))[0] for q in parts)
        if call == "find":
            tr, _ = cpu_best(lambda: re.compile(expr).search(text))
            tx = cpu_best(lambda: regex.compile(expr).search(text))[0] if regex else float("nan")
        else:
            tr, _ = cpu_best(lambda: list(re.compile(expr).finditer(text)))
            tx = cpu_best(lambda: list(regex.compile(expr).finditer(text)))[0] if regex else float("nan")
        print(f"{label:<26} {t * 1e3:8.3f}  {tp * 1e3:8.3f}  {t / max(tp, 1e-9):5.2f}  {tr * 1e3:8.3f}  "
              f"{tx * 1e3:8.3f} {count(found):8d}", flush=True)


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.expanduser("~/.cache/vesk-bench")
    rows("logs", corpus(folder))
    rows("one-line JSON", one_line_json(JSON_MB * 1000 * 1000))


if __name__ == "__main__":
    main()
