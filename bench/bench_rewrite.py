#!/usr/bin/python3
"""Pattern.rewrite beside re.sub (and regex.sub when installed) with the closest regular
expression, over the 10 MB and 100 MB logs of the corpus (built by
../shared/data/make_corpus.py), for a constant template, the whole match and a register
template; then Pattern.redact with pseudonyms over 10^4 and 10^5 distinct addresses beside a
re.sub whose callable numbers them with a dict, and the time per address of both (flat when the
work is linear).

Run with Debian's interpreter and the built module:
    PYTHONPATH=build/python /usr/bin/python3 bench/bench_rewrite.py ~/.cache/vesk-bench
"""
import pathlib
import re
import sys

import vesk
from bench_count_by import best_of

try:
    import regex
except ImportError:
    regex = None

CASES = [
    # (pattern, regular expression, [(vesk template, regex replacement)])
    (r"\I:ip", r"\b(\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3})\b",
     [("IP", "IP"), ("<${0}>", r"<\g<0>>"), ("[${ip}]", r"[\1]")]),
    (r'\W:k "=" \N:v', r"\b([A-Za-z_]\w*)=(\d+(?:\.\d+)?)\b",
     [("KV", "KV"), ("<${0}>", r"<\g<0>>"), ("${v}=${k}", r"\2=\1")]),
    (r"\T:ts", r"\b\d{4}-\d{2}-\d{2}[ T](\d{2}):\d{2}:\d{2}(?:[.,]\d+)?\b",
     [("TS", "TS"), ("<${0}>", r"<\g<0>>"), ("h${ts:hour}", r"h\1")]),
]


def rewrite_cases(text, label, runs):
    print(f"-- rewrite over {label}: {len(text.encode()) / 1e6:.1f} MB")
    for pattern, rx_text, templates in CASES:
        p = vesk.Pattern(pattern)
        count = len(p.scan(text))
        for template, rx_repl in templates:
            t_v, _ = best_of(runs, lambda: p.rewrite(template, text))
            line = f"{pattern:16} {template:12} {count:7} matches  vesk {t_v * 1e3:8.1f} ms"
            for name, mod in (("re", re), ("regex", regex)):
                if mod is None:
                    continue
                rx = mod.compile(rx_text)
                t_rx, _ = best_of(runs, lambda: rx.sub(rx_repl, text))
                line += f"  {name}.sub {t_rx * 1e3:8.1f} ms ({t_rx / t_v:4.1f}x)"
            print(line)


def addresses(n):
    return "".join(f"conn from 10.{i >> 16 & 255}.{i >> 8 & 255}.{i & 255} port {i % 65536}\n" for i in range(n))


def redact_cases(runs):
    ip = vesk.Pattern(r"\I")
    rx = re.compile(r"\b\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3}\b")
    print("-- redact mask=\"pseudonym\" over distinct addresses")
    for n in (10_000, 100_000):
        text = addresses(n)

        def by_re():
            names = {}
            return rx.sub(lambda m: "IP_%d" % names.setdefault(m.group(0), len(names) + 1), text)

        t_v, out = best_of(runs, lambda: ip.redact(text, mask="pseudonym"))
        t_rx, expected = best_of(runs, by_re)
        assert out == expected
        print(f"{n:7} addresses  vesk {t_v * 1e3:8.1f} ms ({t_v / n * 1e9:6.0f} ns each)"
              f"  re.sub+dict {t_rx * 1e3:8.1f} ms ({t_rx / n * 1e9:6.0f} ns each, {t_rx / t_v:4.1f}x)")


def main():
    folder = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "~/.cache/vesk-bench").expanduser()
    for name, runs in (("logs-10M.log", 3), ("logs-100M.log", 1)):
        path = folder / name
        if path.exists():
            rewrite_cases(path.read_text(encoding="utf-8", errors="replace"), name, runs)
    redact_cases(3)


if __name__ == "__main__":
    main()
