"""Input views, offsets, slices, window arguments and the keyword parser of the binding layer,
reached through the test-only `_vesk_probe` module."""
import inspect
import os
import threading

import pytest

import _vesk_probe as probe
import vesk

NAIVE = "naïve café"  # two 2-byte characters


def test_str_offsets_count_code_points():
    # The last word: code points 6..10, bytes 7..12.
    assert probe.offsets(NAIVE, [7, 12]) == [6, 10]
    assert NAIVE.encode()[7:12].decode() == "café" == NAIVE[6:10]


def test_offsets_move_backward_and_inside_characters():
    text = "aé😀b\nxyz"  # 1 + 2 + 4 + 1 bytes before the line feed
    raw = text.encode()
    order = [0, 8, 3, 1, 12, 7, 2, 5, 12, 0]
    # An offset inside a character counts the characters that begin before it.
    want = [len(raw[:b].decode("utf-8", "ignore")) + (1 if b < len(raw) and (raw[b] & 0xC0) == 0x80 else 0)
            for b in order]
    assert probe.offsets(text, order) == want


def test_offsets_agree_with_python_over_many_positions():
    text = ("ab ü 日本 😀 x\n" * 40) + "tail"
    raw = text.encode()
    starts = [i for i in range(len(raw) + 1) if i == len(raw) or (raw[i] & 0xC0) != 0x80]
    assert probe.offsets(text, starts) == list(range(len(text) + 1))
    assert probe.offsets(text, starts[::-1]) == list(range(len(text) + 1))[::-1]


