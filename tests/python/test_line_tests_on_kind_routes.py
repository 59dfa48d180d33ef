"""A run of kinds with line tests (`^`, `$`, and the looks `~($)`, `!~($)`, `!~(^)` before any of
its tokens or after its last), with or without typed comparisons, is answered by the kind route
with the tests checked on each candidate's tokens; a pattern that opens with `^` first tries its
few attempts, one per long line. The plain road is the same pattern with each kind written as a
count of one (`\\W{1}`), which no kind route takes: the engines run it over the whole lex. Both
must give the same matches over edge inputs, as `str` and as `bytes`."""
import json
import re

import pytest

import vesk

PATTERNS = [
    r"^ \W \N",
    r"^ \T",
    r"^ \N \N",
    r"^ \W \N{>=5}",
    r"\W \N $",
    r"\W $ \N",
    r"$ \W",
    r"!~($) \W \N",
    r"!~($) \W !~($) \N",
    r"\W !~($) \N",
    r"~($) \W \N",
    r"\W \N ~($)",
    r"\W \N !~($)",
    r"!~(^) \W \N",
    r"!~($) \W \N{>5} $",
    r"^ !~($) \W \N",
    r"^ $ \W",
    r"^ ~($) !~($) \W",
]


def plain_form(source):
    """The pattern with each kind atom (and its comparison) a count of one, off every kind route."""
    return re.sub(r"(\\[A-Z](\{[^}]*\})?)(?= |$)", r"\1{1}", source)


def long_json_line(count):
    return json.dumps([{"user": "u%d" % i, "took": i, "at": "2026-12-16T23:00:%02dZ" % (i % 60)} for i in range(count)])


TEXTS = [
    "alpha 5\nbeta 6\n",
    "alpha 5\nbeta 6",  # no final line feed: the last match has no token after it
    "alpha 5\r\nbeta 6\r\ngamma\r\n7 8\r\n",
    "\n\nalpha 5\n\n\nbeta 6 x\n\n",
    "alpha 5",  # one match that is the whole input
    "5 alpha\n",
    "  alpha 5  \n\tbeta 6\t\n",
    "2026-12-16T23:00:00Z up 4\nx 2026-12-16T23:00:01Z 9\n",
    "word 7 more 8 end\nnext 9\nlast",
    "émile 5\n日本 6 語 7\n",
    long_json_line(3000),  # one long line: `^` has one attempt
    "\n".join("host%d %d " % (i, i) + "k=1 " * 200 for i in range(40)),  # long lines
    "",
    "\n",
]


@pytest.mark.parametrize("source", PATTERNS)
def test_line_tests_on_a_kind_run_answer_as_the_engines(source):
    routed, plain = vesk.Pattern(source), vesk.Pattern(plain_form(source))
    assert plain_form(source) != source
    for text in TEXTS:
        for data in (text, text.encode()):
            expected = [m.span() for m in plain.scan(data)]
            assert [m.span() for m in routed.scan(data)] == expected, (source, data[:40])
            found = routed.find(data)
            assert (found.span() if found else None) == (expected[0] if expected else None), source


def test_the_plain_form_keeps_every_comparison():
    assert plain_form(r"!~($) \W \N{>5} $") == r"!~($) \W{1} \N{>5}{1} $"
    assert [m.text for m in vesk.Pattern(plain_form(r"^ \W \N{>=5}")).scan("a 4\nb 5\n")] == ["b 5"]


def test_the_route_and_the_engines_agree_over_a_log():
    log = open("examples/data/sample.log", encoding="utf-8").read() * 40
    for source in PATTERNS:
        expected = [m.span() for m in vesk.Pattern(plain_form(source)).scan(log)]
        assert [m.span() for m in vesk.Pattern(source).scan(log)] == expected, source


@pytest.mark.parametrize("source", PATTERNS)
def test_a_stream_and_a_set_answer_as_the_engines(source):
    # The stream's kept lex and the set's shared one reach the same route with the same tests.
    plain = vesk.Pattern(plain_form(source))
    for text in TEXTS[:10]:
        data = text.encode()
        expected = [m.span() for m in plain.scan(data)]
        for chunk in (7, 4096):
            stream = vesk.StreamScanner(vesk.Pattern(source))
            pushed = [span for at in range(0, len(data), chunk) for span in stream.push(data[at:at + chunk])]
            assert pushed + stream.finish() == expected, (source, chunk, text[:30])
        members = vesk.PatternSet([source, '"zqxjv"'])
        assert [m.span() for _, m in members.scan(data)] == expected, (source, text[:30])
