"""Patterns that open at the input's start or at a line's start answer every question (the match
test, the first match, every match, the iterators, splits, rewrites, counts) over `str` and
`bytes` as the plain road does: a stream scanner fed the same bytes in chunks, which keeps its own
lex of them and climbs the engines over it. Over one long line the one attempt at the first
token is all these patterns can make, and the calls take that road under the single pass's
labels; the C++ suite counts how little of the line they lex."""
import json

import pytest

import vesk

PATTERNS = [
    r"\A \W",
    r"\A \W:w \N?",
    r"\A \N \W",
    r"^ \W",
    r"^ \W:w (\N:n)?",
    r"^ \N \N",
    r"^ \W $",
    r"(^ \W | \A \N) \N",
]


def one_line_json(count):
    return json.dumps([{"id": i, "name": "user%d" % i, "ok": True} for i in range(count)])


# Lines of about 2 KB opening every way (a word, a number, blanks, an empty line, \r\n, a string),
# which `^` attempts a line start at a time; below, also around a string that an escaped line feed
# carries on to the next line, where the lines are lexed whole.
LONG_LINES = "".join(
    opening + one_line_json(60) + "\n"
    for opening in ["alpha ", "7 ", "  beta 5 ", "\r\n", "", '"quoted" 9 ', "\t12 13 ", "gamma\r\n"] * 8
)

# One long line (JSON, words, multi-byte words), one with a line feed and blanks after it, many
# lines with \r\n and empty lines, a string that runs over a line end, long lines, nothing.
TEXTS = [
    one_line_json(6000),
    LONG_LINES,
    LONG_LINES + 'x "carried \\\n on" 5\n' + LONG_LINES,
    "alpha beta 5 " * 20000,
    "émile café 5 日本 語 " * 8000,
    "naïve 7 x y\n  \n",
    "7 8\r\nbeta 5\r\n\r\ngamma 6\r\n" * 50,
    '"open\nstring" 5\nword 7\n' * 50,
    "\n\nalpha 5\n\nbeta\n",
    "",
]


def plain_spans(pattern, data):
    """The byte spans a stream scanner finds in the bytes, pushed in chunks."""
    stream = vesk.StreamScanner(pattern)
    found = []
    for at in range(0, len(data), 50000):
        found += stream.push(data[at:at + 50000])
    return found + stream.finish()


def pieces_between(data, spans, limit=None):
    out, at = [], 0
    for start, end in spans:
        if limit is not None and len(out) + 1 >= limit:
            break
        out.append(data[at:start])
        at = end
    return out + [data[at:]]


def answers(pattern, text):
    """Every question's answer, in bytes and byte offsets whatever the input's type."""
    as_bytes = (lambda t: t.encode()) if isinstance(text, str) else (lambda t: t)
    found, captured = pattern.find(text), pattern.captures(text)
    return {
        "is_match": pattern.is_match(text),
        "find": found.byte_span() if found else None,
        "captures": {k: captured.capture_byte_span(k) for k in captured.captures} if captured else None,
        "scan": [m.byte_span() for m in pattern.scan(text)],
        "scan registers": [{k: m.capture_byte_span(k) for k in m.captures} for m in pattern.scan(text)],
        "find_iter": [m.byte_span() for m in pattern.find_iter(text)],
        "captures_iter": [{k: m.capture_byte_span(k) for k in m.captures} for m in pattern.captures_iter(text)],
        "split": [as_bytes(p) for p in pattern.split(text)],
        "splitn": [[as_bytes(p) for p in pattern.splitn(text, n)] for n in (0, 1, 2, 3)],
        "rewrite": as_bytes(pattern.rewrite("<${0}>", text)),
        "rewrite_first": as_bytes(pattern.rewrite_first("<${0}>", text)),
        # Keys are rendered text, whatever the input's type.
        "count_by": [(k.encode(), n) for k, n in pattern.count_by("${0}", text)],
    }


def expected(pattern, data):
    spans = plain_spans(pattern, data)
    rewritten, at = b"", 0
    for start, end in spans:
        rewritten += data[at:start] + b"<" + data[start:end] + b">"
        at = end
    counts = {}
    for start, end in spans:
        counts[data[start:end]] = counts.get(data[start:end], 0) + 1
    first = data if not spans else data[:spans[0][0]] + b"<" + data[spans[0][0]:spans[0][1]] + b">" + data[spans[0][1]:]
    return {
        "is_match": bool(spans),
        "find": spans[0] if spans else None,
        "scan": spans,
        "find_iter": spans,
        "split": pieces_between(data, spans),
        "splitn": [[] if n == 0 else pieces_between(data, spans, n) for n in (0, 1, 2, 3)],
        "rewrite": rewritten + data[at:],
        "rewrite_first": first,
        "count_by": sorted(counts.items()),
    }


@pytest.mark.parametrize("source", PATTERNS)
def test_every_question_answers_as_the_plain_road_over_str_and_bytes(source):
    pattern = vesk.Pattern(source)
    for text in TEXTS:
        data = text.encode()
        want = expected(pattern, data)
        for given in (text, data):
            got = answers(pattern, given)
            for question, value in want.items():
                assert got[question] == value, (source, question, type(given).__name__, text[:30])
            # The registers, read by three roads (the scan's capture pass over its stopped lex, the
            # iterator's, the first match's), agree with one another and over both types.
            assert got["captures_iter"] == got["scan registers"], (source, text[:30])
            assert got["captures"] == (got["scan registers"][0] if got["scan"] else None), (source, text[:30])
            if isinstance(given, bytes):
                assert got["scan registers"] == answers(pattern, text)["scan registers"], (source, text[:30])


def test_one_long_line_takes_the_single_pass_for_its_one_attempt():
    text = "alpha " + one_line_json(6000)
    for source in [r"\A \W", r"^ \W", r"^ \W:w (\N:n)?"]:
        pattern = vesk.Pattern(source)
        for given in (text, text.encode()):
            found = pattern.scan(given)
            assert [m.span() for m in found] == [(0, 5)], source
            assert found[0].explain(given)["route"] == "the single-pass engine over a whole lex", source
