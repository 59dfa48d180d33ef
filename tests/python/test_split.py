"""Pattern.split and Pattern.splitn: the pieces between matches, against the matches `scan`
finds. Pieces joined back with the matches between them give the input again, and a limited
split agrees with the unlimited one up to its limit, whichever way it found its separators."""
import inspect
import random

import pytest
import vesk
from child_runs import json_of_child


def rejoined(pattern, text, pieces):
    """The pieces with the matches' texts between them, as the input was."""
    matches = pattern.scan(text)
    used = matches[: len(pieces) - 1]
    out = pieces[0]
    for m, piece in zip(used, pieces[1:]):
        out += m.text + piece
    return out


@pytest.mark.parametrize("source,text,want", [
    ('"x"', "a x b x c", ["a ", " b ", " c"]),
    ('"x"', "x a x", ["", " a ", ""]),          # matches at both ends
    ('"x"', "x x", ["", " ", ""]),              # adjacent matches leave an empty piece
    ('"x"', "no match here", ["no match here"]),
    ('"x"', "", [""]),
    ('"x"?', "a x b", ["a ", " b"]),           # an empty match never splits
    ("\\N", "caf\u00e9 1 \u00e9t\u00e9 2 na\u00efve", ["caf\u00e9 ", " \u00e9t\u00e9 ", " na\u00efve"]),
])
def test_split_pieces(source, text, want):
    p = vesk.Pattern(source)
    assert p.split(text) == want
    assert p.split(text.encode()) == [w.encode() for w in want]
    assert p.splitn(text, len(want) + 5) == want


def test_splitn_limits():
    p = vesk.Pattern('"x"')
    text = "a x b x c x d"
    assert p.splitn(text, 0) == []
    assert p.splitn(text, 1) == [text]
    assert p.splitn(text, 2) == ["a ", " b x c x d"]
    assert p.splitn(text, 3) == ["a ", " b ", " c x d"]
    assert p.splitn("nothing", 3) == ["nothing"]
    assert p.splitn("", 0) == []
    with pytest.raises(TypeError, match="the input must be a str or bytes"):
        p.split(3)
    with pytest.raises(TypeError, match="the input must be a str or bytes"):
        p.splitn(None, 2)
    for bad in (-1, None, "2", 2 ** 64):
        with pytest.raises((TypeError, OverflowError), match="limit"):
            p.splitn(text, bad)


def test_split_signatures():
    assert str(inspect.signature(vesk.Pattern.split)) == "(self, /, input)"
    assert str(inspect.signature(vesk.Pattern.splitn)) == "(self, /, input, limit)"
    assert vesk.Pattern.split.__doc__ == "The pieces of `input` between its matches."
    assert vesk.Pattern.splitn.__doc__ == "At most `limit` pieces, the last being the unsplit remainder."


def test_limited_splits_agree_with_the_whole_scan_on_large_inputs():
    # Past 64 KiB a limited split reads ever longer prefixes; its separators must be the whole
    # scan's, including where strings run over a line or lines are indented near the cuts.
    rng = random.Random(3)
    words = ["INFO", "x", "12", "key=value", "\"a\nb\"", "don't", "'q'", "  ", "\n", "\n  ", "\t", "="]
    text = " ".join(rng.choice(words) for _ in range(60000))
    for source in ('"x" \\N', "\\N \"=\"", '"x"', "\\N+ \"x\""):
        p = vesk.Pattern(source)
        whole = p.split(text)
        assert rejoined(p, text, whole) == text
        for limit in (1, 2, 50, 2000, 5000, len(whole), len(whole) + 1):
            got = p.splitn(text, limit)
            assert len(got) == min(limit, len(whole))
            assert got[:-1] == whole[: len(got) - 1], (source, limit)
            assert rejoined(p, text, got) == text


SEAM_CHILD = """
import json, sys
sys.path.insert(0, sys.argv[1])
import _vesk_probe as probe
import vesk
from child_runs import json_of_child
from test_split import SEAM_PATTERNS, seam_text
text = seam_text()
data = text.encode()
out = []
for source in SEAM_PATTERNS:
    p = vesk.Pattern(source)
    plain = [(s, e) for s, e, _ in probe.plain(source, data)]
    want, at = [], 0
    for s, e in plain:
        want.append(data[at:s])
        at = e
    want.append(data[at:])
    out.append([source, p.split(data) == want, p.split(text) == [w.decode() for w in want],
                p.splitn(data, len(want) + 1) == want, len(want)])
print(json.dumps(out))
"""

# One pattern for each road a split of a long input takes: slabs of the whole lex, a stream for
# repeats with no bound, a library shape's stream, a route, literal windows, registers bound.
SEAM_PATTERNS = [r"\W \N{>500}", r"\N+", r"\{iban}", r"\N", r'"id" \W{1,3} "ok"', r"\W:key \N{>500}:value"]


def seam_text():
    """Lines with many short pieces, multi-byte characters beside matches, and matches at both ends."""
    rows = []
    for i in range(900):
        rows.append(f"caf\u00e9 {600 + i} \u00e9t\u00e9 {i} {i + 1}\nid x ok DE89370400440532013000 {i}\u20ac")
    return "700 " + "\n".join(rows) + " 42"


def test_every_piece_lies_between_the_plain_roads_matches_across_seams():
    # A split with no limit makes its pieces straight from the separators, by byte offsets into a
    # str with multi-byte characters; small slabs and stream pieces put seams inside matches.
    got = json_of_child(SEAM_CHILD, VESK_WHOLE_INPUT_SLAB=4096, VESK_WHOLE_INPUT_PIECE=512)
    for source, as_bytes, as_str, limited, count in got:
        assert (as_bytes, as_str, limited) == (True, True, True), source
        assert count > 1, source
