"""The windows an opening literal opens, for patterns with optional groups, bounded gaps and
choices after the literal, against the plain road: the same pattern with its opening literal
written as a choice of itself, which no window takes, so the whole input is lexed and the single
pass answers. Every scan (spans and registers), first match and match test must agree, over real
logs and over text that puts the opening word beside strings, blobs and glued digits, as str and
as bytes, whole and one line at a time."""
import os
import pathlib
import random
import subprocess
import sys

import pytest
import vesk

import log_samples

HERE = pathlib.Path(__file__).resolve().parent


def samples():
    return log_samples.loghub()


# (the pattern, its opening literal): the twin writes the literal as ("lit" | "lit").
CASES = [
    (r'"Failed" ("password")? "for"', '"Failed"'),
    (r'"Failed" .{1,2} "for"', '"Failed"'),
    (r'"Failed" .{0,3}? \W', '"Failed"'),
    (r'"port" \N ("ssh2" | "ssh1"):v', '"port"'),
    (r'("port":p) (\N:n)? (. .?):g', '"port"'),
    (r'"zebra" ((\N:a) "=")? (\N:b)', '"zebra"'),
    (r'"zebra" ("ms" | "x" \N | \Q):u \N?', '"zebra"'),
    (r'"took" \N ("ms" | "s"):u', '"took"'),
]


def twin(source, literal):
    return source.replace(literal, f"({literal} | {literal})", 1)


def real_logs():
    texts = [(HERE / "data" / "loghub_excerpt.log").read_text(encoding="utf-8", errors="replace")]
    found = samples()
    for name in ("OpenSSH", "Linux", "Zookeeper"):
        path = found / name / f"{name}_2k.log" if found else None
        if path and path.exists():
            texts.append(path.read_text(encoding="utf-8", errors="replace"))
    return texts


def adversarial(seed, length=6000):
    rng = random.Random(seed)
    pieces = ["Failed password for root", "Failed for", "Failed x y for", "Failed for for for", "port 22 ssh2",
              "port ssh2", "port 7 ssh1 x", "zebra 1 = 2", "zebra x 3", "zebra ms", "zebra \"q 1\" 4",
              "9zebra 5", "zebra_ 5", "\"Failed for\"", "'port 1 ssh2'", "took 12 ms", "took 3 s", "took 5s",
              "dGVzdGluZzEyMzQ1Njc4OXplYnJhMTIzNDU2Nzg5MDEyMzQ1Njc4OQ== Failed for", "caf\u00e9 port 9 ssh2",
              "\"a\nFailed b\nfor\"", "=", "12ms", "Failed"]
    seps = [" ", " ", "\n", "\t", "\r\n", "  ", ""]
    out = []
    size = 0
    while size < length:
        piece = rng.choice(pieces) + rng.choice(seps)
        out.append(piece)
        size += len(piece)
    return "".join(out)


def described(matches):
    return [(m.start, m.end, m.text, sorted(m.captures.items())) for m in matches]


def assert_same_road(source, literal, text):
    p, q = vesk.Pattern(source), vesk.Pattern(twin(source, literal))
    for t in (text, text.encode("utf-8")):
        want = described(q.scan(t))
        assert described(p.scan(t)) == want, source
        first = p.find(t)
        assert (described([first]) if first else []) == want[:1], source
        assert p.is_match(t) == bool(want), source


def test_windows_over_real_logs_are_the_plain_road():
    for text in real_logs():
        for source, literal in CASES:
            assert_same_road(source, literal, text)


def test_windows_over_adversarial_text_are_the_plain_road():
    for seed in range(12):
        text = adversarial(seed)
        for source, literal in CASES:
            assert_same_road(source, literal, text)


