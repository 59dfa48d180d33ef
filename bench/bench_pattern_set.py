r"""PatternSet.matches and PatternSet.scan over a log corpus, for sets of 10, 100 and 1,000
literal-led ("word" \W) and typed (\N "word") members, beside one `regex` alternation of the
closest expressions (each member a group; `lastindex` names the member).
Run: PYTHONPATH=build/python python3 bench/bench_pattern_set.py [corpus folder] [megabytes]"""
import os
import re as stdre
import sys

import regex

import vesk
from bench_common import best_of


def corpus(folder, mb):
    for name in ("logs-100M.log", "logs-10M.log"):
        path = os.path.join(folder, name)
        if os.path.exists(path):
            with open(path, encoding="utf-8", errors="replace") as f:
                return f.read(mb << 20)
    sys.exit(f"no corpus in {folder}: build it with make_corpus.py")


def vocabulary(text, n):
    seen, out = set(), []
    for w in stdre.finditer(r"[A-Za-z]{4,12}\b", text):
        word = w.group()
        if word not in seen and (w.start() == 0 or not text[w.start() - 1].isalnum()):
            seen.add(word)
            out.append(word)
            if len(out) == n:
                break
    return out


SHAPES = {
    "literal-led": (lambda w: f'"{w}" \\W', lambda w: rf"\b{w}\s+[A-Za-z_]\w*"),
    "typed": (lambda w: f'\\N "{w}"', lambda w: rf"\b[0-9]+(?:\.[0-9]+)?\s+{w}\b"),
}


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.expanduser("~/.cache/vesk-bench")
    mb = int(sys.argv[2]) if len(sys.argv) > 2 else 10
    text = corpus(folder, mb)
    size = len(text.encode())
    print(f"{size / 1e6:.0f} MB; MB/s, best of 3 (regex: 1 round)")
    for shape, (vesk_of, regex_of) in SHAPES.items():
        for n in (10, 100, 1000):
            words = vocabulary(text, n)
            s = vesk.PatternSet([vesk_of(w) for w in words])
            alternation = regex.compile("|".join(f"({regex_of(w)})" for w in words))
            t_matches, ids = best_of(lambda: s.matches(text), 3)
            t_scan, found = best_of(lambda: s.scan(text), 3)
            t_re, hits = best_of(lambda: [m.lastindex for m in alternation.finditer(text)], 1)
            print(f"{shape:<12} {n:5d} members: matches {size / t_matches / 1e6:8.1f} ({len(ids)} members)  "
                  f"scan {size / t_scan / 1e6:8.1f} ({len(found)} matches)  "
                  f"regex alternation {size / t_re / 1e6:6.1f} ({len(hits)} matches, {len(set(hits))} members)")


if __name__ == "__main__":
    main()
