"""PatternSet: several patterns asked together, from a list or a pattern file, against one
Pattern per member."""
import os
import random
import pathlib

import pytest

import vesk

LOGS = pathlib.Path(__file__).resolve().parents[2] / ".." / "shared" / "data" / "loghub"

BANK = [
    r'"error"', r'"Failed" "password"', r"\I", r'"port" \N:port', r'"user" \W:who', r"\T",
    r'"from" \I:addr "port" \N:port', r"\N{>1000}", r'"a" | "the" \W', r"\W:w =w", r"^ \W",
    r'(?orbit:case "error")', r"\{log_level}", r"(\W:x)+ \N", r'"no" "such" "thing"',
]


def sample(system):
    path = LOGS / system / f"{system}_2k.log"
    if path.exists():
        return path.read_text(encoding="utf-8", errors="replace")
    return (pathlib.Path(__file__).resolve().parents[2] / "examples" / "data" / "sample.log").read_text()


def as_tuples(pairs):
    return [(i, m.span(), m.text, m.captures) for i, m in pairs]


@pytest.mark.parametrize("system", ["OpenSSH", "Linux", "Apache"])
@pytest.mark.parametrize("kind", [str, bytes])
def test_every_question_agrees_with_one_pattern_per_member(system, kind):
    text = sample(system)
    if kind is bytes:
        text = text.encode()
    s = vesk.PatternSet(BANK)
    singles = [vesk.Pattern(p) for p in BANK]
    every = [(i, m) for i, p in enumerate(singles) for m in p.scan(text)]
    every.sort(key=lambda im: (im[1].byte_start, im[1].byte_end, im[0]))
    assert as_tuples(s.scan(text)) == as_tuples(every)
    firsts = [(i, p.find(text)) for i, p in enumerate(singles)]
    firsts = [(i, m) for i, m in firsts if m is not None]
    assert as_tuples(s.matches_with_spans(text)) == as_tuples(firsts)
    assert s.matches(text) == [i for i, _ in firsts]
    assert s.is_match(text) is bool(firsts)


def test_names_len_and_the_empty_set():
    s = vesk.PatternSet([r"\N", vesk.Pattern(r"\W")])
    assert len(s) == 2 and s.names == ["0", "1"]
    empty = vesk.PatternSet([])
    assert len(empty) == 0 and empty.names == []
    assert empty.scan("a 1") == [] and empty.matches("a 1") == [] and empty.matches_with_spans("a 1") == []
    assert empty.is_match("a 1") is False and empty.matches_at("a 1", 0) == []


def test_two_copies_report_each_match_twice_in_member_order():
    s = vesk.PatternSet([r"\N", r"\N"])
    assert [(i, m.text) for i, m in s.scan("1 x 2")] == [(0, "1"), (1, "1"), (0, "2"), (1, "2")]
    assert s.matches("1 x 2") == [0, 1]


def test_first_matches_come_in_member_order_and_registers_stay_with_their_member():
    s = vesk.PatternSet([r"\W:word", r'"later" \N:n', r"\N:n"])
    got = s.matches_with_spans("7 later 8 then")
    assert [(i, m.text, m.captures) for i, m in got] == [
        (0, "later", {"word": "later"}), (1, "later 8", {"n": "8"}), (2, "7", {"n": "7"})]
    assert [i for i, _ in s.scan("7 later 8 then")] == [2, 0, 1, 2, 0]


def test_matches_at_counts_positions_in_the_inputs_units():
    s = vesk.PatternSet([r'"x"', r"\N"])
    text = "é x 1 é"
    assert s.matches_at(text, 0) == [0, 1]
    assert s.matches_at(text, 3) == [1]            # characters: past "é x"
    assert s.matches_at(text.encode(), 3) == [0, 1]  # bytes: "é" is two, so "x" still lies ahead
    assert s.matches_at(text, 100) == [] and s.matches_at(text.encode(), 10**19) == []
    with pytest.raises(TypeError, match="'at'"):
        s.matches_at(text, None)
    for bad in (-1, 2**64):
        with pytest.raises(OverflowError, match="'at'"):
            s.matches_at(text, bad)


