"""Binds around the repetition a sequence opens with (`(.+):a \\H`), in an atomic group or a choice
met from every start of a scan. Whether the rest of the sequence has a way from a place the run
reaches does not depend on the start, when nothing reads a register: a bind never fails, and what
it writes changes no way. The places found failing are kept for the input, bound run or bare; a
start that learnt nothing from the one before walked the run to the input's end again, the input's
square. The answers, str and bytes, spans and registers, must be the set engine's plain road's
(every shortcut off), including where the rest has a way from some places and not from others;
and the work of each road (plain, with a shape file, in a set, in a stream) must grow with the input
alone."""
import itertools

import pytest

import vesk
from child_runs import road_works
from plain_answers import hold_to_plain_road

# The opening run under its binds: greedy, lazy, the list form, nested binds, a bind in each pass.
RUNS = ["(.+):a", "(.*):a", "(.+?):a", "(.+)::a", "((.+):a):c", r"(\S+):a", "((.):a)+", "([a b]+):a",
        r"((\W \s?)+):a"]
# The rest of the sequence after it, which fails at the input's end or somewhere before it.
RESTS = [r"{} \H", "{} x", r"{} \N", "{} b 1"]
# Where the sequence stands: a branch of a choice in an atomic group (first, committed, longest), the
# group alone, nested, under a count, in a plain choice.
WRAPS = ["(?>({} | b))", r"(?>({} |> \W))", "(?>({} || b))", "(?>{})", "(?>(?>({} | b)))", "((?>({} | b))){{2}}",
         "({} | b)"]
# "1 x": the rest has a way from one place of the run and not from those after it.
TEXTS = ["a b 1 " * 4, "a b 1 x a", "1 x b 1 b", "a  b\n1 b 1", "é a b x 1 b", "b"]


def patterns():
    for run, rest, wrap in itertools.product(RUNS, RESTS, WRAPS):
        yield wrap.format(rest.format(run))


@pytest.mark.parametrize("source", list(patterns()))
def test_binds_over_opening_runs_answer_as_the_plain_road(source):
    hold_to_plain_road(vesk.Pattern(source), source, TEXTS)


# The rest fails from every place the run reaches past the last "1".
GROWING = [
    r"(?>((.+):a \H | b))",
    r"(?>((.*):a x | \W))",
    r"(?>((.+?):a \H | b))",
    r"(?>((.+)::a \H | b))",
    r"(?>(((.+):a):c \H |> b))",
    r"(?>(([\W && a] | (\P):a ^{2,1} | (.+):a \H | [a b]):b))",
    r"((?>((.+):a \H | b))){1,3}",
]

def test_binds_over_opening_runs_work_in_proportion_to_the_input(tmp_path):
    for source, road, (small, large), _ in road_works(GROWING, "a b 1 ", (300, 3000), tmp_path,
                                                      ("str", "lib", "set", "stream")):
        assert large <= 11 * max(small, 1), (source, road, small, large)
