"""A pattern the set engine answers (a longest or committed choice, an atomic group, a look, an
anchor the single pass cannot run) first asks a looser copy of itself, run by the single pass:
choices ordered, groups and binds their bodies, looks and such anchors nothing, long counts open
repetitions. The copy matches wherever the pattern can, so where it finds nothing the pattern has
nothing, and the set engine's walk from every start (to the input's end from each, for a repetition
that fails only at its end) is spared. Answers must be the plain road's (every shortcut off), where
the copy matches and the pattern does not as well as where neither does; and a pattern that matches
nowhere must cost work in proportion to its input on each road."""

import pytest

import vesk
from child_runs import road_works
from plain_answers import hold_to_plain_road

# What each loosening meets: a longest choice, a committed one, an atomic group, a possessive run,
# looks either way, input and line anchors, a bind, a long count, and nests of them.
PATTERNS = [
    r"(.{2,3} || a)+ \W* \P",
    r"(a || a b)+ 1",
    r"(?>(a b | a)) 1",
    r"(a |> a b) 1",
    r"(\W |> \N)+ x",
    r"(.+ || a) \N{>5}",
    r"(a)+ ~(b) \N",
    r"a !~(b) .",
    r"\A (a || b)+ 1",
    r"(a || b)+ \z",
    r"((a):x || b)+ \N",
    r"(a b){20,} || 1",
    r"(a (b || 1){2,40}):x \N",
    r"(?>(.+ \H | b))",
    r"((a || b) c){0,100000} 1",
    r"(a*+ || b) 1",
    r"^ (a || b) $",
    r"(?>(a ~(b) |> 1)) b",
]

TEXTS = [
    "",
    "a b 1 " * 4,
    "a b c 1 a b 1",
    "a b\nb a 1\n",
    "x y z",
    "a a a a a a a a a a a a a a a a a a a a a a b 1",
    "é a b 123456 a",
]


@pytest.mark.parametrize("source", PATTERNS)
def test_a_loose_copy_first_answers_as_the_plain_road(source):
    hold_to_plain_road(vesk.Pattern(source), source, TEXTS)


@pytest.mark.parametrize("source", PATTERNS)
def test_first_and_any_agree_with_the_scan(source):
    pattern = vesk.Pattern(source)
    for text in TEXTS + ["a b 1 " * 400]:
        found = pattern.scan(text)
        assert pattern.is_match(text) == bool(found), (source, text[:40])
        first = pattern.find(text)
        assert (first is None) == (not found), (source, text[:40])
        if found:
            assert (first.start, first.end) == (found[0].start, found[0].end), (source, text[:40])


def test_a_set_member_answers_as_its_own_scan():
    texts = ["a b 1 " * 300, "a b 1 x " * 300 + "123456"]
    members = PATTERNS[:8]
    s = vesk.PatternSet(members + ['"qzxqzx"'])
    for text in texts:
        got = sorted((k, m.byte_start, m.byte_end) for k, m in s.scan(text))
        alone = sorted((i, m.byte_start, m.byte_end) for i, source in enumerate(members)
                       for m in vesk.Pattern(source).scan(text))
        assert got == alone


# Patterns that match nowhere in "a b 1 " repeated: a repetition of a longest choice, an atomic
# group or a committed choice before a kind the text never holds.
GROWING = [
    r"(.{2,3} || a)+ \W* \P",
    r"(.{2,1} || (a):b)+ \W{0,100000} ^ \P",
    r"(?>(a | .))+ \W* \P",
    r"(a |> . .)+ \P",
    r"((.)* || b) ~(a) \P",
]

def test_patterns_that_match_nowhere_work_in_proportion_to_the_input(tmp_path):
    for source, road, (small, large), found in road_works(GROWING, "a b 1 ", (500, 5000), tmp_path,
                                                          ("str", "bytes", "is_match", "set", "stream")):
        assert not found, (source, road)
        assert large <= 11 * max(small, 1), (source, road, small, large)