def test_one_line_at_a_time_is_the_plain_road():
    lines = real_logs()[0].splitlines()[:400] + adversarial(99, 3000).splitlines()
    for source, literal in CASES:
        p, q = vesk.Pattern(source), vesk.Pattern(twin(source, literal))
        for line in lines:
            for t in (line, line.encode("utf-8")):
                want = q.find(t)
                got = p.find(t)
                assert (described([got]) if got else None) == (described([want]) if want else None), (source, line)
                assert p.is_match(t) == (want is not None), (source, line)


def test_the_rung_declines_the_pattern_and_the_single_pass_answers_under_its_label():
    # The windows of a sequence that is not flat serve inside the single pass's rung, which the
    # C++ suite shows lexing only around the literal; the route lines name the rungs alone.
    code = ("import vesk, sys\n"
            "text = 'x Failed password for root\\n' * 2000\n"
            "vesk.Pattern(sys.argv[1]).scan(text)\n")
    source, literal = CASES[0]
    for s in (source, twin(source, literal)):
        run = subprocess.run([sys.executable, "-c", code, s], capture_output=True, text=True, check=True,
                             env={**os.environ, "VESK_TRACE": "1"})
        assert "windows around the opening literal" not in run.stderr, s
        assert "-> no: not a flat sequence of plain atoms" in run.stderr, s
        assert "vesk route: scan over 54000 bytes -> the single-pass engine over a whole lex" in run.stderr, s

def test_a_folded_literal_with_a_k_takes_the_tokens_spelled_with_the_kelvin_sign():
    """A literal compared without case that holds a 'k' is searched for with ASCII letters folded,
    which finds every token it matches where the text holds no Kelvin sign (the one character past
    ASCII that lowercases to 'k'); where the text holds one, the windows step aside. Either way the
    answers are the plain road's."""
    for source, literal in [(r'(?orbit:case "keep") \N', '(?orbit:case "keep")'),
                            (r'(?orbit:case "Kernel") \W? \N', '(?orbit:case "Kernel")')]:
        plain = "keep 1 x KEEP 2 kernel 7 y Kernel up 9 kEEP\n"
        kelvin = plain + "\u212aeep 3 \u212aERNEL 4\n"
        for text in (plain, kelvin, kelvin * 50 + adversarial(7, 2000), adversarial(8, 2000)):
            assert_same_road(source, literal, text)
    texts = [m.text for m in vesk.Pattern(r'(?orbit:case "keep") \N').scan("keep 1 \u212aeep 3 KEEP 2")]
    assert texts == ["keep 1", "\u212aeep 3", "KEEP 2"]


# A count of more than a thousand tokens after the literal: the windows try the first occurrence
# alone and, where fewer tokens follow it than a match takes, answer none for every occurrence.
# The tokens from the first occurrence on (the words and the closing "zebra w") one short of,
# exactly and one past what a match takes, with the first occurrence opening the input, glued to a bracket, and after a shorter line.
LONG_COUNTS = [
    (r'"zebra" \W{1030}', '"zebra"'),
    (r'("zebra"):z \W{1029} \W:z?', '"zebra"'),
]


@pytest.mark.parametrize("source, literal", LONG_COUNTS)
@pytest.mark.parametrize("lead", ["", "[", "x zebra\n", "zebra zebra "])
@pytest.mark.parametrize("words", [1027, 1028, 1029])
def test_a_long_count_after_the_literal_is_the_plain_road(source, literal, lead, words):
    text = lead + "zebra" + " w" * words + " zebra w\n"
    assert_same_road(source, literal, text)
    # A set over an input past the windows' threshold takes its member's windows too.
    twin_set = vesk.PatternSet([vesk.Pattern(twin(source, literal)), '"qzxqzxqzx"'])
    members = vesk.PatternSet([vesk.Pattern(source), '"qzxqzxqzx"'])
    for t in (text, text * 2):
        want = [(i, m.start, m.end, sorted(m.captures.items())) for i, m in twin_set.scan(t)]
        assert [(i, m.start, m.end, sorted(m.captures.items())) for i, m in members.scan(t)] == want, source