def test_offsets_agree_with_python_in_any_order_over_a_long_text():
    # Offsets far from the last one asked, near either end and inside characters, in one
    # converter: each is counted from whichever known point is nearest.
    import random

    text = "start é\n" + "ascii line of text\n" * 3000 + "日本 😀 ü\n" * 500 + "end ü"
    raw = text.encode()
    n = len(raw)
    rng = random.Random(72)
    order = [n, 0, n - 1, 1, n // 2, n - 3, 5, n // 2 - 1, n // 2 + 1, 0, n]
    order += [rng.randrange(n + 1) for _ in range(300)]
    order += sorted(rng.randrange(n + 1) for _ in range(50))
    want = [len(raw[:b].decode("utf-8", "ignore")) + (1 if b < n and (raw[b] & 0xC0) == 0x80 else 0)
            for b in order]
    assert probe.offsets(text, order) == want
    # A str subclass tells its ASCII-ness the same way.
    class Text(str):
        pass

    assert probe.offsets(Text(text), order[:40]) == want[:40]
    assert probe.view(Text("y" * 130))[5] == 0 and probe.view(Text("y" * 130 + "é"))[5] == 1


@pytest.mark.parametrize("text", ["", "plain ascii", "x" * 200 + "\n" * 70])
def test_ascii_and_bytes_offsets_are_not_converted(text):
    raw = text.encode()
    assert probe.offsets(text, [len(raw), 0]) == [len(raw), 0]
    assert probe.view(text)[5] == 0
    assert probe.view(NAIVE.encode())[5] == 0
    assert probe.view(NAIVE)[5] == 1
    # A single non-ASCII byte anywhere, even past 64 bytes, turns conversion on.
    assert probe.view("y" * 130 + "é")[5] == 1


def test_bytes_offsets_are_bytes():
    raw = NAIVE.encode()
    assert probe.offsets(raw, [7, 12]) == [7, 12]
    assert probe.view(raw, lines="1") == (raw, 0, 12, 0, 12, 0)


@pytest.mark.parametrize("bad", [bytearray(b"x"), memoryview(b"x"), 3, None, ["a"]])
def test_input_must_be_str_or_bytes(bad):
    with pytest.raises(TypeError) as e:
        probe.view(bad)
    assert str(e.value) == "the input must be a str or bytes"


def test_subclasses_are_accepted_and_answered_in_the_base_type():
    class S(str):
        pass

    class B(bytes):
        pass

    assert probe.view(S("a\nb"), head=1)[0] == "a\n"
    assert type(probe.view(B(b"a\nb"), head=1)[0]) is bytes


def test_lone_surrogate_passes_the_interpreters_error():
    with pytest.raises(UnicodeEncodeError):
        probe.view("a\ud800")


def test_slices():
    assert probe.slice(NAIVE, 7, 12) == "café"
    assert probe.slice(NAIVE.encode(), 7, 12) == b"caf\xc3\xa9"
    # An end inside a character: the cut character's bytes become U+FFFD, not an error.
    assert probe.slice(NAIVE, 7, 11) == "caf\ufffd"
    assert probe.slice(NAIVE, 3, 5) == "\ufffdv"
    assert probe.slice(NAIVE, 0, 0) == "" and probe.slice(NAIVE, 12, 12) == ""
    assert probe.slice("😀", 0, 3) == "\ufffd"  # one maximal ill-formed subpart
    assert probe.slice("😀", 1, 3) == "\ufffd\ufffd"  # two lone continuation bytes


def test_wrap_results():
    assert probe.wrap(b"x", b"\xff\x00") == b"\xff\x00"
    assert probe.wrap("x", "é".encode()) == "é"
    with pytest.raises(ValueError) as e:
        probe.wrap("x", b"ab\xe2\x82")
    assert str(e.value) == "the result is not UTF-8: incomplete utf-8 byte sequence from index 2"
    with pytest.raises(ValueError) as e:
        probe.wrap("x", b"abc\xffd")
    assert str(e.value) == "the result is not UTF-8: invalid utf-8 sequence of 1 bytes from index 3"


# ---- Window arguments ---------------------------------------------------------------------------


def test_windows_in_the_inputs_type_and_units():
    text = "a\nb\nc"
    assert probe.view(text, head=2) == ("a\nb\n", 0, 4, 0, 4, 0)
    assert probe.view(text.encode(), head=2)[0] == b"a\nb\n"
    assert probe.view("a\nb\n", tail=1)[0] == "b\n"
    assert probe.view(text, lines="2..2")[0] == "b\n"
    assert probe.view(text, lines=" 3 ..")[0] == "c"
    assert probe.view(text, lines="4..")[1:3] == (5, 5)
    assert probe.view(text, head=0)[1:3] == (0, 0)
    assert probe.view(text, tail=0)[1:3] == (5, 5)
    assert probe.view(text) == (text, 0, 5, 0, 5, 0)  # nothing named: the whole input
    uni = "é\nü\n日本\n"
    assert probe.view(uni, tail=1) == ("日本\n", 6, 13, 4, 7, 1)
    assert probe.view(uni, lines="2") == ("ü\n", 3, 6, 2, 4, 1)


@pytest.mark.parametrize(
    "kwargs, message",
    [
        (dict(head=1, tail=1), "head=, tail= and lines= each name the part read; give one"),
        (dict(head=1, lines="1"), "head=, tail= and lines= each name the part read; give one"),
        (dict(tail=1, lines="1", unit="bogus"), "head=, tail= and lines= each name the part read; give one"),
        (dict(unit="paragraph"), 'unit="paragraph" names what head=, tail= and lines= count, and none was given'),
        (dict(unit='a"b\n'), 'unit="a\\"b\\n" names what head=, tail= and lines= count, and none was given'),
        (dict(lines="0"), 'lines= "0": records count from 1, so 0 names none'),
        (dict(lines="7..3", unit="bogus"), 'lines= "7..3": the range starts at 7, after its end at 3'),
        (dict(lines=""), 'lines= "" names no record; write A..B, A.., ..B or A'),
        (dict(lines="1..2..3"), 'lines= "1..2..3": "2..3" is not a record number (invalid digit found in string)'),
        (dict(lines="99999999999999999999"),
         'lines= "99999999999999999999": "99999999999999999999" is not a record number '
         "(number too large to fit in target type)"),
    ],
)
def test_window_errors_in_order(kwargs, message):
    with pytest.raises(ValueError) as e:
        probe.view("a\nb", **kwargs)
    assert str(e.value) == message


PARAS = "one\ntwo\n\n  \nthree é\n\n\nfour\nfive\n"


@pytest.mark.parametrize("kwargs, want", [
    (dict(head=1), "one\ntwo\n"),  # stops before the blank line
    (dict(head=2), "one\ntwo\n\n  \nthree é\n"),
    (dict(tail=1), "four\nfive\n"),
    (dict(tail=9), PARAS),
    (dict(lines="2"), "three é\n"),
    (dict(lines="2.."), "three é\n\n\nfour\nfive\n"),
    (dict(lines="5..9"), ""),
    (dict(head=0), ""),
])
def test_paragraph_windows_on_str_and_bytes(kwargs, want):
    got = probe.view(PARAS, unit="paragraph", **kwargs)
    assert got[0] == want
    raw = probe.view(PARAS.encode(), unit="paragraph", **kwargs)
    assert raw[0] == want.encode()
    # Both roads give one byte window; the str's code-point span cuts the same text.
    assert PARAS[got[3]:got[4]] == want and raw[1:3] == got[1:3]


def test_other_units_cut_without_fields():
    assert probe.view("ab\ncd\n", head=1, unit="file")[0] == "ab\ncd\n"
    assert probe.view("", tail=1, unit="file")[0] == ""
    assert probe.view("x (a [b] c) y {z}", tail=1, unit="block")[0] == "{z}"
    assert probe.view("x (a [b] c) y {z}", lines="2", unit="block")[0] == "[b]"
    assert probe.view("a\nb", head=1, unit="line")[0] == "a\n"


@pytest.mark.parametrize("unit, message", [
    ("Line", 'unit= "Line" is not a record unit; write line, paragraph, file, period, seam, bind, bind:Q, '
             "auto, texture, shape, block, unit or unit:ROLE"),
    ("bind:", "unit= bind: is not a percentage (cannot parse float from empty string); write e.g. bind:5"),
    ("bind:150", "unit= bind:150 is not a share of the cuts; write 0 to 100, e.g. bind:5"),
    ("unit:", 'unit= "" is not a unit role; write call, assign, kv, list, numeric or plain'),
])
def test_unit_names_the_parser_refuses(unit, message):
    with pytest.raises(ValueError) as e:
        probe.view("a\n\nb", head=1, unit=unit)
    assert str(e.value) == message


@pytest.mark.parametrize("unit", ["seam", "bind", "bind:5", "bind:100", "auto", "texture", "shape", "period"])
def test_units_that_read_a_text_structure_field_cut_windows(unit):
    text = "GET /a 200\nGET /b 404\nPOST /c 500\n" * 3
    whole = probe.view(text, tail=10_000, unit=unit)[0]
    last = probe.view(text, tail=1, unit=unit)[0]
    first = probe.view(text, head=1, unit=unit)[0]
    # Windows of one record lie inside the text at its ends; all of them together are the text
    # from the first record on.
    assert last and text.endswith(last)
    assert first and whole.startswith(first) and text.endswith(whole)


def test_argument_errors_win_over_the_input_type():
    with pytest.raises(TypeError) as e:
        probe.view(3, head="1")
    assert str(e.value) == "view() argument 'head' must be a non-negative int, not str"


# ---- The keyword parser -------------------------------------------------------------------------


def test_positional_or_keyword():
    assert probe.convert("t") == ("t", None, 0, False)
    assert probe.convert("t", 5) == ("t", 5, 0, False)
    assert probe.convert(text="t", count=5, signed=-3, flag=True) == ("t", 5, -3, True)
    assert probe.convert("t", None, flag=False) == ("t", None, 0, False)  # None counts as absent


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda: probe.convert(), TypeError, "convert() missing required argument 'text'"),
        (lambda: probe.convert("t", 1, 2), TypeError, "convert() takes 2 positional arguments but 3 were given"),
        (lambda: probe.view("t", 1), TypeError, "view() takes 1 positional argument but 2 were given"),
        (lambda: probe.convert("t", textt="x"), TypeError, "convert() got an unexpected keyword argument 'textt'"),
        (lambda: probe.convert("t", text="u"), TypeError, "convert() got multiple values for argument 'text'"),
        (lambda: probe.convert(b"t"), TypeError, "convert() argument 'text' must be str, not bytes"),
        (lambda: probe.convert(None), TypeError, "convert() argument 'text' must be str, not NoneType"),
        (lambda: probe.convert("t", 1.5), TypeError, "convert() argument 'count' must be a non-negative int, not float"),
        (lambda: probe.convert("t", -1), OverflowError,
         "convert() argument 'count': can't convert negative int to unsigned"),
        (lambda: probe.convert("t", 2**64), OverflowError, "convert() argument 'count': int too big to convert"),
        (lambda: probe.convert("t", signed="1"), TypeError, "convert() argument 'signed' must be int, not str"),
        (lambda: probe.convert("t", signed=None), TypeError, "convert() argument 'signed' must be int, not NoneType"),
        (lambda: probe.convert("t", flag=1), TypeError, "convert() argument 'flag' must be bool, not int"),
        (lambda: probe.view("t", unit=None), TypeError, "view() argument 'unit' must be str, not NoneType"),
        (lambda: probe.view("t", lines=2), TypeError, "view() argument 'lines' must be str, not int"),
    ],
)
def test_keyword_parser_errors(call, error, message):
    with pytest.raises(error) as e:
        call()
    assert type(e.value) is error
    assert str(e.value) == message


