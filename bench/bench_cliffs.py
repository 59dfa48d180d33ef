"""Where an addition to a pattern throws it off its road. The cliff table: rows are the peers'
workloads (bench_scan_parallel.py) and the guide's task patterns, columns the additions a user
makes (a shape file that declares nothing the text holds, a typed comparison on the row's typed
kind, a name, `^`, `\\A`, `$`, the line guard `!~($)` before every token but the last, a literal
compared without case, the row as one member of a set of 8 and of 50 whose other members never
occur, and a stream of 64 KiB pushes). Each cell is the CPU time of `scan` with the addition over
that of the plain row, from one run, over the 10 MB corpus and over 10 MB of one-line JSON; "-"
where the addition has nothing to attach to.

Below it, patterns that should cost what an equivalent costs: an optional group or a bounded gap
after an opening literal beside the plain patterns that together have the same matches, a named
unit alternation beside the unnamed one, a name and a typed comparison beside the bare kind, and
a first match anchored at the input's start or at a line beside the unanchored one. Each row is
the best of several CPU-time runs of `scan` (every match with its registers) or `find` over the
10 MB corpus, then over 10 MB of one-line JSON made here, with re's closest expression from the
same run.

Run: PYTHONPATH=build/python python3 bench/bench_cliffs.py [corpus folder] [--table-only] [--rows 'A;B']
[--cols 'C;D'] [--rounds N]
The folder defaults to ~/.cache/vesk-bench and is built with make_corpus.py when missing."""
import json
import tempfile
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


# The cliff table's rows: (label, the pattern's tokens, the token that takes the typed comparison
# and the comparison). The peers' workloads first, then the guide's task patterns.
ROWS = [
    ("\\I", [r"\I"], 0, "{in:0.0.0.0/0}"),
    ("\\N", [r"\N"], 0, "{>=0}"),
    ("\\T", [r"\T"], 0, "{>=2000-01-01T00:00:00Z}"),
    ("\\W \\N", [r"\W", r"\N"], 1, "{>=0}"),
    ("\\{uuid}", [r"\{uuid}"], None, ""),
    ('\\W "=" \\N', [r"\W", '"="', r"\N"], 2, "{>=0}"),
    ('"Failed" "password"', ['"Failed"', '"password"'], None, ""),
    ('"error"', ['"error"'], None, ""),
    ('"port" \\N', ['"port"', r"\N"], 1, "{>0}"),
    ('"from" \\I', ['"from"', r"\I"], 1, "{in:10.0.0.0/8}"),
    ('"keep" \\N', ['"keep"', r"\N"], 1, "{>20}"),
    ("\\Q \\N", [r"\Q", r"\N"], 1, "{500..599}"),
    ("\\V", [r"\V"], 0, "{>=2.0}"),
    ("\\{qty}", [r"\{qty}"], 0, "{>1 s}"),
    ("accepted login", ['"Accepted"', r"\W", '"for"', r"\W", '"from"', r"\I"], 5, "{in:0.0.0.0/0}"),
]

# A shape no text here holds, though its first bytes (capital letters) are everywhere.
NEVER_SHAPE = "shape code = `[A-Z]{3}-[0-9]{2}-QZX`\n"
# Members that never match either input, for a row asked as one member of a set.
ABSENT = [f'"zqx{i}" "vw{i}"' for i in range(49)]
PUSH = 64 * 1024


def with_typed(toks, at, comparison):
    if at is None:
        return None
    return " ".join(t + comparison if i == at else t for i, t in enumerate(toks))


def with_name(toks):
    return " ".join(toks[:-1] + [toks[-1] + ":x"])


def line_guarded(toks):
    if len(toks) < 2:
        return None
    return " ".join([f"!~($) {t}" for t in toks[:-1]] + [toks[-1]])


def case_folded(toks):
    at = next((i for i, t in enumerate(toks) if t.startswith('"')), None)
    if at is None:
        return None
    return " ".join(f"(?orbit:case {t})" if i == at else t for i, t in enumerate(toks))


def streamed(pattern, data):
    stream = vesk.StreamScanner(pattern)
    found = []
    for at in range(0, len(data), PUSH):
        found += stream.push(data[at:at + PUSH])
    return found + stream.finish()


def additions(toks, at, comparison, lib):
    """(column, how to run it) for each addition; the runner is None where it has nothing to hold."""
    plain = " ".join(toks)

    def scan_of(source, **kw):
        if source is None:
            return None
        p = vesk.Pattern(source, **kw)
        return lambda text: p.scan(text)

    def member_of(n):
        s = vesk.PatternSet([plain] + ABSENT[:n - 1])
        return lambda text: s.scan(text)

    stream_p = vesk.Pattern(plain)
    return [
        ("lib", scan_of(plain, lib=lib)),
        ("typed", scan_of(with_typed(toks, at, comparison))),
        ("name", scan_of(with_name(toks))),
        ("^", scan_of("^ " + plain)),
        ("\\A", scan_of("\\A " + plain)),
        ("$", scan_of(plain + " $")),
        ("!~($)", scan_of(line_guarded(toks))),
        ("case", scan_of(case_folded(toks))),
        ("set 8", member_of(8)),
        ("set 50", member_of(50)),
        ("stream", lambda text: streamed(stream_p, text)),
    ]


def cliff_table(title, text, lib, only=None, rounds=3, cols_only=None):
    print(f"{title}: {len(text.encode()) / 1e6:.0f} MB; each cell the CPU time over the plain row's, best of {rounds}")
    cols = [c for c, _ in additions(["x"], None, "", lib) if not cols_only or c in cols_only]
    print(f"{'row':<22} {'plain ms':>9} " + " ".join(f"{c:>7}" for c in cols), flush=True)
    worst = (0.0, "")
    for label, toks, at, comparison in ROWS:
        if only and label not in only:
            continue
        plain = vesk.Pattern(" ".join(toks))
        tp, _ = cpu_best(lambda: plain.scan(text), rounds)
        cells = []
        for col, run in additions(toks, at, comparison, lib):
            if cols_only and col not in cols_only:
                continue
            if run is None:
                cells.append(f"{'-':>7}")
                continue
            t, _ = cpu_best(lambda: run(text), rounds)
            ratio = t / max(tp, 1e-6)
            worst = max(worst, (ratio, f"{label} + {col}"))
            cells.append(f"{ratio:7.2f}")
        print(f"{label:<22} {tp * 1e3:9.2f} " + " ".join(cells), flush=True)
    print(f"worst cell: {worst[0]:.1f}x ({worst[1]})")


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    folder = args[0] if args else os.path.expanduser("~/.cache/vesk-bench")
    def option(name):
        if name not in sys.argv:
            return None
        value = sys.argv[sys.argv.index(name) + 1]
        args.remove(value)
        return value

    only = option("--rows")
    only = set(only.split(";")) if only else None
    cols_only = option("--cols")
    cols_only = set(cols_only.split(";")) if cols_only else None
    rounds = int(option("--rounds") or 3)
    folder = args[0] if args else os.path.expanduser("~/.cache/vesk-bench")
    log, json_text = corpus(folder), one_line_json(JSON_MB * 1000 * 1000)
    with tempfile.TemporaryDirectory() as d:
        lib = os.path.join(d, "never.vesk")
        with open(lib, "w") as f:
            f.write(NEVER_SHAPE)
        cliff_table("logs", log, lib, only, rounds, cols_only)
        cliff_table("one-line JSON", json_text, lib, only, rounds, cols_only)
    if "--table-only" in sys.argv:
        return
    rows("logs", log)
    rows("one-line JSON", json_text)


if __name__ == "__main__":
    main()
