"""Counts over one token's atom: fixed and bounded, greedy and lazy, bound to a register, behind
choices that enter them at different tokens, after an opening literal whose windows are lexed one
occurrence at a time. The threads waiting inside such a count step as one, and an occurrence whose
count cannot fit in the tokens left is not lexed again; the module's answers, spans and registers,
str and bytes, must be the set engine's plain road's (every shortcut off). A count far past the
input after an opening literal costs the input, not the input times the occurrences."""
import ctypes
import itertools

import pytest

import vesk
from plain_answers import hold_to_plain_road

ATOMS = [".", r"\w", r"\W", "[a b]", r"\S"]
COUNTS = ["{4}", "{9}", "{4,7}", "{5,}?", "{30}", "{6,40}"]
WRAPS = ["{}", "({}):x", "a {}", "(a):b {}:b", "(b | a a) {}", r"(\W | {}):x \N?", "({})+", "a ({}) 1"]
TEXTS = ["a " * 45, "a b " * 20 + "1", "a a 1 b a a a , a b a", "x a  ,, a é a b", "a"]


def patterns():
    for atom, count, wrap in itertools.product(ATOMS, COUNTS, WRAPS):
        yield wrap.format(atom + count)



@pytest.mark.parametrize("source", list(patterns()))
def test_counts_over_one_atom_answer_as_the_plain_road(source):
    hold_to_plain_road(vesk.Pattern(source), source, TEXTS)


_work = ctypes.CDLL(vesk.__file__).vesk_engine_work
_work.restype = ctypes.c_uint64


@pytest.mark.parametrize("source", [r"(a):b \T{100000}:b", r"a \w{100000}", r"a .{30000,}"])
def test_a_count_past_the_input_after_an_opening_literal_costs_the_input(source):
    pattern = vesk.Pattern(source)
    work = []
    for words in (1_000, 10_000):
        before = _work()
        assert pattern.scan("a " * words) == []
        work.append(_work() - before)
    assert work[1] <= 11 * work[0], work