def test_matches_at_keeps_the_input_start_where_the_input_starts():
    # A position only says where matches may start: `\A` still holds at the input's first token,
    # not at the first token from `at` on.
    s = vesk.PatternSet([r"\A \W", r"\N"])
    assert s.matches_at("a 1\nb 2", 3) == [1]
    assert s.matches_at("a 1\nb 2", 0) == [0, 1]
    assert s.matches_at("  a 1", 1) == [0, 1]  # blanks before the first token: it still starts the input
    # `\G` is where the search starts, as for a scan: at `at`.
    assert vesk.PatternSet([r"\G \W", r"\A \W"]).matches_at("a 1\nb 2", 3) == [0]


# Members of every road the set takes: a byte route, the union of the single pass, a member of
# its own (more registers than the union holds), the set engine (looks), a library shape; anchored
# on the input's start and end, on lines, and looking back.
AT_MEMBERS = [
    r"\A \W", r"\A \W \N", r"^ \W", r"\W $", r"\N \z", r'"ERROR"', r"\N", r"\W \N",
    r"(\W:a) (\W:b) (\N:c) (\W:d)", r"~<(\W) \N", r"\N ~<(\N) \W", r"\W !~<(\W) \W", r"\{log_level} \W",
    r"\A \{log_level}",
]


def positions_no_match_straddles(pattern, text):
    """The positions (in the text's units) that no match of the whole text starts before and ends
    after: from such a position the matches of a search that starts there are the whole scan's
    that start there or later. One inside a match may find a match the whole scan's leftmost
    choice went past, and has no answer to compare with."""
    inside = set()
    for m in pattern.scan(text):
        inside.update(range(m.start + 1, m.end))
    return [at for at in range(len(text) + 2) if at not in inside]


@pytest.mark.parametrize("shaped", [False, True], ids=["plain", "under a shape file"])
@pytest.mark.parametrize("as_bytes", [False, True], ids=["str", "bytes"])
def test_matches_at_lists_each_member_its_own_pattern_finds_from_there(as_bytes, shaped, tmp_path):
    rng = random.Random(88)
    words = ["a", "b", "ERROR", "WARN", "info", "1", "22", "é", "日本", "\n", "\n", " ", "x:", "(", ")", "'q'",
             "ABC-12"]
    texts = ["a 1\nb 2", "  a 1", "ERROR 5 a\n1 b WARN 7"]
    texts += ["".join(rng.choice(words) + rng.choice([" ", " ", "", "\n"]) for _ in range(rng.randint(1, 14)))
              for _ in range(40)]
    if shaped:
        # The file's shape makes `ABC-12` one token for every member: the set answers under it,
        # as each member built with the same file does.
        shapes = tmp_path / "shapes.vesk"
        shapes.write_text("shape code = `[A-Z]{3}-[0-9]{2}`\n")
        members = tmp_path / "members.vesk"
        members.write_text("shape code = `[A-Z]{3}-[0-9]{2}`\n" + "".join(m + "\n" for m in AT_MEMBERS))
        alone = [vesk.Pattern(m, lib=str(shapes)) for m in AT_MEMBERS]
        s = vesk.PatternSet.from_file(str(members))
        assert len(s) == len(AT_MEMBERS)
    else:
        alone = [vesk.Pattern(m) for m in AT_MEMBERS]
        s = vesk.PatternSet(AT_MEMBERS)
    compared = 0
    for text in texts:
        text = text.encode() if as_bytes else text
        scans = [[m.start for m in p.scan(text)] for p in alone]
        free = [set(positions_no_match_straddles(p, text)) for p in alone]
        for at in range(len(text) + 2):
            got = s.matches_at(text, at)
            for i, starts in enumerate(scans):
                if at not in free[i]:
                    continue
                compared += 1
                assert (i in got) == any(start >= at for start in starts), (AT_MEMBERS[i], text, at)
    assert compared > 5000


