"""A pattern that opens with a typed comparison (on a kind, or on a class of kinds as a quantity
word's) skips the tokens of other kinds by their kind code alone and tests the comparison only
where an attempt starts. The plain road is the same pattern with a never-present literal as a
second way to open (`(A | "zqxjv")`), which makes the skip test every opening atom on every token:
both must give the same matches, as `str` and as `bytes`, over the plain lex and under the
library's shapes."""
import pytest

import vesk

PATTERNS = [
    r"\{qty}{>1 s}",
    r"\{qty}{>=5 ms}",
    r"\{qty}{<1 s}",
    r"\{quantity}{>1 s} \W",
    r"\N{>5}",
    r"\N{>5} \W",
    r"\V{>=2.0}",
    r"\T{>=2026-01-01T00:00:00Z}",
    r"\I{in:10.0.0.0/8}",
    r"\N{400..599} \N",
    r"\{qty}{>1 s}:x",
]

TEXTS = [
    "took 5 ms then 2 s, size 3 KB and 700 bytes at 10.0.0.7 v2.1 2026-12-16T23:00:00Z 404 12\n" * 50,
    "1.5 s\n0 ms\n3 h\nwait 3 s then go\n",
    "no quantity here, only words",
    '{"took": "1500 ms", "size": "1 KB", "n": 7, "addr": "10.1.1.1", "ver": "3.0.1"}',
    "",
    "9 s",
]


def plain_form(source):
    """The pattern with a literal no text holds as a second opening."""
    return f'({source} | "zqxjv")'


@pytest.mark.parametrize("source", PATTERNS)
def test_a_typed_opening_skips_as_every_atom_would(source):
    skipped, plain = vesk.Pattern(source), vesk.Pattern(plain_form(source))
    for text in TEXTS + [open("examples/data/sample.log", encoding="utf-8").read()]:
        for data in (text, text.encode()):
            expected = [m.span() for m in plain.scan(data)]
            assert [m.span() for m in skipped.scan(data)] == expected, (source, data[:40])
            found = skipped.find(data)
            assert (found.span() if found else None) == (expected[0] if expected else None), source
            assert skipped.is_match(data) == bool(expected)


def test_the_comparison_still_holds_on_the_tokens_of_its_kind():
    text = "a 500 ms b 2 s c 3 s d 90 ms"
    assert [m.text for m in vesk.Pattern(r"\{qty}{>1 s}").scan(text)] == ["2 s", "3 s"]
    assert [m.text for m in vesk.Pattern(r"\N{>5}").scan("1 7 3 9")] == ["7", "9"]
