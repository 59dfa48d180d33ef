r"""PatternSet.matches and PatternSet.scan over a log corpus, for sets of 10, 100 and 1,000
literal-led ("word" \W) and typed (\N "word") members, beside one `regex` alternation of the
closest expressions (each member a group; `lastindex` names the member); then the literal-led sets
asked one log line per call (the first 5,000 lines), beside one `re` and one `regex` pattern per
member searched over each line. Vectorscan, which has no Python binding here, runs beside the same
sets in bench_pattern_set.cpp (whole input and one call per line).
Run: PYTHONPATH=build/python python3 bench/bench_pattern_set.py [corpus folder] [megabytes] [--typed]"""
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
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    flags = [a for a in sys.argv[1:] if a.startswith("--")]
    folder = args[0] if args else os.path.expanduser("~/.cache/vesk-bench")
    mb = int(args[1]) if len(args) > 1 else 10
    text = corpus(folder, mb)
    size = len(text.encode())
    print(f"{size / 1e6:.0f} MB; MB/s, best of 3 (regex: 1 round)")
    # --typed: the typed sets of 10 and 100 members alone, beside `re` once per member.
    only = "--typed" in flags
    for shape, (vesk_of, regex_of) in SHAPES.items():
        if only and shape != "typed":
            continue
        for n in (10, 100) if only else (10, 100, 1000):
            words = vocabulary(text, n)
            s = vesk.PatternSet([vesk_of(w) for w in words])
            alternation = regex.compile("|".join(f"({regex_of(w)})" for w in words))
            t_matches, ids = best_of(lambda: s.matches(text), 3)
            t_scan, found = best_of(lambda: s.scan(text), 3)
            t_re, hits = best_of(lambda: [m.lastindex for m in alternation.finditer(text)], 1)
            row = (f"{shape:<12} {n:5d} members: matches {size / t_matches / 1e6:8.1f} ({len(ids)} members)  "
                   f"scan {size / t_scan / 1e6:8.1f} ({len(found)} matches)  "
                   f"regex alternation {size / t_re / 1e6:6.1f} ({len(hits)} matches, {len(set(hits))} members)")
            if n <= 100:
                # One `re` pattern per member, each asked whether it matches and for every match
                # (too slow past 100): the peer of `matches` and of `scan`.
                res = [stdre.compile(regex_of(w)) for w in words]
                t_each, each_ids = best_of(lambda: [i for i, r in enumerate(res) if r.search(text)], 1)
                t_all, each_found = best_of(lambda: [m for r in res for m in r.finditer(text)], 1)
                row += (f"  re per member: search {size / t_each / 1e6:6.1f} ({len(each_ids)} members)"
                        f" finditer {size / t_all / 1e6:6.1f} ({len(each_found)} matches)")
            print(row, flush=True)
    if not only:
        per_line(text)


def per_line(text, lines=5000):
    lines = text.splitlines()[:lines]
    vesk_of, regex_of = SHAPES["literal-led"]
    print(f"one call per line over {len(lines)} lines; us per line, best of 3")
    for n in (1, 10, 100, 1000):
        words = vocabulary(text, n)
        s = vesk.PatternSet([vesk_of(w) for w in words])
        res = [stdre.compile(regex_of(w)) for w in words]
        regexes = [regex.compile(regex_of(w)) for w in words]

        def each(fn):
            return lambda: [fn(line) for line in lines]

        t_matches, ids = best_of(each(s.matches), 3)
        t_is, _ = best_of(each(s.is_match), 3)
        t_scan, found = best_of(each(s.scan), 3)
        t_re, re_ids = best_of(each(lambda line: [i for i, r in enumerate(res) if r.search(line)]), 3)
        t_regex, _ = best_of(each(lambda line: [i for i, r in enumerate(regexes) if r.search(line)]), 3)
        us = 1e6 / len(lines)
        row = (f"literal-led  {n:5d} members: matches {t_matches * us:7.2f}  is_match {t_is * us:7.2f}  "
               f"scan {t_scan * us:7.2f}  re per member {t_re * us:8.2f}  regex per member {t_regex * us:8.2f}  "
               f"({sum(map(len, ids))} members matched, re {sum(map(len, re_ids))})")
        if n == 1:
            p = vesk.Pattern(vesk_of(words[0]))
            t_p, _ = best_of(each(p.is_match), 3)
            t_ps, _ = best_of(each(p.scan), 3)
            row += f"  Pattern is_match {t_p * us:.2f} scan {t_ps * us:.2f}"
        print(row)


if __name__ == "__main__":
    main()