@pytest.mark.parametrize(
    "call", [lambda s: s.scan(1), lambda s: s.matches(None), lambda s: s.is_match([]),
             lambda s: s.matches_with_spans(3.0), lambda s: s.matches_at(b"x".decode, 0)])
def test_an_input_that_is_no_text_is_a_type_error(call):
    with pytest.raises(TypeError, match="the input must be a str or bytes"):
        call(vesk.PatternSet([r"\N"]))


def test_bad_members():
    with pytest.raises(ValueError, match=r"^pattern error at byte \d+: "):
        vesk.PatternSet([r"\N", "("])
    with pytest.raises(TypeError):
        vesk.PatternSet("\\N")
    with pytest.raises(TypeError):
        vesk.PatternSet([r"\N", 3])
    with pytest.raises(TypeError):
        vesk.PatternSet(5)


def test_docstrings():
    assert vesk.PatternSet.__doc__ == "Patterns asked together over one input."
    assert vesk.PatternSet.is_match.__doc__ == "Whether any pattern matches."
    assert vesk.PatternSet.matches.__doc__ == "The indices of the patterns that match, in order."
    assert vesk.PatternSet.matches_at.__doc__ == (
        "The indices of the patterns that match at or after `at`, a position in the input's units.")


def test_from_file_names_lets_and_line_numbers(tmp_path):
    path = tmp_path / "set.vesk"
    path.write_text('# members\nshape code = `[A-Z]{3}-[0-9]{2}`\n\\N "items"\nlet order = "order" \\{code}\n'
                    'kind pair = \\N "x" \\N\n\\{pair}\n')
    s = vesk.PatternSet.from_file(str(path))
    assert s.names == ["3", "order", "6"]
    text = "order ABC-12 with 3 items, size 2 x 4"
    assert s.matches(text) == [0, 1, 2]
    assert [(i, m.text) for i, m in s.scan(text)] == [(1, "order ABC-12"), (0, "3 items"), (2, "2 x 4")]
    assert s.matches_at(text, 20) == [2]
    only_shapes = tmp_path / "shapes.vesk"
    only_shapes.write_text("shape code = `[A-Z]{3}-[0-9]{2}`\nkind pair = \\N \\N\n")
    assert len(vesk.PatternSet.from_file(str(only_shapes))) == 0


def test_from_file_errors(tmp_path):
    with pytest.raises(ValueError, match="^cannot read the pattern file: "):
        vesk.PatternSet.from_file(str(tmp_path / "missing.vesk"))
    # A file that cannot be read is named the same way by a set and by a pattern's lib=.
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    for path, reason in [
        (str(tmp_path / "missing.vesk"), "No such file or directory (os error 2)"),
        (str(fifo), "not a regular file (a named pipe)"),
        (str(tmp_path), "Is a directory (os error 21)"),
    ]:
        messages = []
        for load in (vesk.PatternSet.from_file, lambda p: vesk.Pattern(r"\W", lib=p)):
            with pytest.raises(ValueError) as e:
                load(path)
            messages.append(str(e.value))
        assert messages == [f"cannot read the pattern file: {path}: {reason}"] * 2, path
    bad = tmp_path / "bad.vesk"
    bad.write_text('"ok"\nshape = nothing\n')
    with pytest.raises(ValueError) as e:
        vesk.PatternSet.from_file(str(bad))
    assert str(e.value).startswith(str(bad) + ": line 2: ")


