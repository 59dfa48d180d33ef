"""Pattern(source, lib=...): shape and pattern files read into the pattern's shape set."""
import codecs
import os

import pytest

import vesk

CODES = "# order codes\nshape code = `[A-Z]{3}-[0-9]{2}`\r\nlet greet = \"hello\" \\W\ntest codes accepts \"ABC-12\"\n"


@pytest.fixture
def lib(tmp_path):
    def write(name, text, encoding="utf-8", mark=b""):
        path = tmp_path / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(mark + text.encode(encoding) if isinstance(text, str) else text)
        return str(path)

    return write


def texts(matches):
    return [m.text for m in matches]


def test_no_files_is_the_plain_pattern():
    line = "GET /a 200 and POST /b 500"
    want = texts(vesk.Pattern(r"\W \{path}").scan(line))
    for lib in (None, [], ()):
        assert texts(vesk.Pattern(r"\W \{path}", lib=lib).scan(line)) == want


def test_shapes_kinds_and_lets_across_files(lib):
    a = lib("a.vesk", CODES)
    b = lib("b.vesk", 'kind pair = \\{code} "/" \\{code}\n')
    text = "x ABC-12 y ABC-12/DEF-34 hello bob"
    assert texts(vesk.Pattern(r"\{code}", lib=a).scan(text)) == ["ABC-12", "ABC-12", "DEF-34"]
    # A later file sees what earlier ones declared; its kind fuses the run into one token.
    assert texts(vesk.Pattern(r"\{pair}", lib=[a, b]).scan(text)) == ["ABC-12/DEF-34"]
    assert texts(vesk.Pattern(r"\{greet}", lib=a).scan(text)) == ["hello bob"]
    # The same file as UTF-16 behind its mark reads the same.
    wide = lib("wide.vesk", CODES, "utf-16-le", codecs.BOM_UTF16_LE)
    assert texts(vesk.Pattern(r"\{code}", lib=wide).scan(text)) == ["ABC-12", "ABC-12", "DEF-34"]
    # Bytes that are not UTF-8 (here in a comment) are read as U+FFFD, not refused.
    latin = lib("latin.vesk", b"# caf\xe9\nlet cafe = \"cafe\"\n")
    assert texts(vesk.Pattern(r"\{cafe}", lib=latin).scan("a cafe")) == ["cafe"]


def test_find_and_is_match_agree_with_scan_under_file_shapes(lib):
    a = lib("a.vesk", CODES)
    b = lib("b.vesk", 'kind pair = \\{code} "/" \\{code}\n')
    inputs = ["", "nothing here", "ABC-12", "xx ABC-12/DEF-34 GHI-56/JKL-78", b"bytes ABC-12/DEF-34"]
    for source in (r"\{pair}", r"\{code}", r"\{code} \W"):
        p = vesk.Pattern(source, lib=[a, b])
        for text in inputs:
            found = p.scan(text)
            first = p.find(text)
            assert p.is_match(text) == bool(found)
            assert (first.start, first.end) == (found[0].start, found[0].end) if found else first is None
            assert texts(p.find_iter(text)) == texts(found)
            # A window is scanned as if it were the whole input, results at the input's offsets.
            assert [(m.start, m.text) for m in p.scan(text, head=1)] == [(m.start, m.text) for m in found]


def test_file_names_in_patterns_resolve_against_the_file_folder(lib, tmp_path, monkeypatch):
    lib("sets/names.txt", "alice\nbob\n")
    users = lib("sets/users.vesk", "let user = \\W{in=@names.txt}\n")
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    monkeypatch.chdir(elsewhere)
    assert texts(vesk.Pattern(r"\{user}", lib=users).scan("alice carol bob")) == ["alice", "bob"]
    monkeypatch.chdir(tmp_path)
    assert texts(vesk.Pattern(r"\{user}", lib=os.path.join("sets", "users.vesk")).scan("bob")) == ["bob"]
    # The base folder lasts for the read of the file only: the pattern's own names are the caller's.
    with pytest.raises(ValueError) as e:
        vesk.Pattern(r"\W{in=@names.txt}", lib=users)
    assert "names.txt" in str(e.value)


