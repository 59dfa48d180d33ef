"""The main job: scans the bundled sample log with a few typed patterns, prints what they found,
and times each scan beside Python's re with the closest regular expression."""
import pathlib
import re
import sys
import time

import vesk

SAMPLE = pathlib.Path(__file__).resolve().parent / "data" / "sample.log"

# (what it finds, vesk pattern, the closest regular expression)
JOBS = [
    ("client errors with the client's address",
     r'(\I:ip) "-" \W . \T . \Q (\N{>=400}:status)',
     r'(\d+\.\d+\.\d+\.\d+) - \w+ \[[^\]]*\] "[^"]*" ([45]\d\d)'),
    ("errors logged after 15 December",
     r'(\T{>2026-12-15}:at) "ERROR"',
     r'(2026-12-(?:1[5-9]|[23]\d)T[\d:.]+Z) ERROR'),
    ("accepted logins: user and address",
     r'"Accepted" \W "for" (\W:user) "from" (\I:ip)',
     r'Accepted \w+ for (\w+) from (\d+\.\d+\.\d+\.\d+)'),
    ("quantities with a unit",
     r'(\{qty}:amount) "of"',
     r'(\d+(?:[.,]\d+)? ?[A-Za-z]+) of'),
]


def timed(fn, repeat=3):
    best = float("inf")
    result = None
    for _ in range(repeat):
        start = time.perf_counter()
        result = fn()
        best = min(best, time.perf_counter() - start)
    return best, result


def main():
    path = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else SAMPLE
    text = path.read_text(encoding="utf-8")
    megabytes = len(text.encode("utf-8")) / 1e6
    print(f"{path.name}: {megabytes:.2f} MB, {text.count(chr(10))} lines")
    for title, source, regex in JOBS:
        pattern = vesk.Pattern(source)
        pattern.scan(text)  # first use builds the shape library and the thread pool
        vesk_s, matches = timed(lambda: pattern.scan(text))
        compiled = re.compile(regex)
        re_s, re_matches = timed(lambda: list(compiled.finditer(text)))
        print(f"\n{title}: {source}")
        print(f"  {len(matches)} matches, {megabytes / vesk_s:.1f} MB/s "
              f"(re: {len(re_matches)} matches, {megabytes / re_s:.1f} MB/s)")
        for m in matches[:3]:
            values = {name: pattern_value(m, name) for name in m.captures}
            print(f"  [{m.start}:{m.end}] {m.text[:70]!r} {values}")


def pattern_value(match, name):
    value = match.value(name)
    return match.captures[name] if value is None else value


if __name__ == "__main__":
    main()
