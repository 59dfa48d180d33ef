"""Counts far past the input over a body whose way that takes nothing comes last and binds a
register held as a list: every state the passes reach may stand still, binding an empty span, so
no state comes back from a pass as it went in and the passes cannot stop where the states stand.
The module's answers, registers and their lists included, must be the set engine's plain road's
(every shortcut off), over texts where the body may move one token or several at a pass."""
import itertools

import pytest

import vesk
from plain_answers import hold_to_plain_road

# The way on the body prefers first, and the bound part that may take nothing.
FIRST = ["a", r"\w", r"\W{len>2}"]
BOUND = [r"(. .?)?:b", r"(.{0,3}):b", r"(\S a | . .?)?:b", r"(\z*+ || (\x):b || @seam):a"]
COUNTS = ["{1000000}", "{18446744073709551615}", "{7}"]
WRAPS = ["{}", "({}):c", r"{} \W"]
TEXTS = ["a " * 12, "a 1 b 2 c 3 a", "x a  ,, a é a", "a"]


def patterns():
    for first, bound, count, wrap in itertools.product(FIRST, BOUND, COUNTS, WRAPS):
        yield wrap.format(f"({first} | {bound}){count}")



@pytest.mark.parametrize("source", list(patterns()))
def test_counts_whose_empty_way_binds_last_answer_as_the_plain_road(source):
    hold_to_plain_road(vesk.Pattern(source), source, TEXTS)
