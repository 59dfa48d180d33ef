"""Match and Matches: offsets, texts and register dicts in the input's type, register spans,
typed values, repr and the iterator."""
import datetime
import decimal
import inspect

import pytest

import vesk

PAIR = '(\\W:key) "=" (\\W:val)'


def norm(doc):
    return " ".join(doc.split())


def test_str_match_in_code_points_with_byte_offsets_beside():
    m = vesk.Pattern(PAIR).find("naïve=café")
    assert (m.start, m.end, m.byte_start, m.byte_end) == (0, 10, 0, 12)
    assert m.span() == (0, 10) and m.byte_span() == (0, 12)
    assert m.text == "naïve=café"
    assert m.captures == {"key": "naïve", "val": "café"}
    assert m.capture_span("key") == (0, 5) and m.capture_byte_span("key") == (0, 6)
    assert m.capture_span("val") == (6, 10) and m.capture_byte_span("val") == (7, 12)


def test_bytes_match_has_bytes_texts_and_equal_offsets():
    m = vesk.Pattern(PAIR).scan("x=y naïve=café".encode())[1]
    assert m.text == "naïve=café".encode()
    assert m.captures == {"key": "naïve".encode(), "val": "café".encode()}
    assert m.span() == m.byte_span() == (4, 16)
    assert m.capture_span("val") == m.capture_byte_span("val") == (11, 16)


def test_register_offsets_after_earlier_non_ascii_matches():
    text = "日本=語 ü=ö plain=x"
    ms = vesk.Pattern(PAIR).scan(text)
    for m in ms:
        assert text[m.start:m.end] == m.text
        for name, value in m.captures.items():
            s, e = m.capture_span(name)
            bs, be = m.capture_byte_span(name)
            assert text[s:e] == value == text.encode()[bs:be].decode()


@pytest.mark.parametrize("text", [
    "k=v " + "line one=1 of text\n" * 50 + "last=word",
    "naïve=café\n" + "x=y ü=日本 😀=z\n" * 40 + "end=ü",
    "é" * 3 + "\n" + "a=b\n" * 30 + "日本=語 tail=é",
])
@pytest.mark.parametrize("window", [{}, dict(head=1), dict(head=7), dict(tail=1), dict(tail=5),
                                    dict(lines="3..9"), dict(lines="20..")])
def test_str_offsets_are_the_bytes_roads_offsets_converted(text, window):
    # The str road converts each match's byte offsets to code points; the bytes road reports
    # bytes. Converted by Python from the bytes road's answer, the two agree in every window.
    raw = text.encode()
    units = lambda b: len(raw[:b].decode())
    p = vesk.Pattern(PAIR)
    from_bytes = p.scan(raw, **window)
    from_str = p.scan(text, **window)
    assert [m.byte_span() for m in from_str] == [m.span() for m in from_bytes]
    assert [m.span() for m in from_str] == [(units(a), units(b)) for a, b in (m.span() for m in from_bytes)]
    for s, b in zip(from_str, from_bytes):
        assert s.capture_span("val") == tuple(units(x) for x in b.capture_span("val"))
        assert s.text == b.text.decode() == text[s.start:s.end]
    for call in ("find", "captures"):
        s, b = getattr(p, call)(text, **window), getattr(p, call)(raw, **window)
        assert (s is None) == (b is None)
        if s is not None:
            assert s.byte_span() == b.span() and s.span() == (units(b.start), units(b.end))
            assert s.capture_span("key") == tuple(units(x) for x in b.capture_span("key"))


def test_unknown_register_names():
    m = vesk.Pattern(PAIR).find("a=b")
    for call in (m.capture_span, m.capture_byte_span, m.value):
        with pytest.raises(KeyError) as e:
            call('no"pe')
        assert e.value.args[0] == 'no register named "no\\"pe"'
    with pytest.raises(TypeError, match="name"):
        m.capture_span(1)


def test_captures_is_the_same_dict_each_time():
    m = vesk.Pattern(PAIR).find("a=b")
    assert m.captures is m.captures
    assert vesk.Pattern("a").find("a").captures == {}


def test_repr():
    assert repr(vesk.Pattern('"ab"').find("ab cd")) == "Match(start=0, end=2, text='ab')"
    assert repr(vesk.Pattern('"é"').find("ü é")) == "Match(start=2, end=3, text='é')"
    assert repr(vesk.Pattern('"a"').find(b"x a")) == "Match(start=2, end=3, text=b'a')"


