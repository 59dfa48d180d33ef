"""Deep nests of committed choices (`|>`), with optional items, atomic groups and ordered choices
wrapped between their levels. Each level asks whether its first branch has a way, and that branch
holds the levels inside it: asked by walking the branch, every place inside was walked again under
the end of each choice around it, so past the input length where the ends by position were asked
instead the work grew with the square of the depth at every token, and the fuzzer's nests of a
hundred levels grew hundreds of times over at a tenfold input. The answers must be the plain
road's (every shortcut off), and the work at a tenfold input at most elevenfold, as the scaling
gate holds it, at depths from a few levels to near the parser's most."""
import random

import pytest

import _vesk_probe as probe
import vesk
from plain_answers import byte_answers
from child_runs import json_of_child

# Each wraps the nest so far; the committed choice's first branch is what lies inside.
WRAPS = {
    "commit": ["({} |> b)"],
    "optional": [r"(\s? ({} |> b))", r"(\s? {})"],
    "atomic": ["(?>{})", "({} |> b)", r"({} | \N)", "(({}))"],
}
LEAVES = {"commit": r"[^\N]", "optional": r"\d", "atomic": r"\Q"}


def nest(family, depth, seed):
    rng = random.Random(seed)
    src = LEAVES[family]
    for _ in range(depth):
        src = rng.choice(WRAPS[family]).format(src)
    return src


# Runs of whitespace and lines, digits, `b` and other words: every branch has a way somewhere and
# none everywhere.
UNIT = "b 1 x\n  7 b\t\"q\" b\n 2024 - x b 9 \n"
SHORT_TEXTS = [UNIT, "b\n\n1  x", "x", "\n"]



CASES = [(family, depth, seed) for family in WRAPS for depth in (1, 3, 20, 120) for seed in (1, 2)]


@pytest.mark.parametrize("family,depth,seed", CASES)
def test_deep_committed_nests_answer_as_the_plain_road(family, depth, seed):
    source = nest(family, depth, seed)
    pattern = vesk.Pattern(source)
    for text in SHORT_TEXTS:
        data = text.encode()
        assert byte_answers(pattern, data) == probe.plain(source, data), (source, text)
    # Past the input length where the ends by position used to stop.
    data = (UNIT * 90).encode()
    assert [(s, e) for s, e, _ in byte_answers(pattern, data)] == [(s, e) for s, e, _ in probe.plain(source, data)]


# The work at about a thousand tokens and at ten thousand, in a child with one scheduler worker:
# the parallel sweep's leaves each redo what their first attempt needs, so on many workers the
# count grows with the workers as well as the input.
WORK = r"""
import ctypes, json, sys
sys.path.insert(0, sys.argv[1])
import vesk
from test_deep_committed_nests import UNIT, nest
read = ctypes.CDLL(vesk.__file__).vesk_engine_work
read.restype = ctypes.c_uint64
per = len(vesk.Pattern(".").scan(UNIT)) * 2
out = []
for family, depth in [("commit", 100), ("optional", 100), ("atomic", 100), ("commit", 200), ("optional", 30)]:
    pattern = vesk.Pattern(nest(family, depth, 7))
    work = []
    for tokens in (1000, 10000):
        before = read()
        pattern.scan(UNIT * (tokens // per))
        work.append(read() - before)
    out.append([nest(family, depth, 7)[:60], work])
print(json.dumps(out))
"""


def test_deep_committed_nests_work_in_proportion_to_the_input():
    for source, (small, large) in json_of_child(WORK, VANTREL_SCHED_WORKERS=1):
        assert small > 0, source
        assert large <= 11 * small, (source, small, large)
