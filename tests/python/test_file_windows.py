"""head, tail, lines and read: windows of a text in memory and of files read no further than the
window needs."""
import codecs
import os

import pytest

import vesk

TEXT = "alpha one\nbeta two\n\ngamma ü three\n😀 delta\n\n\nepsilon\n"


def test_windows_of_an_input_come_back_in_its_type():
    cases = [
        (vesk.head, (2, "a\nb\nc"), "a\nb\n"),
        (vesk.head, (2, b"a\nb\nc"), b"a\nb\n"),
        (vesk.tail, (1, "a\nb\n"), "b\n"),
        (vesk.tail, (1, b"a\nb\nc"), b"c"),
        (vesk.lines, ("2..2", "a\nb\nc"), "b\n"),
        (vesk.lines, ("4..", "a\nb\nc"), ""),
        (vesk.head, (1, "p one\nstill\n\np two\n"), "p one\n"),
    ]
    for fn, args, want in cases:
        assert fn(*args) == want, (fn.__name__, args)
    assert vesk.head(1, "p one\nstill\n\np two\n", unit="paragraph") == "p one\nstill\n"
    assert vesk.tail(1, input=b"p one\n\n\np two", unit="paragraph") == b"p two"


ENCODINGS = [
    ("utf-8", b""),
    ("utf-8", codecs.BOM_UTF8),
    ("utf-16-le", codecs.BOM_UTF16_LE),
    ("utf-16-be", codecs.BOM_UTF16_BE),
    ("utf-32-le", codecs.BOM_UTF32_LE),
    ("utf-32-be", codecs.BOM_UTF32_BE),
]
# Recognised without a mark only when plausible as text in one script: plain ASCII here.
PLAIN = TEXT.replace("ü ", "").replace("😀 ", "")


@pytest.mark.parametrize("codec,mark,text", [e + (TEXT,) for e in ENCODINGS] + [("utf-16-le", b"", PLAIN)])
def test_a_file_reads_as_its_decoded_text_does_in_memory(tmp_path, codec, mark, text):
    path = tmp_path / "t.txt"
    path.write_bytes(mark + text.encode(codec))
    p = str(path)
    assert vesk.read(p) == text
    for unit in ("line", "paragraph", "file"):
        for n in (0, 1, 2, 4, 100):
            assert vesk.head(n, path=p, unit=unit) == vesk.head(n, text, unit=unit), (unit, n)
            assert vesk.tail(n, path=p, unit=unit) == vesk.tail(n, text, unit=unit), (unit, n)
        for r in ("1", "2..3", "3..", "..2", "9..12"):
            assert vesk.lines(r, path=p, unit=unit) == vesk.lines(r, text, unit=unit), (unit, r)


# A file without a mark is read as UTF-16 only when its units show the zero high bytes of
# mostly-ASCII text; any other bytes that are not UTF-8 are refused as such, never read as
# UTF-16 (a Latin-1 line used to come back as Han characters).
@pytest.mark.parametrize("data,want", [
    (b"a\xf1o and\n", None),                                        # Latin-1, even length
    ("caf\xe9 cr\xe8me br\xfbl\xe9e\n".encode("latin-1"), None),
    ("中文 文本".encode("utf-16-le"), None),                          # one script, no ASCII pattern
    # UTF-8 with one NUL is UTF-8, taken as it is.
    ("2026-01-02 job \u2713 done\x00ok\n".encode("utf-8"), "2026-01-02 job \u2713 done\x00ok\n"),
    ("line one\nline two\n".encode("utf-16-le"), "line one\nline two\n"),
    ("line one\nline two\n".encode("utf-16-be"), "line one\nline two\n"),
    ("name: Привет\n".encode("utf-16-le"), "name: Привет\n"),
])
def test_a_file_without_a_mark_is_utf16_only_on_strong_evidence(tmp_path, data, want):
    path = tmp_path / "t.txt"
    path.write_bytes(data)
    p = str(path)
    if want is None:
        for read in (lambda: vesk.read(p), lambda: vesk.head(1, path=p, unit="file")):
            with pytest.raises(ValueError, match=r"t\.txt: its text is not UTF-8|t\.txt: what was read is not UTF-8"):
                read()
    else:
        assert vesk.read(p) == want
        assert vesk.head(1, path=p) == want.split("\n")[0] + "\n"


# Files whose size the system reports as 0 (/proc) or as a page whatever they hold (/sys).
SIZE_IS_WRONG = [p for p in ("/proc/self/limits", "/sys/devices/system/cpu/online",
                             "/sys/kernel/mm/transparent_hugepage/enabled") if os.access(p, os.R_OK)]


