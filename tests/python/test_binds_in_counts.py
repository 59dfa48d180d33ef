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