def test_integer_conversions():
    class Index:
        def __index__(self):
            return 7

    assert probe.convert("t", Index(), signed=Index()) == ("t", 7, 7, False)
    assert probe.convert("t", 2**64 - 1, signed=-(2**63)) == ("t", 2**64 - 1, -(2**63), False)
    with pytest.raises(OverflowError):
        probe.convert("t", signed=2**63)


def test_text_signatures():
    assert str(inspect.signature(probe.view)) == "(input, *, head=None, tail=None, lines=None, unit='line')"
    assert str(inspect.signature(probe.convert)) == "(text, count=None, *, signed=0, flag=False)"


# ---- The panic exception ------------------------------------------------------------------------


def test_invariant_failure_is_the_panic_exception():
    with pytest.raises(BaseException) as e:
        probe.panic("a byte offset within the stored width")
    assert not isinstance(e.value, Exception)
    assert type(e.value).__name__ == "PanicException"
    assert str(e.value) == "a byte offset within the stored width"
    # The failure crossed a released interpreter lock; the interpreter still works, on every thread.
    seen = []
    t = threading.Thread(target=lambda: seen.append(probe.view("a\nb", tail=1)[0]))
    t.start()
    t.join()
    assert seen == ["b"]


# ---- inputs of 4 GiB or more ------------------------------------------------------------------

