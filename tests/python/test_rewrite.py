"""Pattern.rewrite, rewrite_n and rewrite_first: templates and callables, windows, limits, the
input's type, and the errors of each road."""
import pytest

import vesk

PAIR = r'\W:k "=" \N:v'
LINES = "a=1 x\nb=22 y\nc=3 z\nd=4\ne=5\n"


def splice_by_hand(text, matches, render):
    """The plain road: each match's replacement put in its place over the whole text."""
    out, at = [], 0
    for m in matches:
        out.append(text[at:m.start])
        out.append(render(m))
        at = m.end
    out.append(text[at:])
    return "".join(out)


@pytest.mark.parametrize("repl, expected", [
    ("${v}=${k:upper}", "1=A x\n22=B y\n3=C z\n4=D\n5=E\n"),
    ("", " x\n y\n z\n\n\n"),
    ("<${0}>", "<a=1> x\n<b=22> y\n<c=3> z\n<d=4>\n<e=5>\n"),
    (lambda m: m["k"] * int(m["v"]), "a x\nbbbbbbbbbbbbbbbbbbbbbb y\nccc z\ndddd\neeeee\n"),
])
def test_every_match_by_template_or_callable(repl, expected):
    p = vesk.Pattern(PAIR)
    assert p.rewrite(repl, LINES) == expected
    if isinstance(repl, str):
        assert p.rewrite(repl, LINES.encode()) == expected.encode()


def test_limits_agree_with_rewrite():
    p = vesk.Pattern(PAIR)
    for repl in ("#", "${v}", lambda m: m.text.upper()):
        full = p.rewrite(repl, LINES)
        assert p.rewrite_n(repl, LINES, 0) == LINES
        assert p.rewrite_n(repl, LINES, 5) == p.rewrite_n(repl, LINES, 99) == full
        assert p.rewrite_first(repl, LINES) == p.rewrite_n(repl, LINES, 1)
        first_two = "\n".join(full.split("\n")[:2] + LINES.split("\n")[2:])
        assert p.rewrite_n(repl, LINES, 2) == first_two


def test_a_callable_is_not_called_without_a_match_or_with_n_zero():
    p = vesk.Pattern(PAIR)
    calls = []
    assert p.rewrite(calls.append, "nothing here") == "nothing here"
    assert p.rewrite_n(calls.append, LINES, 0) == LINES
    assert calls == []


def test_only_the_window_comes_back_rewritten():
    p = vesk.Pattern(PAIR)
    assert p.rewrite("#", LINES, head=2) == "# x\n# y\n"
    assert p.rewrite_n("#", LINES, 1, tail=2) == "#\ne=5\n"
    assert p.rewrite_first("${v}", LINES, lines="2..3") == "22 y\nc=3 z\n"
    assert p.rewrite("#", "no match\nat all\n", head=1) == "no match\n"


def test_a_callable_sees_whole_input_offsets_under_a_window():
    text = "é=1\nça=22\nb=3\n"
    seen = []

    def repl(m):
        seen.append((m.start, m.end, m.byte_start, m.byte_end))
        return m.text[::-1]

    assert vesk.Pattern(PAIR).rewrite(repl, text, lines="2..3") == "22=aç\n3=b\n"
    assert seen == [(4, 9, 5, 11), (10, 13, 12, 15)]
    assert [(m.start, m.end) for m in vesk.Pattern(PAIR).scan(text)][1:] == [s[:2] for s in seen]


def test_a_callable_is_handed_registers_and_lists_in_order():
    p = vesk.Pattern(r'"tags" ":" (\W:r)+')
    text = "tags: a b; tags: c;"
    assert p.rewrite(lambda m: "|".join(m.captures["r"]), text) == "a|b; c;"
    assert p.rewrite_first(lambda m: "|".join(m.captures["r"]), text) == "a|b; tags: c;"


def test_many_matches_by_template_equal_the_plain_road():
    # Over the parallel threshold: every road and the callable agree with a splice by hand.
    p = vesk.Pattern(PAIR)
    text = "".join(f"k{i % 9}={i} w{i}\n" for i in range(3000))
    matches = p.scan(text)
    assert len(matches) == 3000
    assert p.rewrite("${v}:${k}", text) == splice_by_hand(text, matches, lambda m: f"{m['v']}:{m['k']}")
    assert p.rewrite("${0:upper}", text) == p.rewrite(lambda m: m.text.upper(), text)
    assert p.rewrite_n("${v}", text, 2000) == splice_by_hand(text, matches[:2000], lambda m: m["v"])


def test_declared_shapes_rewrite_as_the_plain_pattern(tmp_path):
    lib = tmp_path / "codes.vesk"
    lib.write_text("shape code = `[A-Z]{3}-[0-9]{2}`\n")
    text = "ABC-12 x DEF-34 y GHI-56\n"
    shaped = vesk.Pattern(r"\{code}:c", lib=str(lib))
    assert shaped.rewrite("<${c}>", text) == "<ABC-12> x <DEF-34> y <GHI-56>\n"
    assert shaped.rewrite_n("<${c}>", text, 2) == "<ABC-12> x <DEF-34> y GHI-56\n"
    assert shaped.rewrite_first(lambda m: m["c"].lower(), text) == "abc-12 x DEF-34 y GHI-56\n"


def test_errors():
    p = vesk.Pattern(PAIR)
    cases = [
        (lambda: p.rewrite(b"x", "a=1"), TypeError, "the replacement is a template str or a callable taking a Match"),
        (lambda: p.rewrite(3, "a=1"), TypeError, "the replacement is a template str or a callable taking a Match"),
        (lambda: p.rewrite("x", 3), TypeError, "the input must be a str or bytes"),
        (lambda: p.rewrite(lambda m: None, "a=1"), TypeError, "the replacement for a str input must be a str"),
        (lambda: p.rewrite(lambda m: "s", b"a=1"), TypeError, "the replacement for a bytes input must be bytes"),
        # A template is read before any scan, so a bad one fails on an input without matches too.
        (lambda: p.rewrite("${nope}", "no match"), ValueError, "template error at byte 0: "),
        (lambda: p.rewrite("x", "a=1", head=1, tail=1), ValueError, "head=, tail= and lines= each name"),
    ]
    for call, exc, message in cases:
        with pytest.raises(exc) as e:
            call()
        assert str(e.value).startswith(message)
    with pytest.raises(OverflowError):
        p.rewrite_n("x", "a=1", -1)
    with pytest.raises(TypeError):
        p.rewrite_n("x", "a=1")


def test_an_exception_in_the_callable_propagates_and_nothing_is_kept():
    seen = []

    def third_fails(m):
        seen.append(m.text)
        if len(seen) == 3:
            raise KeyError("third")
        return "#"

    with pytest.raises(KeyError):
        vesk.Pattern(PAIR).rewrite(third_fails, LINES)
    assert seen == ["a=1", "b=22", "c=3"]


def test_a_str_template_serves_bytes_and_the_result_is_a_new_object():
    p = vesk.Pattern(PAIR)
    assert p.rewrite("é${v}", b"a=1 b=2") == "é1 é2".encode()
    text = "nothing"
    out = p.rewrite("x", text)
    assert out == text and type(out) is str
