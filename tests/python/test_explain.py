"""Match.explain: the dictionary it returns, its texts for str and bytes inputs, the route read
by scanning again, explanations against another text, and explanations running at once."""
import threading

import pytest

import vesk

SIZES = "sizes 12 15 11 14 13 12 9000 15 13"


def test_dict_keys_types_and_readings_of_a_relative_magnitude():
    m = vesk.Pattern(r"\M{>+1}").find(SIZES)
    e = m.explain(SIZES)
    assert list(e) == ["tokens", "guards", "readings", "route"]
    assert e["tokens"] == [("number", "9000")]
    assert e["guards"] == []
    assert e["readings"] == [
        ("magnitude", "9000", "3.95"),
        ("baseline", "9000", "window: mean 1.28, spread 0.43, over 7"),
    ]
    assert e["route"] == "the set engine over a whole lex"


def test_route_is_the_rung_that_answered():
    log = "user alice 42 failed; user bob 7 ok\n"
    cases = [
        ('"failed"', "a route, not the engine"),
        # Windows lexed from each occurrence of the opening word.
        (r'"user" \W', "a route, not the engine"),
        (r"\W \N+", "the single-pass engine over a whole lex"),
        (r"@novel \W", "the set engine over a whole lex"),
    ]
    for pattern, route in cases:
        m = vesk.Pattern(pattern).find(log)
        assert m.explain(log)["route"] == route, pattern


def test_no_axis_gives_tokens_and_guards_but_no_readings():
    jwt = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.dozjgNryP4J3jVmNHl0w5N_XgL0n3I9PlFUP0THsR8U"
    text = "token " + jwt + " ok"
    e = vesk.Pattern(r"\W \{jwt}").find(text).explain(text)
    assert e["tokens"] == [("word", "token"), ("jwt", jwt)]
    assert e["guards"] == ["jwt: three base64url segments opening with the encoded JSON header"]
    assert e["readings"] == []


def test_bytes_input_gives_str_texts_everywhere():
    text = "naïve café naïve".encode()
    m = vesk.Pattern(r"@echoed \W").scan(text)[0]
    e = m.explain(input=text)
    assert e["tokens"] == [("word", "naïve")]
    assert e["readings"] == [("echo", "naïve", "count 2, occurrence 1 of 2 at the identity rung")]
    assert all(type(s) is str for pair in e["tokens"] for s in pair)
    assert all(type(s) is str for triple in e["readings"] for s in triple)
    assert type(e["route"]) is str
    # Invalid UTF-8 in a token reads with the replacement character.
    bad = b"x \xff\xfe y"
    e = vesk.Pattern(r"\W").scan(bad)[0].explain(bad)
    assert all(type(s) is str for pair in e["tokens"] for s in pair)


def test_another_text_explains_the_tokens_inside_the_span_there():
    m = vesk.Pattern(r"\N \N").find("abc 12 34 def")  # bytes 4..9
    e = m.explain("abcdefg 8 xy")  # "abcdefg" straddles byte 4; "8" lies inside
    assert e["tokens"] == [("number", "8")]
    assert m.explain("")["tokens"] == []


def test_argument_errors():
    m = vesk.Pattern(r"\N").find("a 1")
    with pytest.raises(TypeError, match="the input must be a str or bytes"):
        m.explain(1)
    with pytest.raises(TypeError):
        m.explain()
    with pytest.raises(TypeError):
        m.explain("a 1", "a 1")
    with pytest.raises(UnicodeEncodeError):
        m.explain("\ud800")
    assert m.explain.__doc__.startswith("Why this match matched, as a dict.")


def test_explanations_at_once_agree_with_one_at_a_time():
    log = "".join(f"GET /item/{i} {200 if i % 7 else 500} {i * 13 % 997}ms\n" for i in range(300))
    patterns = [r"@shape:rare \W+", r'"GET" \P', r"\M{>+1:regime}", r"@novel \N", r"@seam:byte \W"]
    jobs = []
    for p in patterns:
        ms = vesk.Pattern(p).scan(log)
        jobs += [(p, m) for m in ms[:3]]
    serial = [m.explain(log) for _, m in jobs]

    results = [None] * len(jobs)
    scans = []

    def explain(i):
        results[i] = jobs[i][1].explain(log)

    def scan():
        scans.append(len(vesk.Pattern(r"\N").scan(log)))

    threads = [threading.Thread(target=explain, args=(i,)) for i in range(len(jobs))]
    threads += [threading.Thread(target=scan) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for (p, _), got, want in zip(jobs, results, serial):
        # A scan on another thread may record its own rung meanwhile; the rest never changes.
        assert (got["tokens"], got["guards"], got["readings"]) == (want["tokens"], want["guards"], want["readings"]), p
    assert len(set(scans)) == 1
