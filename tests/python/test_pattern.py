"""The Pattern class: construction, parse, the scanning family with its windows, offsets in the
input's units, errors, and the release of the interpreter lock while a scan runs."""
import inspect
import sys
import threading

import pytest

import vesk

PAIR = '(\\W:key) "=" (\\W:val)'
NAIVE = "naïve=café x=y"  # two 2-byte characters in the first pair


def norm(doc):
    return " ".join(doc.split())


def test_parse_equals_the_constructor_and_keeps_the_source():
    for p in (vesk.parse(PAIR), vesk.Pattern(PAIR), vesk.Pattern(PAIR, None), vesk.Pattern(PAIR, lib=[]),
              vesk.parse(source=PAIR, lib=None)):
        assert type(p) is vesk.Pattern
        assert p.source == PAIR
        assert p.capture_names() == ["key", "val"]
        assert [m.span() for m in p.scan(NAIVE)] == [(0, 10), (11, 14)]


def test_lib_must_be_a_path_or_a_list_of_paths():
    for bad in (1, [1], ("a", b"b")):
        with pytest.raises(TypeError) as e:
            vesk.Pattern("a", lib=bad)
        assert str(e.value).startswith("lib= takes a pattern file's path, or a list of them: TypeError: ")
    assert vesk.Pattern("a", lib=()).source == "a"


def test_repr_writes_the_source_as_a_debug_literal():
    p = vesk.Pattern('"\\"" \n x')
    assert repr(p) == 'Pattern("\\"\\\\\\"\\" \\n x")'
    assert repr(vesk.Pattern("a")) == 'Pattern("a")'


@pytest.mark.parametrize("source, at", [(")", 0), ("(", 1), ('"a', 2), ("(\\W:)", 4)])
def test_parse_errors_name_the_byte(source, at):
    for make in (vesk.Pattern, vesk.parse):
        with pytest.raises(ValueError) as e:
            make(source)
        text = str(e.value)
        assert text.startswith(f"pattern error at byte {at}: ")
        assert len(text) > len(f"pattern error at byte {at}: ")


def test_source_must_be_a_str():
    with pytest.raises(TypeError, match="source"):
        vesk.Pattern(b"a")
    with pytest.raises(TypeError, match="source"):
        vesk.parse(1)
    with pytest.raises(TypeError):
        vesk.Pattern()


def test_text_signatures_and_docstrings():
    window = "(input, *, head=None, tail=None, lines=None, unit='line')"
    for name in ("is_match", "find", "captures", "scan", "find_iter", "captures_iter"):
        assert str(inspect.signature(getattr(vesk.Pattern, name))) == "(self, /" + ", " + window[1:]
    assert str(inspect.signature(vesk.Pattern)) == "(source, lib=None)"
    assert str(inspect.signature(vesk.parse)) == "(source, lib=None)"
    assert vesk.parse.__doc__ == "The pattern `source`, compiled."
    assert vesk.Pattern.__doc__ == "A compiled pattern."
    assert vesk.Pattern.source.__doc__ == "The pattern's source text."
    assert norm(vesk.Pattern.is_match.__doc__) == (
        "Whether the pattern matches anywhere in `input`, or in the part `head`, `tail` or `lines` names.")
    assert norm(vesk.Pattern.find.__doc__) == (
        "The first match, or None; within the part `head`, `tail` or `lines` names where one does, "
        "at the input's own offsets.")
    assert vesk.Pattern.captures.__doc__ == "The first match with its registers, or None."
    assert vesk.Pattern.scan.__doc__.startswith("Every leftmost, non-overlapping match, as a list.\n\n")
    assert vesk.Pattern.find_iter.__doc__ == "The matches of `scan`, one at a time."
    assert vesk.Pattern.captures_iter.__doc__ == "Every match with its registers, one at a time."
    assert vesk.Pattern.capture_names.__doc__ == "The register names the pattern binds."


def test_classes_come_first_in_the_module():
    names = list(vars(vesk))
    assert names.index("Pattern") < names.index("Match") < names.index("Matches") < names.index("parse")


def test_patterns_are_immutable():
    p = vesk.Pattern("a")
    with pytest.raises(AttributeError):
        p.source = "b"
    with pytest.raises(AttributeError):
        p.extra = 1


