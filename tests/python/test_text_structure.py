"""texture, records and templates: the text-structure analyses of a text from Python."""
import json
import os
import subprocess
import sys

import pytest

import vesk

MIXED = "héllo wörld 1\n\n😀 second [a] {b}\n  (c) ü\n\nlast ünit 42\n"


# ---- texture ----------------------------------------------------------------------------------

def test_texture_wants_exactly_one_of_input_and_path(tmp_path):
    f = tmp_path / "t.txt"
    f.write_text("a b\n")
    for call in (lambda: vesk.texture(), lambda: vesk.texture(None), lambda: vesk.texture("x", path=str(f))):
        with pytest.raises(TypeError, match="^give the input, a str or bytes, or path=, a file's path; one of them$"):
            call()
    with pytest.raises(TypeError, match="the input must be a str or bytes"):
        vesk.texture(3)


def test_texture_results():
    assert vesk.texture("") is None
    assert vesk.texture(b"") is None
    name, period = vesk.texture("a,b,c\n1,2,3\n4,5,6\n7,8,9\n")
    assert name == "table" and period > 0
    assert vesk.texture("The quick brown fox jumps over the lazy dog. It was fine.") == ("prose", 0)
    assert vesk.texture("x = f(a, b);\ny = g(c);\nif (x) { return y; }\n") == ("code", 0)


def test_texture_of_a_file_matches_its_text(tmp_path):
    text = "x = f(a, b);\ny = g(c);\nif (x) { return y; }\n"
    f = tmp_path / "code.c"
    f.write_bytes(b"\xff\xfe" + text.encode("utf-16-le"))
    assert vesk.texture(path=str(f)) == vesk.texture(text)
    missing = str(tmp_path / "missing")
    with pytest.raises(OSError, match="^" + missing + ": "):
        vesk.texture(path=missing)


def test_texture_decodes_utf16_bytes_but_never_a_str():
    # Marked UTF-16 is decoded and measured as the str it holds; so is BOM-less UTF-16 with the
    # zero high bytes of mostly-ASCII text and a letter in it.
    text = "12 34 56 78 90 11 22 33 44 55\n"
    assert vesk.texture(b"\xff\xfe" + text.encode("utf-16-le")) == vesk.texture(text)
    lettered = "a 12 34 56 78 90 11 22 33 44 55\n" * 3
    for codec in ("utf-16-le", "utf-16-be"):
        assert vesk.texture(lettered.encode(codec)) == vesk.texture(lettered)
    # Without a letter the bytes are not taken for UTF-16 (nor read as CJK in the other byte
    # order): they are measured as they stand, as the str of the same ASCII bytes is.
    raw = text.encode("utf-16-le")
    assert vesk.texture(raw) == vesk.texture(raw.decode("ascii"))
    # A str whose UTF-8 looks like BOM-less UTF-16 is measured as it stands.
    prose = "hello world, this is fine\n"
    nul_laden = prose.encode("utf-16-le").decode("latin-1")
    assert vesk.texture(nul_laden.encode("latin-1")) == vesk.texture(prose)
    assert vesk.texture(nul_laden) != vesk.texture(prose)


# ---- records ----------------------------------------------------------------------------------

# Text where most characters take two to four bytes: units that weigh bytes (bind, seam, auto)
# would cut inside them.
WIDE = ("ééé ààà ççç\n" "日本語のテキスト 😀😀 naïve café\n\n" "Ωμέγα λόγος — 42 ünits\n" "{a: 'ü'} [1, 2, ð]\n") * 20
# Units whose records cover the text end to end.
PARTITIONS = {"file", "seam", "bind", "bind:5", "bind:50", "auto", "texture", "shape"}


@pytest.mark.parametrize("unit", ["line", "paragraph", "file", "period", "seam", "bind", "bind:5", "bind:50",
                                  "auto", "texture", "shape", "block", "unit"])
def test_records_and_windows_of_text_are_whole_characters(unit, tmp_path):
    data = WIDE.encode()
    spans = vesk.records(data, unit)
    assert spans, unit
    for s, e in spans:
        data[s:e].decode("utf-8")  # no cut inside a character
        assert s < e or unit == "line", (s, e)
    # The str's records are the bytes' records in code points, and each one's text is those bytes.
    want = [(len(data[:s].decode()), len(data[:e].decode())) for s, e in spans]
    got = vesk.records(WIDE, unit)
    assert got == want
    assert [WIDE[s:e].encode() for s, e in got] == [data[s:e] for s, e in spans]
    if unit in PARTITIONS:
        assert "".join(WIDE[s:e] for s, e in got) == WIDE
    # Windows of the str, of the bytes and of the file agree, and none holds a cut character.
    path = tmp_path / "wide.txt"
    path.write_bytes(data)
    for fn, arg in [(vesk.head, 1), (vesk.head, 3), (vesk.tail, 1), (vesk.tail, 4), (vesk.lines, "2..5")]:
        window = fn(arg, WIDE, unit=unit)
        assert "\ufffd" not in window, (fn.__name__, arg)
        assert window.encode() == fn(arg, data, unit=unit), (fn.__name__, arg)
        assert window == fn(arg, path=str(path), unit=unit), (fn.__name__, arg)
    assert vesk.head(1, "ééé ààà ççç\n", unit=unit) != "\ufffd"


