"""Per-call cost of calls whose clauses read the clock: PatternSet.matches, one call per log line,
on a set of 100 members each holding a time comparison, and Pattern.find on a short line with and
without one, beside re.search. Every call reads the clock once; a compiled program is shared by
the calls and never copied for them.

Run: PYTHONPATH=build/python python3 bench/bench_call_clock.py [log file]"""
import os
import re
import sys

import vesk

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_common import ns_per_item  # noqa: E402

# The bundled OpenSSH sample beside the project (../shared/data).
LOG = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "shared", "data", "loghub", "OpenSSH",
                   "OpenSSH_2k.log")


def main():
    path = sys.argv[1] if len(sys.argv) > 1 else LOG
    with open(path, encoding="utf-8", errors="replace") as f:
        lines = f.read().splitlines()[:2000]
    words = ["sshd", "Failed", "password", "Accepted", "session", "closed", "Invalid", "user", "port", "from"]
    members = [rf'"{words[i % 10]}" \N{{>{i}}} \T{{age>{i + 1}h}}' if i % 2 else rf'\T{{> now}} "{words[i % 10]}"'
               for i in range(100)]
    s = vesk.PatternSet(members)
    print(f"{len(lines)} lines of {os.path.basename(path)}, ns per call (best of 5)")
    print(f"  PatternSet.matches, 100 members with a time comparison: {ns_per_item(s.matches, lines):10.0f}")
    short = ["sshd[24200]: Failed password for root from 1.2.3.4 port 22 at 2024-05-01T10:30:00Z"] * 2000
    for src, rx in [(r'"Failed" \W', r"Failed \w+"), (r"\T{> now}", r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ")]:
        p = vesk.Pattern(src)
        r = re.compile(rx)
        print(f"  Pattern.find {src:>12} on a short line: {ns_per_item(p.find, short):10.0f}"
              f"   re.search: {ns_per_item(r.search, short):6.0f}")


if __name__ == "__main__":
    main()