def test_errors(lib, tmp_path):
    bad = lib("bad.vesk", "let ok = \"x\"\n\n# comment\nshape code = `[A-Z]+`\n")
    with pytest.raises(ValueError) as e:
        vesk.Pattern("x", lib=bad)
    assert str(e.value) == f"{bad}: line 4: the pattern must be bounded; `*`, `+` and `{{m,}}` have no fixed length"
    library_only = lib("pattern.vesk", "\\W \\N\n")
    with pytest.raises(ValueError) as e:
        vesk.Pattern("x", lib=library_only)
    assert str(e.value) == (
        f"{library_only}: line 1: unknown declaration `\\W`; a line opens with let, kind, shape, shape-after, test or rule"
    )
    missing = str(tmp_path / "missing.vesk")
    with pytest.raises(ValueError) as e:
        vesk.Pattern("x", lib=[lib("good.vesk", CODES), missing])
    assert str(e.value) == f"cannot read the pattern file: {missing}: No such file or directory (os error 2)"
    fifo = str(tmp_path / "fifo")
    os.mkfifo(fifo)
    with pytest.raises(ValueError) as e:
        vesk.Pattern("x", lib=fifo)  # refused, not waited on
    assert str(e.value) == f"cannot read the pattern file: {fifo}: not a regular file (a named pipe)"
    for wrong in (3, [bad, 3], b"bad.vesk"):
        with pytest.raises(TypeError) as e:
            vesk.Pattern("x", lib=wrong)
        assert str(e.value).startswith("lib= takes a pattern file's path, or a list of them: TypeError: ")
    # A file that declares only lets and tests parses the source against them, and lexes as usual.
    lets = lib("lets.vesk", 'let word2 = \\W \\W\ntest t accepts "a b"\n')
    assert texts(vesk.parse(r"\{word2}", lib=lets).scan("one two three")) == ["one two"]


def test_files_a_pattern_names_are_never_waited_on(tmp_path):
    # A set file that names a FIFO would block the read for ever.
    fifo = str(tmp_path / "fifo")
    os.mkfifo(fifo)
    with pytest.raises(ValueError) as e:
        vesk.Pattern(r"\W{in=@%s}" % fifo)
    assert str(e.value).endswith(f"cannot read the set {fifo}: not a regular file (a named pipe)")


RULES = (
    'let login = "from" \\I:addr "port" \\N:port\n'
    "fields login {addr:octet1} {[int]port}\n"
    'rule root error "root login from ${addr}" = "root" \\{login}\n'
    "rule weak_tls\n"
    '    pattern = "TLS" \\N:v\n'
    "    message = old TLS ${v}\n"
    "    fix = TLS 1.3\n"
    "meta root owner = sec\n"
)


def test_rules_and_field_lines_in_a_library(lib):
    path = lib("rules.vesk", RULES)
    text = "root from 10.0.0.1 port 22; alice from 10.0.0.2 port 23; TLS 1.0"
    # A rule is a let of its name; field lines and one-field lines declare nothing to match.
    assert texts(vesk.Pattern(r"\{root}", lib=path).scan(text)) == ["root from 10.0.0.1 port 22"]
    assert texts(vesk.Pattern(r"\{weak_tls}", lib=path).scan(text)) == ["TLS 1.0"]
    assert texts(vesk.Pattern(r"\{login}", lib=path).scan(text)) == ["from 10.0.0.1 port 22", "from 10.0.0.2 port 23"]


@pytest.mark.parametrize(
    "tail, message",
    [
        ("fields root {addr} {host}", "line 9: {host}: template references ${host} but the pattern binds no such capture"),
        ("fields login {port}", "line 9: login has a fields line already"),
        ('rule root "again" = "x"', "line 9: rule root is declared twice"),
        ("fix nobody = x", "line 9: no rule named nobody is declared above this line"),
        ("rule bad\n    pattern = \\N\n", "line 9: rule bad has no `message = TEXT` line"),
        ("rule bad\n  pattern = \\N:n\n  message = ${m}", "line 9: message error at byte 0: template references ${m} but "
         "the pattern binds no such capture"),
    ],
)
def test_rule_and_field_line_errors_name_file_and_line(lib, tail, message):
    path = lib("rules.vesk", RULES + tail + "\n")
    with pytest.raises(ValueError) as e:
        vesk.Pattern("x", lib=path)
    assert str(e.value) == f"{path}: {message}"


