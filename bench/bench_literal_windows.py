#!/usr/bin/python3
"""Rare literals and early matches on a 100 MB real log, beside re, regex and rg with the closest
expressions: `scan` of patterns that hold a rare literal (only windows around its occurrences are
lexed) and the registers of their matches, and `find`, `is_match`, `splitn` and `captures` whose
answer lies near the start (a settled prefix answers without lexing the rest; a first match's
registers are read from the lines around it). Scans are in MB/s of input; the first-match calls in
microseconds. Each figure is the best of a few rounds.

Run: PYTHONPATH=build/python /usr/bin/python3 bench/bench_literal_windows.py [corpus folder]
(the folder holds logs-100M.log, as built by make_corpus.py; default ~/.cache/vesk-bench)
"""
import re
import shutil
import subprocess
import sys

import vesk
from bench_common import best_of, corpus

try:
    import regex
except ImportError:  # optional peer
    regex = None

# (label, vesk pattern, regular expression for re and regex, expression for rg)
SCANS = [
    ("rare phrase", r'"Connection" "refused"', rb"\bConnection\s+refused\b", r"\bConnection\s+refused\b"),
    ("rare phrase, punctuation", r'"Permission" "denied"', rb"\bPermission\s+denied\b",
     r"\bPermission\s+denied\b"),
    ("rare phrase, bracket", r'"refused" "by" "["', rb"\brefused\s+by\s+\[", r"\brefused\s+by\s+\["),
    # A frequent opening word: a window lexed from each of its occurrences.
    ("opening word, number", r'"error" \N', rb"\berror\s+\d+(?:\.\d+)?\b", r"\berror\s+\d+(\.\d+)?\b"),
    ("opening word, word", r'"user" \W', rb"\buser\s+[A-Za-z_]\w*\b", r"\buser\s+[A-Za-z_]\w*\b"),
    # Windows the rung itself declines, which the single pass's rung takes.
    ("opening word, word?, number", r'"user" \W? \N', rb"\buser\s+(?:[A-Za-z_]\w*\s+)?\d+(?:\.\d+)?\b",
     r"\buser\s+([A-Za-z_]\w*\s+)?\d+(\.\d+)?\b"),
    ("opening word folded, number", r'(?orbit:case "ERROR") \N', rb"(?i)\berror\s+\d+(?:\.\d+)?\b",
     r"(?i)\berror\s+\d+(\.\d+)?\b"),
    ("opening word, port > 1024", r'"port" \N{>1024}', rb"\bport\s+(?:102[5-9]|10[3-9]\d|1[1-9]\d\d|[2-9]\d{3}|\d{5,})\b",
     r"\bport\s+(102[5-9]|10[3-9]\d|1[1-9]\d\d|[2-9]\d{3}|\d{5,})\b"),
]

# Matches near the start of the input.
FIRSTS = [
    ("word, number", r"\W \N", rb"\b[A-Za-z_]\w*\s+\d+(?:\.\d+)?\b"),
    ("word, '=', word", r'\W "=" \W', rb"\b\w+\s*=\s*\w+\b"),
    ("'error', number", r'"error" \N', rb"\berror\s+\d+(?:\.\d+)?\b"),
    ("'user', word", r'"user" \W', rb"\buser\s+[A-Za-z_]\w*\b"),
    ("'user', word?, num", r'"user" \W? \N', rb"\buser\s+(?:[A-Za-z_]\w*\s+)?\d+(?:\.\d+)?\b"),
    ("'ERROR' folded, num", r'(?orbit:case "ERROR") \N', rb"(?i)\berror\s+\d+(?:\.\d+)?\b"),
    ("'port', num > 1024", r'"port" \N{>1024}', rb"\bport\s+(?:102[5-9]|10[3-9]\d|1[1-9]\d\d|[2-9]\d{3}|\d{5,})\b"),
]

# The first match with its registers: a straight sequence, and ones whose optional part or
# alternation the capture pass resolves over the match's own region (a few lines around it).
FIRST_CAPTURES = [
    ("word, number?", r"(\W:w) (\N:n)?", rb"\b([A-Za-z_]\w*)(?:\s+(\d+(?:\.\d+)?)\b)?"),
    ("'error', number", r'("error":e) (\N:n)', rb"\b(error)\s+(\d+(?:\.\d+)?)\b"),
    ("word, '=' | ':', word", r'(\W:k) ("=" | ":") (\W:v)', rb"\b(\w+)\s*[=:]\s*(\w+)\b"),
]