def test_values_through_registers():
    vesk.set_now(None)
    vesk.set_tz_offset(0)
    m = vesk.Pattern("(\\R:d)").find("took 1500ms")
    assert m.value("d") == 1_500_000_000 and type(m.value("d")) is int
    assert m.value("d", unit="ms") == 1500 and type(m.value("d", "ms")) is int
    assert m.value("d", unit="s") == decimal.Decimal("1.5")
    n = vesk.Pattern("(\\N:n)").scan("12.50 12 123456789012345678901234")
    assert [type(x.value("n")) for x in n] == [decimal.Decimal, int, decimal.Decimal]
    assert [x.value("n") for x in n] == [decimal.Decimal("12.5"), 12, decimal.Decimal("123456789012345678901234")]
    assert vesk.Pattern("(\\I:ip)").find("at 10.0.0.1").value("ip") == 0x0A000001
    t = vesk.Pattern("(\\T:t)").find("2024-01-02T03:04:05Z").value("t")
    assert t == datetime.datetime(2024, 1, 2, 3, 4, 5, tzinfo=datetime.timezone.utc)
    # A word has no typed value; bytes registers read the same values.
    assert vesk.Pattern(PAIR).find("a=b").value("key") is None
    assert vesk.Pattern("(\\R:d)").find(b"took 1500ms").value("d", "ms") == 1500


def test_zone_offset_is_read_at_the_value_call():
    m = vesk.Pattern("(\\T:t)").find("2024-01-02 03:04:05")
    try:
        vesk.set_tz_offset(0)
        utc = m.value("t")
        vesk.set_tz_offset(3600)
        assert m.value("t") == utc - datetime.timedelta(hours=1)
    finally:
        vesk.set_tz_offset(0)


def test_unit_is_checked_before_the_name():
    m = vesk.Pattern(PAIR).find("a=b")
    for name in ("key", "absent"):
        with pytest.raises(ValueError) as e:
            m.value(name, unit="h")
        assert str(e.value) == "unit takes 'ns', 'ms' or 's', not \"h\""
    with pytest.raises(TypeError, match="unit"):
        m.value("key", unit=None)


def test_matches_iterator():
    p = vesk.Pattern(PAIR)
    it = p.find_iter("a=b c=d e=f")
    assert type(it) is vesk.Matches
    assert iter(it) is it
    assert len(it) == 3
    first = next(it)
    assert len(it) == 2 and first.text == "a=b"
    assert [m.text for m in it] == ["c=d", "e=f"]
    assert len(it) == 0
    with pytest.raises(StopIteration):
        next(it)
    with pytest.raises(StopIteration):
        next(it)


def test_results_cannot_be_made_from_python():
    with pytest.raises(TypeError):
        vesk.Match()
    with pytest.raises(TypeError):
        vesk.Matches()


def test_matches_outlive_their_pattern():
    ms = vesk.Pattern("(\\N:n)").scan("1 2 3")
    import gc

    gc.collect()
    assert [m.value("n") for m in ms] == [1, 2, 3]


def test_texts_read_late_are_the_input_slices():
    # A match's text is made on first read from the input it holds: it must still be the
    # input's slice once the caller dropped the input, over a window, for str and bytes, and
    # from each way a match is made.
    import gc

    p = vesk.Pattern('"INFO" | (\\W:key) "=" (\\W:val)')

    def made(text):
        got = [("scan", m) for m in p.scan(text)]
        got += [("find_iter", m) for m in p.find_iter(text)]
        got += [("head", m) for m in p.scan(text, head=30)]
        got += [("find", p.find(text))]
        seen = []
        p.rewrite(lambda m: seen.append(m) or text[:0], text)
        got += [("tail", m) for m in p.scan(text, tail=1)]
        got += [("set", m) for _, m in vesk.PatternSet([p, '(\\W:w) "="']).scan(text)]
        got += [("set spans", m) for _, m in vesk.PatternSet([p]).matches_with_spans(text)]
        return got + [("rewrite", m) for m in seen]

    for parts in (["INFO naïve=café x INFO\n", "INFO 日本=語"], [b"INFO naive=cafe INFO\n"] * 3):
        kept = parts[0][:0].join(parts)
        dropped = parts[0][:0].join(parts)  # an equal object of its own, dropped below
        assert dropped is not kept
        got = made(dropped)
        del dropped
        gc.collect()
        assert len(got) > 10
        assert [(kind, m.text) for kind, m in got] == [(kind, kept[m.start:m.end]) for kind, m in got]
        assert all(m.text is m.text for _, m in got)
        # The register texts too are cut on first read, from the same input.
        late = [(kind, m.captures) for kind, m in got]
        assert sum(len(c) for _, c in late) > 10
        assert late == [(kind, {name: kept[slice(*m.capture_span(name))] for name in m.captures}) for kind, m in got]
        assert all(m.captures is m.captures for _, m in got)


