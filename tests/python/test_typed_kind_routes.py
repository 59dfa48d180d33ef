"""A fixed sequence of kinds whose tokens carry typed comparisons (`\\T{>=...}`, `\\W \\N{>0}`), or
that closes with `$`, is answered from the kinds of the call's lex, each comparison asked only of
a token whose kind lines up and `$` of the token after the match. Its spans must be those of the
single pass over the whole lex: the same pattern as one branch of an alternation whose other
branch never matches, which no kind route takes. Real logs and edge fixtures (line ends `\\n` and
`\\r\\n`, blanks before them, no final line feed, a candidate at the input's start and end, tokens
of the kind that fail the comparison, text that is not UTF-8), str and bytes."""
import json

import pytest

import vesk
from log_samples import loghub

# (pattern, a text holding tokens of its kinds that pass and tokens that fail the comparison)
PATTERNS = [
    r"\N{>=0}",
    r"\N{>500}",
    r"\T{>=2016-01-01T00:00:00Z}",
    r"\T{<2005-06-01}",
    r"\W \N{>=100}",
    r"\N{>1} \W",
    r'\W \N{500..599}',
    r"\I{in:10.0.0.0/8}",
    r"\V{>=2.0}",
    r"\W \W \N{<10}",
    r"\N{>=0} \N{<5}",
    r"\{qty}{>1 s}",
    # A closing `$` reads the token after the match, which must end its line.
    r"\N $",
    r"\W \N $",
    r"\I $",
    r"\T $",
    r"\W \N{>=100} $",
    r"\N{>1} \W $",
]

FIXTURES = [
    "",
    "7",
    "600",
    "code 503\r\nuser 42\r\n",
    "alpha 1000\nbeta 99\ngamma 700",
    "2017-03-04T05:06:07Z start 2004-01-01 mid 2001-02-03T04:05:06Z\n",
    "from 10.1.2.3 to 192.168.0.1 via 10.255.255.254\n",
    "v 1.2.3 then 2.0.1 then 10.4\n",
    "took 3 s and 500 ms then 2 min\n",
    "1 2 3 4 5 6 7 8 9 10 11 12\n",
    "x 550 y 9999 z 501\r\n",
    "naïve 600 日本 7 😀 700\n",
    b"bad \xff\xfe 900 word 120\n",
    b"\xffword 1000",
    "a 1 b\nc 2 d \t\r\n e 3\n4 f\n5 g \x0c\n",
    "alpha 7\n\nbeta 8 end\n  gamma 9 x  \r\n",
    "w 9 last",
    "w 9 last\n",
    "w 9 last \r\n\n",
    "1 2\n3\n",
]


def twin(source):
    """The same matches by a road no kind route takes: an alternation with a branch never found."""
    return f'({source} | "qqzzqqzz")'


def log_texts():
    folder = loghub()
    if folder is None:
        return []
    out = []
    for system in ("Apache", "OpenSSH", "HDFS", "Linux", "Zookeeper"):
        path = folder / system / f"{system}_2k.log"
        if path.exists():
            out.append(path.read_bytes())
    return out


def one_line_json():
    return json.dumps([{"ts": f"2026-12-10T06:{i % 60:02d}:46Z", "took": f"{i % 9} s", "size": 90 * i,
                        "from": f"10.0.{i % 7}.{i}", "v": f"{i % 4}.{i % 3}"} for i in range(400)])


def inputs():
    out = []
    for text in FIXTURES + log_texts() + [one_line_json()]:
        data = text if isinstance(text, bytes) else text.encode()
        out.append(data)
        try:
            out.append(data.decode())
        except UnicodeDecodeError:
            pass
    return out


@pytest.mark.parametrize("source", PATTERNS)
def test_typed_sequences_answer_as_the_single_pass(source):
    route, plain = vesk.Pattern(source), vesk.Pattern(twin(source))
    found_any = 0
    for data in inputs():
        expected = [m.span() for m in plain.scan(data)]
        assert [m.span() for m in route.scan(data)] == expected, (source, data[:60])
        found_any += len(expected)
    assert found_any > 0, source


def test_the_comparison_rejects_tokens_of_its_kind():
    # The cases are only worth their salt where some tokens of the kind fail: each pattern finds
    # fewer matches than its kinds alone over the same inputs.
    for source, bare in [(r"\N{>500}", r"\N"), (r"\T{<2005-06-01}", r"\T"), (r"\I{in:10.0.0.0/8}", r"\I"),
                         (r"\W \N{>=100}", r"\W \N")]:
        tested = sum(len(vesk.Pattern(source).scan(d)) for d in inputs())
        kinds = sum(len(vesk.Pattern(bare).scan(d)) for d in inputs())
        assert 0 < tested < kinds, source


# `$` reads the token after the match: "y" and "x" each end their line.
@pytest.mark.parametrize("source, texts", [(r"\W \N{>=100}", ["alpha 1000"] * 10),
                                           (r"\W \N $", ["alpha 1000", "beta 99"] * 10)])
def test_the_route_answers_them(source, texts):
    text = "alpha 1000 y\nbeta 99 x\n" * 10
    found = vesk.Pattern(source).scan(text)
    assert [m.text for m in found] == texts
    assert found[0].explain(text)["route"] == "a route, not the engine"
    assert vesk.Pattern(twin(source)).scan(text)[0].explain(text)["route"] != "a route, not the engine"