@pytest.mark.skipif(not SIZE_IS_WRONG, reason="no /proc or /sys files here")
@pytest.mark.parametrize("path", SIZE_IS_WRONG)
def test_files_whose_reported_size_is_wrong_read_as_read_does(path):
    whole = vesk.read(path)
    assert whole and os.stat(path).st_size != len(whole.encode())
    for n in (1, 2, 40):
        assert vesk.tail(n, path=path) == vesk.tail(n, whole), n
        assert vesk.tail(n, path=path, unit="paragraph") == vesk.tail(n, whole, unit="paragraph"), n
        assert vesk.head(n, path=path) == vesk.head(n, whole), n
        assert vesk.lines(f"{n}..{n + 1}", path=path) == vesk.lines(f"{n}..{n + 1}", whole), n


def test_argument_errors_in_their_order():
    one_of = "give the input, a str or bytes, or path=, a file's path; one of them"
    bad_unit = 'unit= "lune" is not a record unit'
    cases = [
        (lambda: vesk.head(1), TypeError, one_of),
        (lambda: vesk.head(1, "x", path="p"), TypeError, one_of),
        (lambda: vesk.head(1, 5), TypeError, "the input must be a str or bytes"),
        (lambda: vesk.head(1, bytearray(b"x")), TypeError, "the input must be a str or bytes"),
        # The unit is read before anything else is looked at.
        (lambda: vesk.head(1, "x", unit="lune"), ValueError, bad_unit),
        (lambda: vesk.tail(1, unit="lune"), ValueError, bad_unit),
        (lambda: vesk.lines("0", "x"), ValueError, 'lines "0": records count from 1, so 0 names none'),
        (lambda: vesk.lines("3..1", path="nowhere"), ValueError, 'lines "3..1": the range starts at 3'),
        (lambda: vesk.head(-1, "x"), OverflowError, "head() argument 'n'"),
    ]
    for call, kind, start in cases:
        with pytest.raises(kind) as e:
            call()
        assert str(e.value).startswith(start), str(e.value)


def test_file_errors_name_the_path(tmp_path):
    latin = tmp_path / "latin.txt"
    latin.write_bytes("café crème à la".encode("latin-1"))  # odd length, no zero byte
    bad_later = tmp_path / "later.txt"
    bad_later.write_bytes(b"fine first line\n\xff\xfe\xfd broken\n")
    missing = str(tmp_path / "missing.txt")

    with pytest.raises(ValueError) as e:
        vesk.read(str(latin))
    assert str(e.value) == f"{latin}: its text is not UTF-8: invalid utf-8 sequence of 1 bytes from index 3"
    with pytest.raises(OSError) as e:
        vesk.read(missing)
    assert str(e.value) == f"{missing}: No such file or directory (os error 2)"
    with pytest.raises(OSError) as e:
        vesk.tail(1, path=str(tmp_path))
    assert str(e.value) == f"{tmp_path}: Is a directory (os error 21)"
    # Only the window must be UTF-8.
    assert vesk.head(1, path=str(bad_later)) == "fine first line\n"
    with pytest.raises(ValueError) as e:
        vesk.tail(1, path=str(bad_later))
    assert str(e.value) == f"{bad_later}: what was read is not UTF-8: invalid utf-8 sequence of 1 bytes from index 0"


def test_read_refuses_a_file_no_scan_takes_and_names_the_calls_that_read_it(tmp_path):
    # A scan takes under 4 GiB, so the text `read` would give of a larger file is refused before
    # the file is read, with the calls that read such a file named. The file is sparse: nothing
    # near 4 GiB is written or held.
    big = tmp_path / "big.log"
    with open(big, "wb") as f:
        f.seek(2**32 - 1)
        f.write(b"\nZZZ 7\n")
    with pytest.raises(ValueError) as e:
        vesk.read(str(big))
    assert str(e.value) == (
        f"{big}: the file is 4294967302 bytes; read gives the text of a whole-input call, which takes under "
        "4 GiB (4294967296 bytes): head, tail and lines with path= read any size, and a StreamScanner takes "
        "it in chunks")


def test_a_fifo_or_device_is_refused_without_blocking(tmp_path):
    fifo = str(tmp_path / "fifo")
    os.mkfifo(fifo)
    # No writer ever opens the FIFO: a blocking open would hang here.
    for call in (lambda: vesk.head(1, path=fifo), lambda: vesk.tail(1, path=fifo), lambda: vesk.read(fifo)):
        with pytest.raises(OSError) as e:
            call()
        assert str(e.value) == f"{fifo}: not a regular file (a named pipe)"
    with pytest.raises(OSError) as e:
        vesk.read("/dev/zero")  # would never end if it were read
    assert str(e.value) == "/dev/zero: not a regular file (a character device)"


