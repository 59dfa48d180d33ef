"""A run of any length bound to a register and then read back against one token (`(.*):a =a` and
its neighbours). A thread that starts at every token carries its own register text through the
run; once that text is longer than every token (plus the edits a read allows) it fails each read
until bound afresh, so those threads have one future and the single pass keeps the preferred one,
and drops it where every way on reads the register. The answers must stay the plain road's, and
the engine's work must grow with the input, not with its square."""
import ctypes

import pytest

import vesk
from plain_answers import hold_to_plain_road

_work = ctypes.CDLL(vesk.__file__).vesk_engine_work
_work.restype = ctypes.c_uint64

LONG = "a" * 30  # longer than the texts below the size the engine looks for the longest token at

# Binds of an unbounded run followed by its back reference, with and without items around, in a
# repetition, beside an alternative that does not read it, under a negated class (a failing read
# passes there), within edits, and under an orbit group (never merged by length).
PATTERNS = [
    "(.*):a =a",
    ".*:a =a",
    "(.+):a =a",
    "(.*?):a =a",
    "(.+?):a =a",
    r"(\S*):a =a",
    r"(\W*):a =a",
    "x (.*):a =a y",
    "(.*):a =a b",
    "(.*):a .* =a",
    "(.*:a =a)*",
    "(.*:a . =a)+",
    "((.*):a =a)?",
    "(.*):a (=a | b)",
    "(.*):a [^ =a]",
    "(.*):a =a =a",
    "(.*):a x (.*):a =a",
    ".*:a =a .*:b =b",
    "(.*):a =edit2 a",
    "(.*):a =case a",
]

TEXTS = [
    "a b 1 " * 12,
    "a a b b 1 1 a b a b",
    f"{LONG} {LONG} b {LONG} x {LONG} y",
    f"x {LONG} {LONG}a y b b",
    'a.b a.b "a b" a b "a b" 1.2.3 1.2.3',
    "x a a y x b c y A a",
    "",
]


@pytest.mark.parametrize("source", PATTERNS)
def test_answers_are_the_plain_roads(source):
    hold_to_plain_road(vesk.Pattern(source), source, TEXTS)


def work_of(pattern, text):
    before = _work()
    pattern.scan(text)
    return _work() - before


# (pattern, repeated unit): none matches over "a b 1 " (no token's text is two tokens' bytes),
# the last two at every other token.
GROWING = [
    ("(.*):a =a", "a b 1 "),
    (".*:a =a", "a b 1 "),
    ("(.+):a =a", "a b 1 "),
    ("(.*?):a =a", "a b 1 "),
    (r"(\S*):a =a", "a b 1 "),
    ("x (.*):a =a y", "x a b 1 "),
    ("(.*:a =a)*", "a b 1 "),
    ("(.*):a (=a | b)", "a b 1 "),
    ("(.*):a =edit2 a", "a b 1 "),
    ("(.*):a =a", "a a b c "),
]


@pytest.mark.parametrize("source, unit", GROWING)
def test_work_grows_with_the_input(source, unit):
    pattern = vesk.Pattern(source)
    small = work_of(pattern, unit * 500)
    large = work_of(pattern, unit * 4000)
    # Eight times the input: a thread per start through the run made it 64 times the work.
    assert large <= 9 * small, (source, small, large)