def test_records_in_the_inputs_units():
    assert vesk.records("héllo\nwörld", "line") == [(0, 5), (6, 11)]
    assert vesk.records("héllo\nwörld".encode(), "line") == [(0, 6), (7, 13)]
    assert vesk.records("", "line") == []


@pytest.mark.parametrize("unit", ["line", "paragraph", "file", "block", "auto", "texture", "shape", "seam"])
def test_records_of_a_str_are_its_bytes_records_in_code_points(unit):
    data = MIXED.encode()
    spans = vesk.records(data, unit)
    assert spans, unit
    want = [(len(data[:s].decode("utf-8", "ignore")), len(data[:e].decode("utf-8", "ignore"))) for s, e in spans]
    assert vesk.records(MIXED, unit) == want


def test_records_refuses_units_and_inputs():
    with pytest.raises(ValueError) as refused:
        vesk.records("a", "nope")
    assert str(refused.value) == (
        '"nope" is not a record unit; write line, paragraph, file, period, seam, bind, bind:Q, auto, '
        "texture, shape, block, unit or unit:ROLE")
    with pytest.raises(TypeError, match="the input must be a str or bytes"):
        vesk.records(5, "nope")  # the input is checked before the unit
    with pytest.raises(TypeError, match="unit"):
        vesk.records("a", None)


# ---- templates --------------------------------------------------------------------------------

def test_templates_dictionaries():
    got = vesk.templates("error 1\nerror 2\n\n   \nerror 3\n")
    assert got == [{"count": 3, "records": [0, 1, 4], "readable": "error <number>", "pattern": '"error" \\N',
                    "rare": False, "covered": 3}]
    assert list(got[0]) == ["count", "records", "readable", "pattern", "rare", "covered"]
    assert vesk.templates("") == []
    assert vesk.templates(b"error 1\nerror 2\n")[0]["count"] == 2


def test_template_patterns_match_their_lines():
    text = 'user "bob" said hi\nuser "al" said hi\nok 10.0.0.1 up 5%\nok 10.0.0.2 up 7%\n'
    for t in vesk.templates(text):
        lines = text.splitlines()
        for n in t["records"]:
            assert vesk.parse(t["pattern"]).is_match(lines[n]), (t["pattern"], lines[n])


def test_template_patterns_match_their_lines_over_bytes_that_are_not_utf8():
    # The mining reads invalid bytes as U+FFFD, so lines that differ only in which invalid bytes
    # they hold share a literal; the pattern spelled for it must still match each of those lines,
    # and a literal of valid text stays a plain literal.
    text = (b"user caf\xe9 left\nuser caf\xe8 left\nsaw \xff\xfe at 5\nsaw \xfe\xff at 7\n"
            b"plain 1 ok\nplain 2 ok\n")
    lines = text.split(b"\n")
    got = vesk.templates(text)
    assert sorted(n for t in got for n in t["records"]) == [0, 1, 2, 3, 4, 5]
    assert [t["count"] for t in got] == [2, 2, 2]
    for t in got:
        p = vesk.parse(t["pattern"])
        for n in t["records"]:
            m = p.find(lines[n])
            assert m is not None and m.span() == (0, len(lines[n])), (t["pattern"], lines[n])
        if b"plain" not in lines[n]:   # no wildcard: the same line written in valid UTF-8 differs
            assert p.find(lines[n].decode("latin-1").encode()) is None, t["pattern"]
    assert '"plain" \\N "ok"' in [t["pattern"] for t in got]
    assert "\ufffd" in "".join(t["readable"] for t in got)


def test_rare_cuts():
    nine_and_one = "a 1\na 2\na 3\na 4\na 5\na 6\na 7\na 8\na 9\nx: y z\n"
    four_and_five = "a 1\na 2\na 3\na 4\nb: 1\nb: 2\nb: 3\nb: 4\nb: 5\n"
    cases = [
        (nine_and_one, None, {9: False, 1: True}),  # mean cut: 1 x 2 < 10, 9 x 2 >= 10
        (four_and_five, "5", {4: True, 5: False}),
        (nine_and_one, "10%", {9: False, 1: False}),  # 1 line is exactly a tenth of 10
        (nine_and_one, "10.01%", {9: False, 1: True}),
        (nine_and_one, "100%", {9: True, 1: True}),
    ]
    for text, cut, want in cases:
        got = {t["count"]: t["rare"] for t in vesk.templates(text, cut)}
        assert got == want, cut


