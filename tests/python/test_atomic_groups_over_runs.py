"""Atomic groups over runs, met from every start of a scan: a group over a sequence holding a
repetition (`(?>\\w a*? \\u)`), and a group whose body binds a greedy run (`(?>([^\\N]*):c)`), bare or
under a count. Each start runs the group's body to its preferred outcome, and where the body's run
goes on to the input's end, a start that learnt nothing from the one before walked that run again:
the input's square. The module's answers, registers included, must be the set engine's plain road's
(every shortcut off), and its work must keep in proportion to its input."""
import itertools

import pytest

from child_runs import json_of_child
import vesk
from plain_answers import hold_to_plain_road

# A run inside the group, bound or not, greedy or lazy.
RUNS = [
    "a*",
    "a+",
    "a*?",
    r"([a b])+?::a",
    r"[^\N]*",
    r"([^\N]{0,4294967295}):c",
    r"(\W+):c",
    r"((\W*):c):d",
]
# What the group holds around the run, and where the group stands in the pattern.
INSIDE = ["{}", r"\w {} \u", r"\w {} b", r"{} \N"]
WRAPS = ["(?>{})", r"((?>{}) |> \u){{100000}} \H", "((?>{}) || b){{3}} a", r"(?>{}) \W"]
TEXTS = ["a " * 12, "a a b 1 a", "#fff a b 1 #fff a", "A a a a B a", "1 a"]


def patterns():
    for run, inside, wrap in itertools.product(RUNS, INSIDE, WRAPS):
        yield wrap.format(inside.format(run))



@pytest.mark.parametrize("source", list(patterns()))
def test_atomic_groups_over_runs_answer_as_the_plain_road(source):
    pattern = vesk.Pattern(source)
    for data, plain in hold_to_plain_road(pattern, source, TEXTS):
        found = pattern.find(data)
        assert (found.byte_span() if found else None) == (plain[0][:2] if plain else None), (source, data)


# Groups whose body runs to the input's end from every start, over the texts that make it so.
GROWING = [
    (r"(?>\w ([a b])+?::a \u)", "a "),
    (r"(?>\w a* \u)", "a "),
    (r"(?>\w (a)*? \u)", "a "),
    (r"((?>([^\N]{0,4294967295}):c) |> \u){100000} \H", "#fff x "),
    (r"((?>[^\N]*:c) |> \u){100000} \H", "#fff x "),
]

# The work at a tenfold input, run in a child with one scheduler worker: the parallel sweep's
# leaves each work out again what their first attempt needs, so on many workers the count grows
# with the workers as well as with the input.
WORK = r"""
import ctypes, json
import vesk
read = ctypes.CDLL(vesk.__file__).vesk_engine_work
read.restype = ctypes.c_uint64
out = []
for source, unit in CASES:
    p = vesk.Pattern(source)
    works = []
    for n in (1000, 10000):
        before = read()
        p.scan(unit * n)
        works.append(read() - before)
    out.append(works)
print(json.dumps(out))
"""


def test_atomic_groups_over_runs_work_in_proportion_to_the_input():
    got = json_of_child(f"CASES = {GROWING!r}\n" + WORK, VANTREL_SCHED_WORKERS=1)
    for (source, _), (small, large) in zip(GROWING, got):
        assert large <= 11 * max(small, 1), (source, small, large)
