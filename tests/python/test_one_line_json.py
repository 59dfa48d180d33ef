"""Additions to a pattern over one long line of JSON records, where the plain pattern reads little
more than a search for its literals: a literal compared without case, a shape file, the pattern as
one member of a set. Each answers as its plain form does (or as the lex under the shapes does),
over texts where the literals are absent, and where they stand at the line's start, middle and
end in several cases, str and bytes."""
import json
import random

import pytest

import vesk

WORDS = ["alpha", "beta", "gamma", "user", "root"]


def records(count, seed):
    rng = random.Random(seed)
    out = []
    for _ in range(count):
        out.append(json.dumps({"time": round(rng.random(), 3), "took": rng.randint(1, 900),
                               "msg": f"request took {rng.randint(1, 900)} ms for {rng.choice(WORDS)}"}))
    return out


def one_line(planted):
    """About 40 KB on one line (past the windows' length), `planted` put in the first record, one
    in the middle and the last."""
    items = records(600, 11)
    if planted:
        items[0] = planted + " " + items[0]
        items[len(items) // 2] = items[len(items) // 2] + " " + planted
        items[-1] = items[-1] + " " + planted
    return "[" + ", ".join(items) + "]"


# Bits of text planting what the patterns read, in the cases a folded literal takes; "" plants
# nothing, so every literal is absent.
PLANTS = ["", "x=5", "ERROR disk", "Error 7", "error", "keep=3 KEEP 4", "Failed password x=1", "eRRoR=9 zz = 2"]


def texts():
    for plant in PLANTS:
        text = one_line(plant)
        yield text
        yield text.encode()


def spans(found):
    return [(m.span(), m.captures) for m in found]


def first_span(found):
    return found.span() if found else None


# (folded pattern, its plain form): the plain form writes the literal as the choice of the cases
# the texts hold, or, for a literal without letters, as itself.
FOLDED = [
    (r'\W (?orbit:case "=") \N', r'\W "=" \N'),
    (r'(?orbit:case "=") \N', r'"=" \N'),
    (r'(?orbit:case "error")', r'("error" | "ERROR" | "Error" | "eRRoR")'),
    (r'(?orbit:case "ERROR") "="', r'("error" | "ERROR" | "Error" | "eRRoR") "="'),
    (r'\W (?orbit:case "zz") "="', r'\W ("zz" | "ZZ") "="'),
    (r'(?orbit:case "Failed") \W', r'("Failed" | "failed" | "FAILED") \W'),
]


@pytest.mark.parametrize("folded, plain", FOLDED)
def test_a_literal_compared_without_case_answers_as_its_cases_written_out(folded, plain):
    p, q = vesk.Pattern(folded), vesk.Pattern(plain)
    for text in texts():
        want = q.scan(text)
        assert spans(p.scan(text)) == spans(want), (folded, text[:40])
        assert first_span(p.find(text)) == first_span(q.find(text))
        assert p.is_match(text) == bool(want)
