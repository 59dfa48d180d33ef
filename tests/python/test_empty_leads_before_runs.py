"""Runs that may take nothing (`\\d*`, `\\d?`, `(\\d \\d)*`, lazy or bound) ahead of a run that steps
over a token, before something the input lacks. A failed start rules out the next one when the
leading runs cannot take the next start's token: the next attempt is then the rest of the sequence
from there, which the failed one walked already along its empty ways. The answers, str and bytes,
spans and registers, must be the set engine's plain road's (every shortcut off), including where a
leading run can take the next start's token and the start must be tried; and the work of each
road (plain, with a shape file, in a set, in a stream) must grow with the input alone."""
import itertools

import pytest

import vesk
from child_runs import road_works
from plain_answers import hold_to_plain_road

LEADS = [r"\d*", r"\d*?", r"\d?", r"\d{0,3}", r"(\d)*", r"(\d \d)*", r"\d* \d*", r"(\d):c?", r"\w*", r"(a)?",
         "(a a)?", r"\d* (a)?"]
RUNS = ["(. | =b)*", "(=b | .)*", "(. | =b)+", ".*", "a*", '(a | "(" | =b)*', '(b | "(" | =b)*']
TAILS = ["(@nested>1):b", "(@nested>1)", "(b):b", "b", "x"]
# "a 1 ( ( x ) )": `\d* (a | "(" | =b)* (@nested>1)` fails from "a" but matches from "1", which its
# lead takes: that start must be tried, as must "a" in "b a ( ( x ) )" behind `(a)? (b | "(" | =b)*`,
# whose run cannot take it.
TEXTS = ["a b " * 6, "a 1 b", "a b 1 2 b x", "1 a  b 2 x", "é a b 1", "a 1 ( ( x ) )", "( 1 ( x ) ) a ( ( b ) )",
         "b a ( ( x ) )", "a a b a a ( ( a ( x ) ) )"]


def patterns():
    for lead, run, tail in itertools.product(LEADS, RUNS, TAILS):
        yield f"{lead} {run} {tail}"


@pytest.mark.parametrize("source", list(patterns()))
def test_empty_leads_before_runs_answer_as_the_plain_road(source):
    hold_to_plain_road(vesk.Pattern(source), source, TEXTS)


# Leads that cannot take "a" nor "b", or take one token the run after them steps over too, before
# runs that step over either, before what never comes.
GROWING = [
    r"\d* (. | =b)* (@nested>1):b",
    r"\d*? (. | =b)* (@nested>1):b",
    r"\d? (=b | .)* (@nested>1):b",
    r"(\d \d)* (. | =b)+ (@nested>1):b",
    r"\d* \d* (. | =b)* (@nested>1):b",
    r"(\d)* .* (@nested>1)",
    r"(a)? (. | =b)* (@nested>1):b",
    r"\d* (a)? (=b | .)* (@nested>1)",
]

def test_empty_leads_before_runs_work_in_proportion_to_the_input(tmp_path):
    for source, road, (small, large), found in road_works(GROWING, "a b ", (1000, 10000), tmp_path,
                                                          ("str", "bytes", "lib", "set", "stream")):
        assert not found, (source, road)
        assert large <= 11 * max(small, 1), (source, road, small, large)