@pytest.mark.parametrize("text", [NAIVE, NAIVE.encode(), "plain x=y a=b", b"a=b\nc=d\n", "", b""])
def test_the_scanning_family_agrees(text):
    p = vesk.Pattern(PAIR)
    all_ = p.scan(text)
    key = [(m.span(), m.byte_span(), m.text, m.captures) for m in all_]
    assert [(m.span(), m.byte_span(), m.text, m.captures) for m in p.find_iter(text)] == key
    assert [(m.span(), m.byte_span(), m.text, m.captures) for m in p.captures_iter(text)] == key
    first, cap = p.find(text), p.captures(text)
    assert p.is_match(text) is bool(all_)
    if all_:
        assert (first.span(), first.text, first.captures) == (all_[0].span(), all_[0].text, all_[0].captures)
        assert (cap.span(), cap.captures) == (first.span(), first.captures)
    else:
        assert first is None and cap is None


def test_offsets_in_code_points_for_str_and_bytes_for_bytes():
    p = vesk.Pattern(PAIR)
    s = p.scan(NAIVE)
    b = p.scan(NAIVE.encode())
    assert [(m.start, m.end, m.byte_start, m.byte_end) for m in s] == [(0, 10, 0, 12), (11, 14, 13, 16)]
    assert [(m.start, m.end, m.byte_start, m.byte_end) for m in b] == [(0, 12, 0, 12), (13, 16, 13, 16)]
    for m in s:
        assert NAIVE[m.start:m.end] == m.text
    for m in b:
        assert NAIVE.encode()[m.start:m.end] == m.text


def test_windows_report_whole_input_offsets():
    p = vesk.Pattern(PAIR)
    text = "é=a\nb=c\nd=é\ne=f\n"
    # head=2: the first two lines only, reported at the input's own offsets.
    assert [(m.text, m.span()) for m in p.scan(text, head=2)] == [("é=a", (0, 3)), ("b=c", (4, 7))]
    assert [m.text for m in p.scan(text, tail=1)] == ["e=f"]
    got = p.scan(text, lines="2..3")
    assert [(m.text, m.span(), m.byte_span()) for m in got] == [("b=c", (4, 7), (5, 8)), ("d=é", (8, 11), (9, 13))]
    assert p.find(text, lines="3").span() == (8, 11)
    assert p.is_match(text, head=0) is False
    assert p.find(text, head=0) is None
    assert [m.text for m in p.find_iter(text.encode(), lines="4..")] == [b"e=f"]


def test_paragraph_windows_bound_every_scanning_method():
    p = vesk.Pattern(PAIR)
    text = "a=x\nb=y\n\nc=z\n\n\nd=w"
    assert [m.text for m in p.scan(text, unit="paragraph", head=1)] == ["a=x", "b=y"]
    assert [m.text for m in p.find_iter(text.encode(), unit="paragraph", tail=1)] == [b"d=w"]
    assert p.find(text, unit="paragraph", lines="2").span() == (9, 12)
    assert p.is_match(text, unit="paragraph", lines="4..") is False
    # A unit that reads a text-structure field bounds the scan the same way.
    assert [m.text for m in p.scan(text, unit="seam", tail=10_000)] == ["a=x", "b=y", "c=z", "d=w"]
    assert [m.text for m in p.scan(text, unit="period", tail=1)] == ["d=w"]


def test_a_match_running_past_the_window_is_not_found():
    p = vesk.Pattern('(\\W:a) (\\W:b)')
    text = "one\ntwo three\n"
    assert [m.text for m in p.scan(text)] == ["one\ntwo"]
    assert p.scan(text, head=1) == []
    assert [m.span() for m in p.scan(text, lines="2")] == [(4, 13)]


@pytest.mark.parametrize("kwargs, message", [
    (dict(head=1, tail=1), "head=, tail= and lines= each name the part read; give one"),
    (dict(head=1, lines="1"), "head=, tail= and lines= each name the part read; give one"),
    (dict(unit="paragraph"), 'unit="paragraph" names what head=, tail= and lines= count, and none was given'),
])
def test_window_errors(kwargs, message):
    p = vesk.Pattern("a")
    for method in (p.scan, p.find, p.is_match, p.captures, p.find_iter, p.captures_iter):
        with pytest.raises(ValueError) as e:
            method("a", **kwargs)
        assert str(e.value) == message