def test_members_keep_their_lib_shapes(tmp_path):
    codes = tmp_path / "codes.vesk"
    codes.write_text("shape code = `[A-Z]{3}-[0-9]{2}`\n")
    tickets = tmp_path / "tickets.vesk"
    tickets.write_text("shape ticket = `T[0-9]{4}`\n")
    text = "ABC-12 and T1234 and 7"
    same = vesk.PatternSet([vesk.Pattern(r"\{code}", lib=str(codes)), vesk.Pattern(r'"and" \{code}', lib=str(codes))])
    assert same.matches("ABC-12 and XYZ-34") == [0, 1]
    mixed = vesk.PatternSet([vesk.Pattern(r"\{code}", lib=str(codes)), vesk.Pattern(r"\{ticket}", lib=str(tickets)), r"\N"])
    assert [(i, m.text) for i, m in mixed.scan(text)] == [(0, "ABC-12"), (1, "T1234"), (2, "7")]
    clash = tmp_path / "clash.vesk"
    clash.write_text("shape code = `[0-9]{6}`\n")
    with pytest.raises(ValueError, match="conflict"):
        vesk.PatternSet([vesk.Pattern(r"\{code}", lib=str(codes)), vesk.Pattern(r"\{code}", lib=str(clash))])


# Members led by a literal: `matches` settles them in windows around the literals' occurrences,
# `scan` over one lex of the whole input, and each single pattern on its own road.
LITERAL_LED = [
    r'"user" \W', r'"port" \N', r'"session" "opened"', r'"unix" \W', r'"Failed" \W \W',
    r'"root" "."', r'\W "from" \I', r'"ssh2" $', r'"end" \N', r'"quoted" \W',
]

EDGES = [
    "user",  # the literal is the whole input
    "port",  # ... without the token after it
    "port 22",  # ... at the very end
    "x user1 user\tbob\n",  # next to digits, then a match
    'say "user bob" and "unix foo"\nnothing here\n',  # inside quoted strings only
    'a "quoted\\\nuser bob" tail\nquoted text\n',  # a string crossing a line end
    "unix\nunix\nunix\nunix ok\n",  # occurrences on neighbouring lines
    "user" * 50 + " user x\r\nend 7\r\n",  # a long run of occurrences and CRLF lines
    "root\n.\n" + "filler line\n" * 30 + "Failed a b",  # matches across lines, one at the end
    "ssh2\n" + "x ssh2 y\n" * 5,
]


def member_answers(patterns, text):
    s = vesk.PatternSet(patterns)
    singles = [i for i, p in enumerate(patterns) if vesk.Pattern(p).find(text) is not None]
    scanned = sorted({i for i, _ in s.scan(text)})
    assert s.is_match(text) is bool(singles)
    return s.matches(text), scanned, singles


# Lines holding none of the literals: they leave the windows room under their budget.
PAD = "".join(f"filler line {i} done\n" for i in range(300))


@pytest.mark.parametrize("text", EDGES)
@pytest.mark.parametrize("where", ["alone", "start", "middle", "end"])
def test_windowed_matches_agree_on_constructed_edges(text, where):
    text = {"alone": text, "start": text + "\n" + PAD, "middle": PAD + text + "\n" + PAD, "end": PAD + text}[where]
    windowed, scanned, singles = member_answers(LITERAL_LED, text)
    assert windowed == scanned == singles


@pytest.mark.parametrize("system", ["OpenSSH", "Linux", "Apache", "HDFS", "Zookeeper", "Android"])
def test_windowed_matches_agree_on_logs(system):
    text = sample(system)
    # Literals rare enough for the windows to settle every member.
    rarer = [r'"session" "opened"', r'"Failed" \W \W', r'"ssh2" $', r'"Receiving" "block"', r'"Invalid" \W',
             r'"exception" \W', r'"closed" \W', r'"NullPointerException" "."', r'"quoted" \W']
    windowed, scanned, singles = member_answers(rarer, text)
    assert windowed == scanned == singles
    # Common literals that rarely match: the windows settle past their budget and hand the
    # members they left undecided back to one lex.
    words = ["user", "unix", "pass", "INFO", "block", "session", "from", "error", "Listener", "port"]
    patterns = LITERAL_LED + [f'"{w}" \\W' for w in words] + [f'\\N "{w}"' for w in words]
    windowed, scanned, singles = member_answers(patterns, text)
    assert windowed == scanned == singles


