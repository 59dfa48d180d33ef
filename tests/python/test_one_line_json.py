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


# Shape files: one the text never holds, one it holds in some texts, and one that swallows a
# literal the patterns read.
SHAPE_FILES = {
    "never": "shape code = `[A-Z]{3}-[0-9]{2}-QZX`\n",
    "codes": "shape code = `[A-Z]{3}-[0-9]{2}`\n",
    "swallows": "shape code = `error[0-9]{1,3}`\n",
}
SHAPED_PLANTS = PLANTS + ["ABC-12 error", "error7 x", "ABC-12 x=1"]
SHAPED_SOURCES = [r'"error"', r'\W "=" \N', r'"keep" \N', r'"Failed" "password"', r"\{uuid}",
                  r'(?orbit:case "error") \W:w', r'"took" \N:n']


@pytest.mark.parametrize("name", sorted(SHAPE_FILES))
def test_a_shape_file_over_one_line_answers_as_the_lex_under_its_shapes(tmp_path, name):
    path = tmp_path / f"{name}.vesk"
    path.write_text(SHAPE_FILES[name])
    for source in SHAPED_SOURCES:
        p = vesk.Pattern(source, lib=str(path))
        # Naming a shape in a branch that never matches keeps the whole lex under the shapes.
        whole = vesk.Pattern(f'({source}) | \\{{code}} "qqq_never"', lib=str(path))
        for plant in SHAPED_PLANTS:
            text = one_line(plant)
            for given in (text, text.encode()):
                want = whole.scan(given)
                assert spans(p.scan(given)) == spans(want), (name, source, plant)
                assert first_span(p.find(given)) == first_span(want[0] if want else None)
                assert p.is_match(given) == bool(want)
                assert p.split(given) == whole.split(given)


# Members whose literals the texts never hold, enough of them that the set searches its literals
# together; some compared without case, some one or two bytes long.
ABSENT = [f'"zqx{i}" "vw{i}"' for i in range(40)] + ['(?orbit:case "qqz") \\N', r'"~^" \W', r'"`" \N']
MEMBERS = [r'"error"', r'\W "=" \N', r'(?orbit:case "keep") \N', r'"Failed" "password"', r"\{uuid}",
           r'"took" \N:n', r'"ms" "for" \W']


@pytest.mark.parametrize("count", [8, 50])
def test_a_member_of_a_set_answers_as_the_member_alone(count):
    for member in MEMBERS:
        patterns = [member] + ABSENT[:count - 1]
        s = vesk.PatternSet(patterns)
        alone = vesk.Pattern(member)
        for text in texts():
            want = alone.scan(text)
            assert [(i, m.span(), m.captures) for i, m in s.scan(text)] == [(0, m.span(), m.captures) for m in want]
            assert s.matches(text) == ([0] if want else [])
            assert s.is_match(text) is bool(want)
