"""Registers bound inside counts, read through every road the module offers for the same question:
a str and its bytes, `scan`, `find`, `captures_iter`, a pattern set's member and a stream. A
register bound under a repetition comes back as the list of its bindings beside its last binding
(`capture_span`), which the engines keep apart: the two must tell the same story."""
import itertools

import pytest

import vesk

BODIES = [
    r"(\w?? |> \S):x",  # prefers an empty pass, binds at every pass
    r"(\w? |> \S):x",
    r"(\w |> \N):x",
    r"(\w?? |> \S)::x",  # the list form
    r"(\w??):x (\N?):y",  # two registers, both maybe empty
    r"(\S:x | \N:y)",  # one of two registers a pass
]
COUNTS = ["{4294967295}", "{1000}", "+", "*", "{2,5}", "+?"]
WRAPS = [
    "{}",
    r"{} \W",
    "{} =x",  # a read of the register after the count
    r"((\U || {}) \W (?>(a b)~1))?",
]
TEXTS = ["a " * 9, "a 1 b 2 c 3", "x 1 1 y é é 7", "é a 1 é"]


def patterns():
    for body, count, wrap in itertools.product(BODIES, COUNTS, WRAPS):
        yield wrap.format(f"({body}){count}")


def described(m):
    """A match as plain values: its span in the input's units, its byte span and its captures."""
    return (m.span(), m.byte_span(), m.text, dict(m.captures))


def encoded(value):
    if isinstance(value, list):
        return [v.encode() for v in value]
    return value.encode()


@pytest.mark.parametrize("pattern", list(patterns()))
def test_roads_agree_on_registers_bound_inside_counts(pattern):
    p = vesk.Pattern(pattern)
    members = vesk.PatternSet([p, '"qzxqzxqzx"'])
    for text in TEXTS:
        found = p.scan(text)
        # bytes: the same matches, byte for byte.
        as_bytes = p.scan(text.encode())
        assert [m.byte_span() for m in as_bytes] == [m.byte_span() for m in found]
        assert [m.captures for m in as_bytes] == [{k: encoded(v) for k, v in m.captures.items()} for m in found]
        # The first match alone, and the matches one at a time.
        first = p.find(text)
        assert (described(first) if first else None) == (described(found[0]) if found else None)
        assert [described(m) for m in p.captures_iter(text)] == [described(m) for m in found]
        # As a member of a set beside one that never matches.
        assert [(i, described(m)) for i, m in members.scan(text)] == [(0, described(m)) for m in found]
        # A stream pushed the whole text: the same spans.
        stream = vesk.StreamScanner(p)
        assert stream.push(text.encode()) + stream.finish() == [m.byte_span() for m in found]
        for m in found:
            for name, value in m.captures.items():
                start, end = m.capture_span(name)
                last = text[start:end]
                if isinstance(value, list):
                    # The last binding of the list is the register's own.
                    assert (value[-1] if value else "") == last, (text, m.span(), name)
                else:
                    assert value == last, (text, m.span(), name)


# Counts whose body binds at every pass, the passes that take nothing too, with one of its binds
# in the list form. Which registers keep lists is decided by where a bind stands, never by its
# form: the two spellings of one pattern answer alike, lists included, on str and on bytes.
LIST_FORM_BODIES = [
    r"([^\N]{0,3}):c |> $:a",
    r"(. |> \x) | (. \H*?:a)*:b",
    r"\N | (.??):c",
    r"((a b)~1* | .):a",
    r"(\S{0,2}):s | \N",
]
LIST_FORM_COUNTS = ["{100000}", "{4294967295}", "{1000}", "{65}", "{7}", "*"]
LIST_FORM_WRAPS = ["{}", r"{} \N", r"(\U || {}) \W", "({}):z"]
LIST_FORM_TEXTS = ["b ab 2 a a GET", "a 1 b 2 GET x ", "a b " * 11, "x a b x 1 2 ab a b a b"]


@pytest.mark.parametrize("body", LIST_FORM_BODIES)
def test_the_list_form_of_a_bind_in_a_count_answers_as_the_plain_form(body):
    listed = body.replace(":", "::", 1)
    for count, wrap in itertools.product(LIST_FORM_COUNTS, LIST_FORM_WRAPS):
        plain = vesk.Pattern(wrap.format(f"({body}){count}"))
        as_list = vesk.Pattern(wrap.format(f"({listed}){count}"))
        for text in LIST_FORM_TEXTS:
            for data in (text, text.encode()):
                assert [described(m) for m in as_list.scan(data)] == [described(m) for m in plain.scan(data)], (
                    wrap.format(f"({listed}){count}"), data)
