"""Per-call cost, on short log lines, of the roads that once compiled a program at every call: the
capture pass under a library shape, split and splitn, a `match` clause's sub-pattern search and a
declared pattern kind, beside re with the closest expression.

Run: PYTHONPATH=build/python python3 bench/bench_compile_once.py [log file]
With no argument the OpenStack sample's first 2,000 lines are timed, each with a base64 token
(whose decoded text holds a word and a number every other line) appended, so that the `match`
clause is tested on every line.

Measured when these roads stopped compiling per call (loaded machine, ns per call, vesk / re of the
same run): a match clause's is_match 20472/5916 before, 13657/6611 after; its find 24402/5854
before, 15845/6096 after; splitn, the declared kind and the library capture within the noise."""
import base64
import os
import re
import sys
import tempfile

import vesk

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_common import ns_per_item  # noqa: E402

DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "shared", "data", "loghub")
LOG = os.path.join(DATA, "OpenStack", "OpenStack_2k.log")

LIB = "let num = \\W \\N\nkind pair = \"GET\" \\W\n"

UUID = r"[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}"
B64 = r"(?:[A-Za-z0-9+/]{4}){8,}(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?"


def lines_of(path, limit=2000):
    with open(path, encoding="utf-8", errors="replace") as f:
        lines = [line.rstrip("\n") for line in f][:limit]
    out = []
    for i, line in enumerate(lines):
        text = f"request from host {i} took long" if i % 2 else "request from the host took long"
        out.append(line + " " + base64.b64encode(text.encode()).decode())
    return out


def main():
    lines = lines_of(sys.argv[1] if len(sys.argv) > 1 else LOG)
    with tempfile.NamedTemporaryFile("w", suffix=".vesk", delete=False) as f:
        f.write(LIB)
        lib = f.name
    try:
        uuid = vesk.Pattern(r"(\{uuid}:u)")
        comma = vesk.Pattern(r"(\P:sep)")
        clause = vesk.Pattern(r"(\{base64}{match:num}:b)", lib=lib)
        kind = vesk.Pattern(r"(\{pair}:p)", lib=lib)
    finally:
        os.unlink(lib)
    uuid_re, comma_re, b64_re, pair_re = re.compile(f"({UUID})"), re.compile(r"([^\w\s])"), re.compile(f"({B64})"), \
        re.compile(r"(GET)\s+(\w+)")
    rows = [
        ("captures under a library shape", lambda s: uuid.find(s), lambda s: uuid_re.search(s)),
        ("split", lambda s: comma.split(s), lambda s: comma_re.split(s)),
        ("splitn 3", lambda s: comma.splitn(s, 3), lambda s: comma_re.split(s, 2)),
        ("a match clause, is_match", lambda s: clause.is_match(s), lambda s: b64_re.search(s) is not None),
        ("a match clause, find", lambda s: clause.find(s), lambda s: b64_re.search(s)),
        ("a declared kind, find", lambda s: kind.find(s), lambda s: pair_re.search(s)),
    ]
    print(f"{len(lines)} lines, mean {sum(map(len, lines)) / len(lines):.0f} bytes; ns per call, best of 5")
    print(f"{'road':<32} {'vesk':>9} {'re':>9}")
    for name, ours, peer in rows:
        print(f"{name:<32} {ns_per_item(ours, lines):7.0f}ns {ns_per_item(peer, lines):7.0f}ns")


if __name__ == "__main__":
    main()