def test_argument_errors_win_over_the_input_type():
    p = vesk.Pattern("a")
    with pytest.raises(TypeError) as e:
        p.scan("a", unit=None)
    assert "unit" in str(e.value)
    with pytest.raises((TypeError, OverflowError)) as e:
        p.scan(bytearray(b"a"), head=-1)
    assert "head" in str(e.value)
    with pytest.raises(TypeError) as e:
        p.scan(bytearray(b"a"), lines=3)
    assert "lines" in str(e.value)
    for bad in (bytearray(b"a"), memoryview(b"a"), 1, None):
        with pytest.raises(TypeError) as e:
            p.find(bad)
        assert str(e.value) == "the input must be a str or bytes"
    with pytest.raises(TypeError):
        p.scan("a", "b")  # window arguments are keyword-only


def test_subclasses_of_str_and_bytes_are_inputs():
    class S(str):
        pass

    class B(bytes):
        pass

    p = vesk.Pattern(PAIR)
    assert p.find(S("x=y")).text == "x=y" and type(p.find(S("x=y")).text) is str
    assert p.find(B(b"x=y")).text == b"x=y" and type(p.find(B(b"x=y")).text) is bytes


def test_the_lock_is_released_while_a_scan_runs():
    p = vesk.Pattern(PAIR)
    text = "key=value other words here\n" * 200_000
    counter = [0]
    stop = threading.Event()

    def count():
        while not stop.is_set():
            counter[0] += 1
            stop.wait(0.0001)  # blocks without the lock, so the scanning thread takes it back

    old = sys.getswitchinterval()
    # With a huge switch interval this thread never hands the lock over on its own: the counter
    # can only move while the scan has released it.
    sys.setswitchinterval(100.0)
    worker = threading.Thread(target=count)
    worker.start()
    try:
        moved = False
        for _ in range(20):
            before = counter[0]
            found = p.scan(text)
            if counter[0] > before:
                moved = True
                break
        assert moved
        assert len(found) == 200_000
    finally:
        stop.set()
        sys.setswitchinterval(old)
        worker.join()


def test_patterns_beyond_the_single_pass_engine_scan_too():
    # Four registers need more slots than the single-pass engine runs; the set engine answers.
    p = vesk.Pattern("(\\W:a) (\\W:b) (\\W:c) (\\W:d)")
    ms = p.scan("ü one two three four five six seven eight")
    assert [m.captures["a"] for m in ms] == ["ü", "four"]
    assert ms[1].span() == (16, 35) and ms[1].byte_span() == (17, 36)
    assert p.find("a b c d").captures == {"a": "a", "b": "b", "c": "c", "d": "d"}
    assert p.is_match("a b c") is False


def test_a_pattern_reads_the_clock_each_call_starts_with():
    # Built once, before any of the clocks it is asked under.
    p = vesk.Pattern(r"\T{> now}")
    line = "at 2024-05-01T10:00:00Z"
    try:
        for now, want in [(0, True), (2_000_000_000, False), (0, True)]:
            vesk.set_now(now)
            assert p.is_match(line) is want
            assert (p.find(line) is not None) is want
            assert len(p.scan(line)) == int(want)
    finally:
        vesk.set_now(None)


def test_a_pattern_reads_the_zone_offset_each_call_starts_with():
    # A stamp without a zone is read in the default zone: at 10:30 it is after a ten o'clock now
    # in UTC and before it an hour east. Built once; each call answers at the offset it started at,
    # on the short road and on a text long enough for the windowed and parallel ones.
    patterns = [vesk.Pattern(r"\T{> now}"), vesk.Pattern(r'"at" \T{> now}')]
    line = "job ran at 2024-05-01 10:30:00 ok\n"
    long_text = "nothing to see here at all\n" * 5000 + line + "nothing to see here at all\n" * 5000
    try:
        vesk.set_now(1_714_557_600)  # 2024-05-01T10:00:00Z
        for offset, want in [(0, True), (3600, False), (0, True), (3600, False)]:
            vesk.set_tz_offset(offset)
            for p in patterns:
                for text in (line, long_text):
                    assert p.is_match(text) is want, (p, offset, len(text))
                    assert (p.find(text) is not None) is want
                    assert len(p.scan(text)) == int(want)
    finally:
        vesk.set_tz_offset(0)
        vesk.set_now(None)
