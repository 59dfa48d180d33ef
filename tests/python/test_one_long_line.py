"""One long line (JSON records on a single line, as a log shipper writes them) read by the roads that
settle an input in parts: a stream pushed in chunks whose edges fall inside tokens, quoted strings
and multi-byte characters, and a whole-input call taken a slab at a time (VESK_WHOLE_INPUT_SLAB in
a child process). Neither may cut the line anywhere; both must give one scan's answers, with and
without lines after it, str and bytes."""
import json
import os
import random
import subprocess
import sys

import pytest

import vesk

PATTERNS = [
    r'"Failed" "password"',  # settled in pieces: the prompt pass looks for record boundaries
    r'"port" \N',
    r'\W "=" \N',
    r'"error"',  # a literal the line never holds
    r"\I",
    r"\N{>100}",  # reads the clock: record boundaries
    r"\N+",  # unbounded: the earliest live attempt
]


def one_line(records, seed):
    rng = random.Random(seed)
    out = []
    for i in range(records):
        out.append(json.dumps({"time": round(rng.random(), 3), "took": rng.randint(1, 900), "k=v": f"x={i}",
                               "msg": rng.choice([f"Failed password for root from 10.0.0.{i % 250} port {2000 + i}",
                                                  "naïve café 日本 😀 \"quoted\" took 5 ms",
                                                  f"error at port {i} k={i}"])}, ensure_ascii=False))
        # Between some records, bare text the lexer reads as tokens, not as a string's inside.
        if i % 3 == 0:
            out.append(f"Failed password for u{i} from 10.1.{i % 250}.2 port {i} n={i} 9{i}")
    return "[" + ", ".join(out) + "]"


def texts():
    line = one_line(400, 1)
    return [
        line,  # no line end at all
        line + "\n",
        # a long line, then lines whose starts are record boundaries, one indented (none)
        line + "\nFailed password for tail port 7 a=1\n  indented port 8\nlast=9 port 10 done\n",
        "short first line port 1\n" + line + "\nx=1\n",
    ]


def whole(pattern, data):
    return [(m.byte_start, m.byte_end) if isinstance(data, str) else (m.start, m.end) for m in pattern.scan(data)]


def streamed(pattern, chunks):
    s = vesk.StreamScanner(pattern)
    out = []
    for chunk in chunks:
        out += s.push(chunk)
    return out + s.finish()


def chunkings(data, rng):
    """Chunk lists: small and large random sizes, and edges placed just inside every quoted
    string, after every line feed and (for bytes) inside multi-byte characters."""
    n = len(data)
    sizes = [[rng.randint(1, top) for _ in range(n)] for top in (7, 301, 5000)]
    out = []
    for sz in sizes:
        chunks, at, k = [], 0, 0
        while at < n:
            chunks.append(data[at:at + sz[k]])
            at += sz[k]
            k += 1
        out.append(chunks)
    quote, line_feed = ('"', "\n") if isinstance(data, str) else (b'"', b"\n")
    edges = sorted({i + 1 for i in range(n) if data[i:i + 1] in (quote, line_feed)} |
                   {i for i in range(1, n) if isinstance(data, bytes) and 0x80 <= data[i] < 0xC0})
    edges = [e for e in edges if rng.random() < 0.3]
    cuts = [0] + edges + [n]
    out.append([data[a:b] for a, b in zip(cuts, cuts[1:])])
    return out


@pytest.mark.parametrize("source", PATTERNS)
@pytest.mark.parametrize("as_bytes", [False, True])
def test_a_stream_of_one_long_line_gives_the_whole_scan(source, as_bytes):
    pattern = vesk.Pattern(source)
    rng = random.Random(source)
    for text in texts():
        data = text.encode() if as_bytes else text
        want = whole(pattern, data)
        for chunks in chunkings(data, rng):
            assert streamed(pattern, chunks) == want, (source, len(chunks))


def test_the_long_line_holds_matches_for_most_patterns():
    # The comparison is only as good as its cases: matches inside the line and after it.
    line, *_ = texts()
    for source in PATTERNS:
        if source != '"error"':
            assert len(vesk.Pattern(source).scan(line)) >= 10, source
    tail = texts()[2]
    assert vesk.Pattern(r'"Failed" "password"').scan(tail)[-1].start > len(line)


SLAB = 97
CHILD = """
import json, sys
sys.path.insert(0, sys.argv[1])
from test_one_long_line import slab_answers
print(json.dumps(slab_answers()))
"""


def slab_texts():
    line = one_line(200, 2)
    # A line feed on the first slab's last byte: the first cut is the byte after it.
    first = "a" * (SLAB - 1) + "\n"
    return texts() + [first + line, first + line + "\nport 5 x=1\n"]


def slab_answers():
    out = []
    for source in PATTERNS:
        p = vesk.Pattern(source)
        for text in slab_texts():
            for data in (text, text.encode()):
                found = p.find(data)
                out.append([source, [[m.start, m.end] for m in p.scan(data)], p.is_match(data),
                            None if found is None else [found.start, found.end],
                            sum(n for _, n in p.count_by("x", data))])
    return out


def test_slabs_over_one_long_line_answer_as_the_whole_input():
    env = dict(os.environ, VESK_WHOLE_INPUT_SLAB=str(SLAB))
    here = os.path.dirname(os.path.abspath(__file__))
    got = json.loads(subprocess.run([sys.executable, "-c", CHILD, here], env=env, check=True, capture_output=True,
                                    text=True).stdout)
    for expected, seen in zip(slab_answers(), got, strict=True):
        assert seen == expected, expected[0]