def test_templates_windows_mine_the_window_alone():
    text = "a 1\na 2\nb: x\nb: y\nb: z\nc\n"
    for window in ({"head": 2}, {"tail": 3}, {"lines": "2..4"}):
        got = vesk.templates(text, **window)
        part = {"head": lambda: vesk.head(2, text), "tail": lambda: vesk.tail(3, text),
                "lines": lambda: vesk.lines("2..4", text)}[next(iter(window))]()
        assert got == vesk.templates(part), window
        assert min(n for t in got for n in t["records"]) == 0
    assert [t["count"] for t in vesk.templates(text, head=2)] == [2]


def test_templates_errors_in_order():
    cases = [
        ((5,), {}, TypeError, "the input must be a str or bytes"),
        (("a 1\n", "nope"), {"head": 1, "tail": 1}, ValueError, "nope"),
        (("a 1\n",), {"head": 1, "tail": 1}, ValueError, "^head=, tail= and lines= each name the part read; give one$"),
        (("a 1\n",), {"lines": "x"}, ValueError, "^lines= "),
        (("a 1\n",), {"head": -1}, (ValueError, OverflowError, TypeError), "head"),
        (("a 1\n", 5), {}, TypeError, "rare_under"),
    ]
    for args, kwargs, error, message in cases:
        with pytest.raises(error, match=message):
            vesk.templates(*args, **kwargs)
    with pytest.raises(ValueError) as refused:
        vesk.templates("a 1\n", "0")
    assert not str(refused.value).startswith("rare_under")


def test_templates_cut_refusals_say_what_is_wrong():
    # Each way a cut can be wrong has its own message, the same from the function and the pattern anchor.
    cases = [
        ("0%", '"0%": a share is above 0% and at most 100%'),
        ("1.234%", '"1.234%" is not a share; write a percentage to hundredths, as in 1% or 0.25%'),
        ("42949673%", '"42949673%" is too large a share'),
        ("4294967296", '"4294967296": number too large to fit in target type'),
        ("1.5", '"1.5" is not a count of lines or a share; write 5 or 1%'),
    ]
    for cut, message in cases:
        with pytest.raises(ValueError) as refused:
            vesk.templates("a 1\n", rare_under=cut)
        assert str(refused.value) == message, cut
        with pytest.raises(ValueError) as refused:
            vesk.Pattern("@shape:rare<" + cut + " .")
        assert str(refused.value).endswith(": " + message), cut


# Cutting a log under the units that read the text-structure fields: the fields were held whole
# (some twenty bytes a position, the lexer's tokens, the sorted bonds), about 8 N beside the
# input and the list for a 12 MB log. Read a block at a time they hold the models and one block;
# the cuts reach the binding as four bytes a record, which belong to the records returned.
RECORDS_MEMORY = r"""
import gc, json, sys, vesk
unit, size = sys.argv[1], int(sys.argv[2])

def status(field):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024

parts, n, i = [], 0, 0
while n < size:
    line = (f"2024-03-{i % 28 + 1:02} 1{i % 10}:{i * 7 % 60:02}:{i * 13 % 60:02} node{i % 17} sshd[{4000 + i % 997}]: "
            f"{('Accepted password', 'Failed password', 'Connection closed')[i % 3]} for user{i * 31 % 211} "
            f"from 10.{i % 7}.{i * 3 % 256}.{i * 11 % 256} port {1024 + i * 37 % 60000} ssh2\n")
    parts.append(line)
    n += len(line)
    i += 1
text = "".join(parts)
del parts
vesk.records(text[:3000], unit)  # the module's one-time tables are not the cutting's
gc.collect()
before = status("VmRSS")
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")  # the peak starts again from here
found = vesk.records(text, unit)
peak = status("VmHWM") - before
held = status("VmRSS") - before
count = len(found)
del found
gc.collect()
print(json.dumps({"input": len(text), "peak": peak, "list": held - (status("VmRSS") - before), "records": count}))
"""


@pytest.mark.parametrize("unit", ["seam", "bind", "bind:50", "auto"])
def test_cutting_into_field_records_holds_at_most_twice_the_input(unit):
    if "libasan" in os.environ.get("LD_PRELOAD", ""):
        pytest.skip("under the address sanitizer its shadow memory and quarantine dominate what is resident")
    run = subprocess.run([sys.executable, "-c", RECORDS_MEMORY, unit, str(12_000_000)], capture_output=True,
                         text=True, timeout=600, env=dict(os.environ))
    assert run.returncode == 0, run.stderr
    got = json.loads(run.stdout)
    assert got["records"] > got["input"] // 4, got  # a cut every few bytes: the list dwarfs the text
    working = got["peak"] - got["list"] - 4 * got["records"]
    assert working <= 2 * got["input"], f"{working / got['input']:.2f} N beside the input and the records: {got}"
