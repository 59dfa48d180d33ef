"""Patterns that should cost what an equivalent costs: an optional group or a bounded gap after an
opening literal beside the plain patterns that together have the same matches, and a named unit
alternation beside the unnamed one. Each row is the best of several CPU-time runs of `scan` (every
match with its registers) over the 10 MB corpus, with re's closest expression from the same run.

Run: PYTHONPATH=build/python python3 bench/bench_cliffs.py [corpus folder]
The folder defaults to ~/.cache/vesk-bench and is built with make_corpus.py when missing."""
import os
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

# (label, the pattern, the plain patterns whose matches together are its matches, re's expression)
CASES = [
    ("optional group", r'"Failed" ("password")? "for"', [r'"Failed" "password" "for"', r'"Failed" "for"'],
     r"\bFailed (?:password )?for\b"),
    ("bounded gap", r'"Failed" .{1,2} "for"', [r'"Failed" . "for"', r'"Failed" . . "for"'],
     r"\bFailed(?: \S+){1,2} for\b"),
    ("optional after a literal", r'"took" \N ("ms")?', [r'"took" \N "ms"', r'"took" \N'],
     r"\btook \d+(?: ms)?"),
    ("named unit alternation", r'"took" \N ("ms" | "s"):u', [r'"took" \N ("ms" | "s")'],
     r"\btook \d+ (?P<u>ms|s)\b"),
    ("named alternation, found", r'"port" \N ("ssh2" | "ssh1"):v', [r'"port" \N ("ssh2" | "ssh1")'],
     r"\bport \d+ (?P<v>ssh2|ssh1)\b"),
]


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


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.expanduser("~/.cache/vesk-bench")
    text = corpus(folder)
    mb = len(text.encode()) / 1e6
    print(f"{mb:.0f} MB of logs; CPU ms, best of 5")
    print(f"{'case':<26} {'pattern':>9} {'plain':>9} {'ratio':>6} {'re':>9} {'regex':>9} {'matches':>8}")
    for label, source, plain, expr in CASES:
        p = vesk.Pattern(source)
        t, found = cpu_best(lambda: p.scan(text))
        parts = [vesk.Pattern(s) for s in plain]
        tp = sum(cpu_best(lambda q=q: q.scan(text))[0] for q in parts)
        tr, _ = cpu_best(lambda: list(re.compile(expr).finditer(text)))
        tx = cpu_best(lambda: list(regex.compile(expr).finditer(text)))[0] if regex else float("nan")
        print(f"{label:<26} {t * 1e3:8.1f}  {tp * 1e3:8.1f}  {t / tp:5.2f}  {tr * 1e3:8.1f}  {tx * 1e3:8.1f} "
              f"{len(found):8d}")


if __name__ == "__main__":
    main()