def _available_bytes():
    try:
        with open("/proc/meminfo") as f:
            for line in f:
                if line.startswith("MemAvailable:"):
                    return int(line.split()[1]) * 1024
    except OSError:
        pass
    return 0


# The inputs are 4 GiB each: only the plain build on a machine with room for them runs this.
big_input = pytest.mark.skipif(
    "asan" in os.environ.get("LD_PRELOAD", "") or _available_bytes() < 12 * 2**30,
    reason="needs 12 GiB of free memory and the plain build",
)
OVER = 2**32 + 6
LIMIT = r"the input is 4294967302 bytes; a whole-input call takes under 4 GiB \(4294967296 bytes\)"


@big_input
def test_whole_input_calls_refuse_4_gib_before_any_work(tmp_path):
    # Offsets are 32-bit: these calls used to answer modulo 2**32 (a match at the wrong place,
    # a rewrite at the wrong bytes) or raise the panic exception. Each is refused instead.
    p = vesk.Pattern('"ZZZ"')
    s = vesk.PatternSet(['"ZZZ"', r"\N"])
    data = bytes(OVER)
    calls = [
        lambda: p.scan(data), lambda: p.find(data), lambda: p.is_match(data), lambda: p.captures(data),
        lambda: p.count_by("${0}", data), lambda: p.split(data), lambda: p.rewrite("QQQ", data),
        lambda: p.redact(data), lambda: p.records(data), lambda: s.matches(data), lambda: s.is_match(data),
        lambda: s.scan(data), lambda: vesk.records(data, "line"), lambda: vesk.head(1, data),
    ]
    for call in calls:
        with pytest.raises(ValueError, match=LIMIT):
            call()
    del data
    text = "x" * OVER
    for call in (lambda: p.scan(text), lambda: p.rewrite("QQQ", text)):
        with pytest.raises(ValueError, match=LIMIT):
            call()
    del text


@big_input
def test_rewrite_file_refuses_4_gib_and_leaves_the_file_as_it_was(tmp_path):
    path = tmp_path / "big.txt"
    with open(path, "wb") as f:  # sparse: the disk holds only the last block
        f.truncate(OVER - 6)
        f.seek(OVER - 6)
        f.write(b"ZZZ 7\n")
    before = os.stat(path)
    p = vesk.Pattern('"ZZZ"')
    for call in (lambda: p.rewrite_file("QQQ", str(path)), lambda: p.diff("QQQ", str(path))):
        with pytest.raises(ValueError, match=LIMIT):
            call()
    after = os.stat(path)
    assert (after.st_size, after.st_mtime_ns) == (before.st_size, before.st_mtime_ns)
    with open(path, "rb") as f:
        f.seek(OVER - 6)
        assert f.read() == b"ZZZ 7\n"
    assert not [n for n in os.listdir(tmp_path) if n != "big.txt"]