def test_docstrings_and_signatures():
    assert vesk.head.__text_signature__ == '(n, input=None, *, path=None, unit="line")'
    assert vesk.read.__doc__ == (
        "The text of the file at `path` as a scan reads it, decoded from the UTF\n"
        "encoding its byte order mark names. Text that is not UTF-8 once decoded\n"
        "raises `ValueError`."
    )


def test_paths_that_are_not_utf8_reach_their_file_from_every_function(tmp_path):
    # A name with bytes that are not UTF-8 comes from os functions as a str holding surrogates;
    # every function that takes a path takes that str, or the bytes themselves.
    raw = os.path.join(os.fsencode(tmp_path), b"log\xff\xe9.txt")
    text = "n 1\ntwo\nthree\n"
    name = os.fsdecode(raw)
    for path in (name, raw):
        with open(raw, "w", encoding="utf-8") as f:
            f.write(text)
        assert vesk.read(path) == text
        assert vesk.head(1, path=path) == vesk.head(1, text) == "n 1\n"
        assert vesk.tail(1, path=path) == vesk.tail(1, text) == "three\n"
        assert vesk.lines("2", path=path) == vesk.lines("2", text) == "two\n"
        assert vesk.head(1, path=path, unit="paragraph") == text
        assert vesk.texture(path=path) == vesk.texture(text)
        assert vesk.files(path) == [name] and vesk.files([path]) == [name]
        p = vesk.Pattern(r"\N:n")
        assert p.diff("2", path) == f"--- {name}\n+++ {name}\n@@ -1,3 +1,3 @@\n-n 1\n+n 2\n two\n three\n"
        assert p.rewrite_file("2", path) == 1
        assert open(raw, encoding="utf-8").read() == text.replace("1", "2")

    lib = os.path.join(os.fsencode(tmp_path), b"codes\xff.vesk")
    with open(lib, "w", encoding="utf-8") as f:
        f.write("shape code = `[A-Z]{3}-[0-9]{2}`\nlet order = \"order\" \\{code}\n")
    # lib= and PatternSet.from_file take a str path alone, as ever, now also one with surrogates.
    assert vesk.Pattern(r"\{order}", lib=os.fsdecode(lib)).find("an order ABC-12").text == "order ABC-12"
    assert vesk.Pattern(r"\{code}", lib=[os.fsdecode(lib)]).find("ABC-12").text == "ABC-12"
    assert vesk.PatternSet.from_file(os.fsdecode(lib)).names == ["order"]
    broken = lib + b".broken"
    with open(broken, "w", encoding="utf-8") as f:
        f.write("shape id = [0-9]{4}\n")
    with pytest.raises(ValueError) as e:
        vesk.Pattern("x", lib=os.fsdecode(broken))
    assert str(e.value) == os.fsdecode(broken) + ": line 1: the pattern must be enclosed in backticks"

    # Errors begin with the name as the caller's str spells it, whichever form was given.
    gone = raw + b".gone"
    for path in (os.fsdecode(gone), gone):
        for call in (lambda: vesk.read(path), lambda: vesk.tail(1, path=path), lambda: vesk.texture(path=path)):
            with pytest.raises(OSError) as e:
                call()
            assert str(e.value) == os.fsdecode(gone) + ": No such file or directory (os error 2)"
    for call in (lambda: vesk.Pattern("x", lib=os.fsdecode(gone)),
                 lambda: vesk.PatternSet.from_file(os.fsdecode(gone))):
        with pytest.raises(ValueError) as e:
            call()
        assert str(e.value) == ("cannot read the pattern file: " + os.fsdecode(gone) +
                                ": No such file or directory (os error 2)")
    latin = raw + b".latin"
    with open(latin, "wb") as f:
        f.write("café crème à la".encode("latin-1"))
    with pytest.raises(ValueError) as e:
        vesk.read(latin)
    assert str(e.value) == (os.fsdecode(latin) +
                            ": its text is not UTF-8: invalid utf-8 sequence of 1 bytes from index 3")
    # Anything but a str or bytes is still refused by type, naming the argument.
    with pytest.raises(TypeError, match=r"^read\(\) argument 'path' must be str or bytes, not int$"):
        vesk.read(5)
    with pytest.raises(TypeError, match=r"^head\(\) argument 'path' must be str or bytes, not int$"):
        vesk.head(1, path=5)
