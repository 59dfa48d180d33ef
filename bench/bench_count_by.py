#!/usr/bin/python3
"""Pattern.count_by beside the closest regular expression with a collections.Counter, over the
10 MB log of the corpus (built by ../shared/data/make_corpus.py). For each key it prints the
time of vesk's count_by, of vesk's scan alone (what the rendering and counting add on top), and of
re and regex with a Counter over the same groups.

Run with Debian's interpreter and the built module:
    PYTHONPATH=build/python /usr/bin/python3 bench/bench_count_by.py ~/.cache/vesk-bench
"""
import collections
import pathlib
import re
import sys
import time

import vesk

try:
    import regex
except ImportError:
    regex = None

CASES = [
    # (pattern, key, regular expression, key from a regex match)
    (r"\I:ip", "${ip:octet1-3}", r"\b(\d{1,3}\.\d{1,3}\.\d{1,3})\.\d{1,3}\b", lambda m: m.group(1)),
    (r"\W:level", "${level:upper}", r"\b([A-Za-z_][\w.-]*)\b", lambda m: m.group(1).upper()),
    (r'"user" \W:u', "${u}", r"\buser\s+([A-Za-z_][\w.-]*)", lambda m: m.group(1)),
    (r"\T:ts", "${ts:hour}", r"\b(\d{2}):\d{2}:\d{2}\b", lambda m: m.group(1)),
]


def best_of(runs, fn):
    best = None
    for _ in range(runs):
        t0 = time.perf_counter()
        out = fn()
        dt = time.perf_counter() - t0
        best = dt if best is None or dt < best else best
    return best, out


def main():
    folder = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "~/.cache/vesk-bench").expanduser()
    text = (folder / "logs-10M.log").read_text(encoding="utf-8", errors="replace")
    mb = len(text.encode()) / 1e6
    print(f"input: {mb:.1f} MB, {vesk.version() if hasattr(vesk, 'version') else ''}")
    for pattern, key, rx_text, rx_key in CASES:
        p = vesk.Pattern(pattern)
        t_count, rows = best_of(3, lambda: p.count_by(key, text))
        t_scan, matches = best_of(3, lambda: p.scan(text))
        line = f"{pattern:14} {key:16} count_by {t_count * 1e3:8.1f} ms  scan {t_scan * 1e3:8.1f} ms"
        line += f"  ({len(matches)} matches, {len(rows)} keys)"
        if rx_key:
            for name, mod in (("re", re), ("regex", regex)):
                if mod is None:
                    continue
                rx = mod.compile(rx_text)
                t_rx, _ = best_of(3, lambda: collections.Counter(rx_key(m) for m in rx.finditer(text)))
                line += f"  {name}+Counter {t_rx * 1e3:8.1f} ms"
        print(line)


if __name__ == "__main__":
    main()