# Members whose literals one shared search of the input must not lose: literals that share
# prefixes and suffixes or overlap each other, one to three bytes long, found only with their
# case folded, not ASCII, alternations of words (any one of them will do), members with no
# literal at all, bare kinds, library shapes and a literal that stands only at the input's end.
SHARED_LITERALS = [
    r'"user" \W', r'"username" \W', r'"use" \W', r'"users" "from"', r'"ser" \W', r'"sername"',
    r'"abcd" "="', r'"bcde"', r'"cdef" \N', r'"=" \N', r'"ab" \W', r'"a"', r'"::" \N', r'"->"',
    r'(?orbit:case "error")', r'(?orbit:case "Failed" \W)', r'"error" | "warn" | "fatal"',
    r'(?orbit:case "Warn" | "NOTICE")', r'"über" \W', r'"naïve"', r'\N', r'\W "=" \N', r"\{mac}", r"\D",
    r"\{base64}", r"\{log_level}", r'\{log_level} "user"', r'"tail" $', r'"the" "end"', r'"INFO" \W',
]

SHARED_EDGES = [
    "", "a", "use", "user", "user bob", "username alice", "users from x", "USER BOB", "Error: ERROR here",
    "abcdef =", "abcd = bcde cdef 7", "a->b ::8", "x = 1", "= 5", "FAILED login", "failed Login",
    "über alles naïve", "UBER über", "warn", "the fatal end", "WARN Notice notice", "mac 00:1a:2b:3c:4d:5e",
    "digest d41d8cd98f00b204e9800998ecf8427e", "blob aGVsbG8gd29ybGQhIQ== ok", "INFO user x", "ends with tail",
    "tail", "ab", "sername", "the end", "user" * 40 + " user x",
]


def one_per_member(patterns, text):
    singles = [vesk.Pattern(p) for p in patterns]
    every = [(i, m) for i, p in enumerate(singles) for m in p.scan(text)]
    every.sort(key=lambda im: (im[1].byte_start, im[1].byte_end, im[0]))
    firsts = [(i, p.find(text)) for i, p in enumerate(singles)]
    return every, [(i, m) for i, m in firsts if m is not None]


def assert_set_agrees(s, patterns, text):
    every, firsts = one_per_member(patterns, text)
    assert as_tuples(s.scan(text)) == as_tuples(every), text
    assert as_tuples(s.matches_with_spans(text)) == as_tuples(firsts), text
    assert s.matches(text) == [i for i, _ in firsts], text
    assert s.is_match(text) is bool(firsts), text


@pytest.mark.parametrize("kind", [str, bytes])
def test_the_shared_literal_search_drops_no_member_on_constructed_inputs(kind):
    s = vesk.PatternSet(SHARED_LITERALS)
    for text in SHARED_EDGES:
        for whole in (text, text + "\n", "x " + text):
            assert_set_agrees(s, SHARED_LITERALS, whole.encode() if kind is bytes else whole)


@pytest.mark.parametrize("system", ["OpenSSH", "Linux", "Apache", "HDFS", "Android"])
def test_the_shared_literal_search_drops_no_member_line_by_line(system):
    # One call per line, as a log is often asked; the whole sample too.
    lines = sample(system).splitlines()[:150]
    s = vesk.PatternSet(SHARED_LITERALS)
    for line in lines:
        assert_set_agrees(s, SHARED_LITERALS, line)
    assert_set_agrees(s, SHARED_LITERALS, "\n".join(lines))