def test_docstrings_and_signatures():
    M = vesk.Match
    assert norm(M.__doc__) == ("One match: its span in the input's units and in bytes, its text, and "
                               "what the pattern's registers bound.")
    assert vesk.Matches.__doc__ == "The matches of one scan, handed out one at a time."
    assert M.start.__doc__ == "The start, in the input's units."
    assert M.end.__doc__ == "The end, exclusive, in the input's units."
    assert M.byte_start.__doc__ == "The start, as a UTF-8 byte offset."
    assert M.byte_end.__doc__ == "The end, exclusive, as a UTF-8 byte offset."
    assert M.text.__doc__ == "The matched text, in the input's type."
    assert M.captures.__doc__ == "Register name to the text it bound, in the input's type."
    assert M.span.__doc__ == "`(start, end)` in the input's units."
    assert M.byte_span.__doc__ == "`(byte_start, byte_end)`."
    assert norm(M.capture_span.__doc__) == "`(start, end)` of what the register `name` bound, in the input's units."
    assert M.capture_byte_span.__doc__ == "`(byte_start, byte_end)` of what the register `name` bound."
    assert len(M.value.__doc__.split("\n\n")) == 4
    assert str(inspect.signature(M.value)) == "(self, /, name, unit='ns')"
    assert str(inspect.signature(M.capture_span)) == "(self, /, name)"
    assert str(inspect.signature(M.span)) == "(self, /)"


def test_a_register_under_a_repetition_is_a_list():
    p = vesk.Pattern('((\\N:n) ",")+')
    m = p.find("x 1, 2, 30, y")
    assert m.text == "1, 2, 30,"
    assert m.captures == {"n": ["1", "2", "30"]}
    assert m.value("n") == [1, 2, 30]
    start, end = m.capture_span("n")  # one span, not a list
    assert isinstance(start, int) and isinstance(end, int)
    b = p.find(b"1, 2,")
    assert b.captures == {"n": [b"1", b"2"]} and b.value("n") == [1, 2]


def test_matches_binding_nothing_agree_with_the_same_matches_bound():
    # A pattern that binds nothing has its matches made from bare spans, while the same pattern
    # with a register makes them from whole engine matches: the two must agree on every offset,
    # text and repr, over windows, for str (with non-ASCII text) and bytes, once the caller has
    # dropped both the input and the pattern, and each must explain itself.
    import gc

    def seen(source, text, **window):
        p = vesk.Pattern(source)
        ms = p.scan(text, **window) + list(p.find_iter(text, **window))
        del p
        return ms

    for parts in (["a 1 naïve 2.5 日本 30\n", "b 4 c 5\n"], [b"a 1 b 22 c 3\n", b"d 4\n"]):
        kept = parts[0][:0].join(parts * 3)
        for bare, bound in (("\\N", "(\\N:n)"), ("\\W \\N", "(\\W:w) \\N")):
            for window in ({}, {"head": 2}, {"tail": 2}):
                text = parts[0][:0].join(parts * 3)
                plain, held = seen(bare, text, **window), seen(bound, text, **window)
                del text
                gc.collect()
                assert len(plain) > 4
                facts = lambda m: (m.span(), m.byte_span(), m.text, repr(m))
                assert [facts(m) for m in plain] == [facts(m) for m in held]
                assert [m.text for m in plain] == [kept[m.start:m.end] for m in plain]
                assert all(m.captures == {} for m in plain)
                assert [m.explain(kept)["tokens"] for m in plain] == [m.explain(kept)["tokens"] for m in held]


def test_matches_held_across_many_scans_keep_their_own_values():
    # Match objects live in slabs of their own: thousands of matches made by many scans, most of
    # them dropped in an order other than the one they were made in and their room made again by
    # later scans, must each still read the offsets, text, registers and repr it was made with.
    import gc
    import random

    rng = random.Random(7)
    shapes = [r"\W* \N | \W", r"(\W:w) \N?", r'"x" | \W{2}', r"\N"]
    kept = []
    for k in range(24):
        source = shapes[k % len(shapes)]
        words = [rng.choice(["a", "bé", "x", "7", "日本"]) for _ in range(rng.randrange(1, 3000))]
        text = " ".join(words)
        if k % 3 == 0:
            text = text.encode()
        p = vesk.Pattern(source)
        ms = p.scan(text)
        expected = [(m.span(), m.byte_span(), m.text, m.captures, repr(m)) for m in p.find_iter(text)]
        assert [(m.span(), m.byte_span(), m.text, m.captures, repr(m)) for m in ms] == expected
        # Keep a scattered few of each scan's matches with what they must read later.
        picks = sorted(rng.sample(range(len(ms)), min(len(ms), 40)))
        kept += [(ms[i], expected[i]) for i in picks]
        del ms, p
        if k % 5 == 4:
            rng.shuffle(kept)
            del kept[: len(kept) // 2]
            gc.collect()
    assert len(kept) > 100
    assert [(m.span(), m.byte_span(), m.text, m.captures, repr(m)) for m, _ in kept] == [e for _, e in kept]