# Every match of a rare literal with its registers over the whole corpus: the scan lexes windows
# around the literal, and the capture pass only the neighbourhood of each match.
RARE_CAPTURES = [
    ("refused by, address", r'"Connection" "refused" "by" "[" (\I:ip)',
     rb"\bConnection\s+refused\s+by\s+\[(\d+\.\d+\.\d+\.\d+)"),
    ("denied, optional words", r'"Permission" "denied" ("in":i)? (\W:w)?',
     rb"\bPermission\s+denied\b(?:\s+(in)\b)?(?:\s+([A-Za-z_]\w*)\b)?"),
]

# The corpus repeated in memory to this size for the early matches: their time must not grow
# with the input's length.
GIANT = 10**9


def main():
    path, data = corpus(sys.argv)
    mb = len(data) / 1e6
    print(f"input: {path}, {mb:.1f} MB")
    print("scan (MB/s)")
    for label, source, expr, rg_expr in SCANS:
        p = vesk.Pattern(source)
        t, matches = best_of(lambda: p.scan(data))
        row = [f"  {label:28} vesk {mb / t:9.0f} ({len(matches)} matches)"]
        rx = re.compile(expr)
        t, found = best_of(lambda: rx.findall(data), 1)
        row.append(f"re {mb / t:7.0f} ({len(found)})")
        if regex:
            rx2 = regex.compile(expr)
            t, found = best_of(lambda: rx2.findall(data), 1)
            row.append(f"regex {mb / t:7.0f} ({len(found)})")
        if shutil.which("rg"):
            t, _ = best_of(lambda: subprocess.run(["rg", "-c", rg_expr, path], capture_output=True))
            row.append(f"rg -c {mb / t:7.0f}")
        print("  ".join(row))
    print("rare-literal matches with their registers (MB/s)")
    for label, source, expr in RARE_CAPTURES:
        p = vesk.Pattern(source)
        t, matches = best_of(lambda: p.scan(data))
        rx = re.compile(expr)
        t_re, found = best_of(lambda: [m.groups() for m in rx.finditer(data)], 1)
        row = [f"  {label:28} vesk {mb / t:9.0f} ({len(matches)} matches)", f"re {mb / t_re:7.0f} ({len(found)})"]
        if regex:
            rx2 = regex.compile(expr)
            t, found = best_of(lambda: [m.groups() for m in rx2.finditer(data)], 1)
            row.append(f"regex {mb / t:7.0f} ({len(found)})")
        print("  ".join(row))
    first_matches(data, "first match (microseconds)", path)
    giant = data * (GIANT // len(data) + 1)
    first_matches(giant, f"first match in {len(giant) / 1e9:.1f} GB (microseconds)", None)
    first_captures(giant, f"first match with its registers in {len(giant) / 1e9:.1f} GB (microseconds)")


def first_captures(data, title):
    """captures (the first match with its registers) beside a search and its groups."""
    print(title)
    for label, source, expr in FIRST_CAPTURES:
        p = vesk.Pattern(source)
        rx = re.compile(expr)
        t, m = best_of(lambda: p.captures(data), 5)
        t_re, _ = best_of(lambda: rx.search(data).groups(), 5)
        row = [f"  {label:22} captures {t * 1e6:9.1f}", f"re.search {t_re * 1e6:7.1f}"]
        if regex:
            rx2 = regex.compile(expr)
            t, _ = best_of(lambda: rx2.search(data).groups(), 5)
            row.append(f"regex.search {t * 1e6:7.1f}")
        print("  ".join(row) + f"  (at {m.start if m else None})")


def first_matches(data, title, path):
    """find, is_match and splitn beside re and regex; rg -m1 over the file when there is one."""
    print(title)
    for label, source, expr in FIRSTS:
        p = vesk.Pattern(source)
        rx = re.compile(expr)
        t_find, m = best_of(lambda: p.find(data), 5)
        t_any, _ = best_of(lambda: p.is_match(data), 5)
        t_split, _ = best_of(lambda: p.splitn(data, 3), 3)
        t_re, _ = best_of(lambda: rx.search(data), 5)
        # Both splits copy the unsplit rest of the input into a new bytes object.
        t_re_split, _ = best_of(lambda: rx.split(data, maxsplit=2), 3)
        row = [f"  {label:16} find {t_find * 1e6:9.1f}  is_match {t_any * 1e6:9.1f}  splitn(3) {t_split * 1e6:9.0f}",
               f"re.search {t_re * 1e6:7.1f}  re.split(maxsplit=2) {t_re_split * 1e6:9.0f}"]
        if regex:
            rx2 = regex.compile(expr)
            t, _ = best_of(lambda: rx2.search(data), 5)
            row.append(f"regex.search {t * 1e6:7.1f}")
        if path and shutil.which("rg"):
            t, _ = best_of(lambda: subprocess.run(["rg", "-m1", expr.decode(), path], capture_output=True), 3)
            row.append(f"rg -m1 {t * 1e6:7.0f}")
        print("  ".join(row) + f"  (at {m.start if m else None})")


if __name__ == "__main__":
    main()