def test_a_set_of_many_word_led_members_agrees_with_each_member_line_by_line():
    # Several hundred members keyed on the log's own words, most of which a line lacks.
    text = sample("OpenSSH")
    words = sorted({w for w in text.replace("=", " ").split() if w.isalpha() and len(w) >= 3})[:300]
    patterns = [f'"{w}" \\W' for w in words] + [f'(?orbit:case "{w}")' for w in words[:40]]
    s = vesk.PatternSet(patterns)
    singles = [vesk.Pattern(p) for p in patterns]
    for line in text.splitlines()[:200]:
        expected = [i for i, p in enumerate(singles) if p.is_match(line)]
        assert s.matches(line) == expected, line
        assert sorted({i for i, _ in s.scan(line)}) == expected, line


def test_members_read_the_clock_each_call_starts_with():
    # Built once; between calls the clock moves past the stamp and back. Every question of the set
    # answers at the clock its call started at, the time members as a lone pattern does.
    members = [r"\T{> now}", r'"at" \T{> now}', r'"job"', r"\T{age>1h}", r'"ran" "at" \T{< now}']
    s = vesk.PatternSet(members)
    singles = [vesk.Pattern(m) for m in members]
    line = "job ran at 2024-05-01T10:30:00Z ok\n"
    long_text = "nothing to see here at all\n" * 5000 + line
    try:
        for now in [1_714_557_600, 1_714_575_600, 1_714_557_600, 1_714_575_600]:  # 10:00Z, 15:00Z
            vesk.set_now(now)
            for text in (line, long_text):
                want = [i for i, p in enumerate(singles) if p.is_match(text)]
                assert s.matches(text) == want, (now, len(text))
                assert s.is_match(text) is bool(want)
                assert sorted({i for i, _ in s.scan(text)}) == want
                assert [i for i in s.matches_at(text, 0)] == want
        # Moving the clock changes which time members match: the calls above asked both ways.
        vesk.set_now(1_714_557_600)
        early = s.matches(line)
        vesk.set_now(1_714_575_600)
        assert s.matches(line) != early
    finally:
        vesk.set_now(None)


@pytest.mark.parametrize(
    "members",
    [
        # A member with a match at every word beside one that never matches: the set's one member
        # with matches hands them over in its own order.
        [r"\W* \N | \W", '"qzxqzxqzx"'],
        # Members without registers (held as spans) and with them (held whole) over the same
        # tokens: equal spans come in member order, each with its own registers.
        [r"(\W:w) \N?", r"\W* \N | \W", r"\W"],
        [r"(\N:n)", r"\W{2}", r"\W* \N | \W", r"(\W:a) (\W:b) (\W:c)"],
        # Counts whose minimum the shortest inputs do not reach, one of them binding.
        [r"\W{3,5}", r"(\W:w){2}", r"\W* \N | \W", r"(\W \s?){4} \N"],
    ],
)
@pytest.mark.parametrize(
    "text",
    ["", "a", "a " * 3000, "a a 1 b 2 c", "a 1 " * 700 + "b", "日本 a 1 é", ("x a 1 " * 500).encode()],
    ids=["empty", "one-word", "words", "numbers-between", "numbers-at-every-other", "non-ascii", "bytes"],
)
def test_set_scans_agree_with_each_member_on_matches_at_every_word(members, text):
    s = vesk.PatternSet(members)
    singles = [vesk.Pattern(p) for p in members]
    every = [(i, m) for i, p in enumerate(singles) for m in p.scan(text)]
    every.sort(key=lambda im: (im[1].byte_start, im[1].byte_end, im[0]))
    got = s.scan(text)
    assert as_tuples(got) == as_tuples(every)
    assert [repr(m) for _, m in got] == [repr(m) for _, m in every]
    stream = vesk.StreamScanner(s)
    spans = stream.push(text) + stream.finish()
    assert spans == [(i, m.byte_start, m.byte_end) for i, m in every]