def test_lets_that_double_at_every_line_are_refused_at_a_stated_size(lib):
    # Each let names the one before twice: copied where it is named, line k costs 2**k nodes.
    # 23 lines used to take 16 s and 2.9 GB; the parse now stops once a pattern's lets pass
    # 250000 nodes, on the line that would pass it.
    chain = ['let a0 = "w"'] + [f"let a{k} = \\{{a{k - 1}}} \\{{a{k - 1}}}" for k in range(1, 23)]
    path = lib("chain.vesk", "\n".join(chain) + "\n")
    message = (r": line 18: pattern error at byte 9: \\\{a16\} would make this pattern more than 250000 nodes of "
               r"lets; a let is copied wherever it is named$")
    for load in (lambda: vesk.PatternSet.from_file(path), lambda: vesk.Pattern(r"\{a22}", lib=path)):
        with pytest.raises(ValueError, match=message):
            load()
    # Below the limit the chain reads and matches as written.
    short = lib("short.vesk", "\n".join(chain[:5]) + "\n")
    assert texts(vesk.Pattern(r"\{a4}", lib=short).scan("w " * 20)) == ["w " * 15 + "w"]
    members = vesk.PatternSet.from_file(short)
    assert members.names == [f"a{k}" for k in range(5)]
    assert members.matches("w w w w") == [0, 1, 2]


def test_a_later_let_of_a_name_hides_the_earlier_one_in_many_lets(lib):
    # Lets are found by name however many there are; a later let of a name wins from the
    # next line on, and a rule is a let under its name.
    lines = [f'let x{k} = "v{k}"' for k in range(3000)]
    lines += ['let x7 = "seven"', 'let y = \\{x7} \\{x2999}', 'rule r "found" = \\{x0}', 'let z = \\{r}']
    path = lib("many.vesk", "\n".join(lines) + "\n")
    assert texts(vesk.Pattern(r"\{y}", lib=path).scan("v7 v2999 seven v2999")) == ["seven v2999"]
    assert texts(vesk.Pattern(r"\{z}", lib=path).scan("v1 v0")) == ["v0"]
    members = vesk.PatternSet.from_file(path)
    assert len(members.names) == 3004
    assert members.matches("seven v2999") == [2999, 3000, 3001]


# Shape files beside texts that do and do not hold their shapes: a shape no text holds, the codes
# some texts hold, and a shape that swallows a literal the patterns read.
SHAPE_FILES = {
    "never": "shape code = `[A-Z]{3}-[0-9]{2}-QZX`\n",
    "codes": "shape code = `[A-Z]{3}-[0-9]{2}`\n",
    "swallows": "shape code = `error[0-9]{1,3}`\n",
}
SOURCES = [r'"error"', r'"port" \N', r"\W \N", r'"Failed" "password"', r"\I", r'"from" \I:addr', r"^ \W", r"\W $",
           r'!~($) "Failed" !~($) "password"', r'(?orbit:case "error") \W:w']
LINES = ["Failed password for root from 10.0.0.7 port 22 ssh2", "error7 at ABC-12 port 80", "ERROR disk full",
         "an error in ABC-12-QZX", "port\n22 from\r\n10.1.2.3", "x=1 error", "ABC-12 error 5"]


def shaped_texts():
    """Texts with and without each file's shapes, at line starts and ends, LF and CRLF, long enough
    for the windows and routes of a large input."""
    out = []
    for i in range(len(LINES)):
        chosen = [LINES[(i + k) % len(LINES)] for k in range(3)]
        out.append("\n".join(chosen))
        out.append("\r\n".join(chosen) + "\r\n")
    plain = [line for line in LINES if "ABC" not in line and "error7" not in line]
    out.append("\n".join(plain * 2000))
    out.append("\n".join(plain * 2000) + "\nlast ABC-12-QZX error7 ABC-12")
    return out


@pytest.mark.parametrize("name", sorted(SHAPE_FILES))
def test_a_shape_file_answers_as_the_lex_under_its_shapes(lib, name):
    path = lib(f"{name}.vesk", SHAPE_FILES[name])
    for source in SOURCES:
        p = vesk.Pattern(source, lib=path)
        # Naming a shape in a branch that never matches keeps the whole lex under the shapes.
        whole = vesk.Pattern(f'({source}) | \\{{code}} "qqq_never"', lib=path)
        for text in shaped_texts():
            for given in (text, text.encode()):
                want = whole.scan(given)
                got = p.scan(given)
                assert [(m.span(), m.captures) for m in got] == [(m.span(), m.captures) for m in want], (source, given[:80])
                first = p.find(given)
                assert (first.span() if first else None) == (want[0].span() if want else None)
                assert p.is_match(given) == bool(want)
                assert p.split(given) == whole.split(given)
