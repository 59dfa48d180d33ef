"""An unbounded gap past a pattern's first item, before something the input lacks
(`1 \\S .+ \\{http_method}`): every start that reaches the gap ran it to the input's end and failed
there, and nothing one start learnt spared the next, the input's square. The places a start found
failing are kept for the input, so each is walked once. The module's answers, registers included,
must be the set engine's plain road's (every shortcut off, or this one alone), bare, bound, in a
set, from a pattern file and through a stream, and its work must keep in proportion to its input."""
import itertools
import os

import pytest

import _vesk_probe as probe
from child_runs import json_of_child
import vesk
from plain_answers import byte_answers, hold_to_plain_road

# The gap, greedy or lazy, bound or not.
GAPS = [".+", ".*", ".+?", r"\S*", ".{2,}", "(.)*", "(.+):g", "((.*?):g)::h"]
# What comes before the gap and after it: a kind never found, a word found at times, a register
# read (the shortcut stays off there), a choice.
AROUND = [
    r"1 \S {} \{{http_method}}",
    r"1 {} zz",
    r"(1):h \S {} \{{http_method}} a",
    r"1 (\S):h {} =h",
    r"a b? {} (1 | zz)",
]
# Where the sequence stands: alone, bound, a branch of a longest or ordered choice, in a lazy plus.
WRAPS = ["{}", "({}):w", "({}) || a", "a | {}", "({})+?"]
TEXTS = ["a b 1 " * 6, "a b 1 a 1 zz b 1 ", "1 a b", "x y 1 1 1 a", "1 a b zz 1 b a zz"]


def patterns():
    for gap, around, wrap in itertools.product(GAPS, AROUND, WRAPS):
        yield wrap.format(around.format(gap))


@pytest.mark.parametrize("source", list(patterns()))
def test_gaps_answer_as_the_plain_road(source):
    pattern = vesk.Pattern(source)
    for data, plain in hold_to_plain_road(pattern, source, TEXTS):
        assert probe.plain(source, data, ["gap_failures_off"]) == plain, (source, data)


@pytest.mark.parametrize("source", [r"1 \S .+ \{http_method}", r"1 \S (.+?):g zz", r"1 (\S):h .* =h"])
def test_gaps_in_a_set_answer_as_each_member_alone(source, tmp_path):
    members = [source, '"zzqq"', r"1 \S"]
    path = os.path.join(tmp_path, "gaps.vesk")
    with open(path, "w", encoding="utf-8") as f:
        f.write("".join(f"let m{k} = {m}\n" for k, m in enumerate(members)))
    for text in TEXTS:
        data = text.encode()
        want = sorted((k, s, e) for k, m in enumerate(members) for s, e, _ in probe.plain(m, data))
        for pset in (vesk.PatternSet(members), vesk.PatternSet.from_file(path)):
            got = sorted((k, m.byte_start, m.byte_end) for k, m in pset.scan(data))
            assert got == want, (source, text)


# Gaps whose every start fails past them, over "a b 1 " repeated: as a pattern, a set member, a
# pattern file's member and through a stream.
GROWING = [r"1 \S .+ \{http_method}", r"1 \S .+? \{http_method}", r"1 \S (.*):g \{http_method}",
           r"1 \S \S* \{http_method}", r"(1 \S .* \{http_method}):w"]

WORK = r"""
import ctypes, json, os, sys, tempfile
import vesk
read = ctypes.CDLL(vesk.__file__).vesk_engine_work
read.restype = ctypes.c_uint64

def by_file(source):
    fd, path = tempfile.mkstemp(suffix=".vesk")
    os.write(fd, f"let g = {source}\nlet z = \"zzqq\"\n".encode())
    os.close(fd)
    return vesk.PatternSet.from_file(path)

def streamed(source, data):
    s = vesk.StreamScanner(vesk.Pattern(source))
    for k in range(0, len(data), 4096):
        s.push(data[k:k + 4096])
    s.finish()

roads = {
    "pattern": lambda source, data: vesk.Pattern(source).scan(data),
    "set": lambda source, data: vesk.PatternSet([source, '"zzqq"']).scan(data),
    "file": lambda source, data: by_file(source).scan(data),
    "stream": streamed,
}
out = []
for source in CASES:
    for road, run in roads.items():
        works = []
        for n in (200, 2000):
            data = b"a b 1 " * n
            before = read()
            run(source, data)
            works.append(read() - before)
        out.append([source, road, works])
print(json.dumps(out))
"""


def test_gaps_before_absent_work_in_proportion_to_the_input():
    got = json_of_child(f"CASES = {GROWING!r}\n" + WORK, VANTREL_SCHED_WORKERS=1)
    assert len(got) == 4 * len(GROWING)
    for source, road, (small, large) in got:
        assert large <= 11 * max(small, 1), (source, road, small, large)
