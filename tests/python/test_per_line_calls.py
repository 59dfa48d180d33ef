"""One call per line: is_match and find on each line of real logs take the short roads (a lex that
stops at the first match, a byte search of a short line, the set engine with what its analyses
need read once, no clock read where no clause reads it); each must answer as the whole scan of the
same line does, as str and as bytes."""
import bisect
import pathlib

import vesk

import log_samples

HERE = pathlib.Path(__file__).resolve().parent

# The per-line bench's patterns, and two that read the clock or a typed range.
PATTERNS = [
    r"\I",
    r"\N",
    r"\T",
    r"\W \N",
    r"\{uuid}",
    r"\{qty}",
    r'"sshd" "[" \N "]"',
    r"\I (!~($) .)*? \N{400..599}",
    r"\W (!~($) .){2}",
    r"\T{age>30m} \W",
    # Literals some lines lack and others hold: the windows a literal opens answer a short line
    # by the literal's absence alone.
    r'"error" (!~($) .)*? \N',
    r'"GET" (!~($) .)*? \N{400..599}',
    r'"user" \W "from" \I',
    # A pattern that opens with an unbounded run, and one whose run is bounded.
    r"\W+ \N",
    r"\W{2} \N",
]


def samples():
    return log_samples.loghub()


def log_lines():
    texts = [(HERE / "data" / "loghub_excerpt.log").read_text(encoding="utf-8", errors="replace")]
    found = samples()
    if found:
        for path in sorted(found.glob("*/*_2k.log")):
            texts.append(path.read_text(encoding="utf-8", errors="replace"))
    lines = []
    for text in texts:
        lines += text.splitlines()[::7]
    return lines


def matched_as_scanned(p, source, lines):
    """How many of `lines` (each as str and as bytes) `p` matches, each line's find and is_match
    held to the first match of its whole scan."""
    matched = 0
    for line in lines:
        for t in (line, line.encode("utf-8")):
            every = p.scan(t)
            first = p.find(t)
            if every:
                assert first is not None, (source, line)
                assert (first.start, first.end) == (every[0].start, every[0].end), (source, line)
                matched += 1
            else:
                assert first is None, (source, line)
            assert p.is_match(t) == bool(every), (source, line)
    return matched


def test_each_lines_find_and_is_match_are_its_scans_first_match():
    lines = log_lines()
    assert len(lines) > 200
    for source in PATTERNS:
        matched = matched_as_scanned(vesk.Pattern(source), source, lines)
        # Each pattern is held to some lines it matches, except where the logs hold none.
        if source not in (r"\T{age>30m} \W", r'"GET" (!~($) .)*? \N{400..599}', r'"user" \W "from" \I'):
            assert matched > 0, source


# Lines whose digits, dots, colons and dashes sit glued behind word bytes or inside longer tokens,
# where a byte-level look at a line could take a piece of a token for a token of its own: a road
# that skips ahead must start no reading inside one.
GLUED_LINES = [
    "abc123 v1.2 x10.0.0.1 id9bc36dd9-91c5-4314-898a-47625eb93b09",
    "from x10.0.0.1:22 to 10.0.0.2:22 in 3ms",
    "host=web-01.example.org addr=[fe80::1%eth0]:8080 v2.10.3",
    "1.2.3 12.34.56 1.2.3.4.5 256.1.1.1 0.0.0.0",
    "Dec 10 06:55:46 std::vector<int> a::b::c 1:2:3:4:5:6:7:8",
    "uuid=9BC36DD9-91C5-4314-898A-47625EB93B09x 9bc36dd9-91c5-4314-898a-47625eb93b0",
    "x-9bc36dd9-91c5-4314-898a-47625eb93b09-y and 2017-05-16T00:00:00Z",
    "é10.0.0.1 ü::1 ünïcode 42",
]


def test_glued_lines_find_and_is_match_are_their_scans_first_match():
    for source in PATTERNS:
        matched_as_scanned(vesk.Pattern(source), source, GLUED_LINES)


# Short lines at the edges of the roads a line's call takes: the match in the first token, in the
# last (no byte after it), none at all, an empty line, text beyond ASCII before the match (offsets
# in code points for a str, in bytes for bytes), a match glued behind punctuation, and a line whose
# literal every match needs is there but no match is. Each: (pattern, line, its first match's text).
EDGE_LINES = [
    (r"\N", "7 apples", "7"),
    (r"\N", "apples and pears 42", "42"),
    (r"\N", "no digits here at all", None),
    (r"\N", "", None),
    (r"\N", "ab12 cd3 x.4.y", "4"),
    (r"\I", "10.0.0.1", "10.0.0.1"),
    (r"\I", "héllo wörld from 10.0.0.1 x", "10.0.0.1"),
    (r"\T", "日本 2017-05-16 00:00:00.008 x", "2017-05-16 00:00:00.008"),
    (r"\W \N", "ünïcode ok 5", "ok 5"),
    (r"\{uuid}", "[req-9bc36dd9-91c5-4314-898a-47625eb93b09 x]", "9bc36dd9-91c5-4314-898a-47625eb93b09"),
    (r"\{uuid}", "ids: none - - -", None),
    (r"\{qty}", "took 15 ms", "15 ms"),
]


def test_edge_lines_find_where_the_whole_scan_does():
    for source, line, text in EDGE_LINES:
        p = vesk.Pattern(source)
        for t, want in ((line, text), (line.encode("utf-8"), text and text.encode("utf-8"))):
            every = p.scan(t)
            first = p.find(t)
            assert p.is_match(t) == (want is not None), (source, t)
            if want is None:
                assert first is None and every == [], (source, t)
                continue
            assert first is not None and every, (source, t)
            assert (first.text, first.start, first.end) == (want, t.index(want), t.index(want) + len(want)), (source, t)
            assert (every[0].start, every[0].end) == (first.start, first.end), (source, t)


# Patterns of one token, whose matches never cross a line end: a line's own call answers what one
# scan of all the lines together finds in that line. (Not \{qty}: whether a bare "V" is a volt
# turns on cue words near it, which may stand on the line before.)
ONE_TOKEN = [r"\I", r"\N", r"\T", r"\{uuid}"]


def test_each_lines_call_finds_what_a_scan_of_all_the_lines_finds_there():
    lines = log_lines() + GLUED_LINES
    for as_bytes in (False, True):
        texts = [line.encode("utf-8") for line in lines] if as_bytes else lines
        joined = (b"\n" if as_bytes else "\n").join(texts)
        starts, at = [], 0
        for t in texts:
            starts.append(at)
            at += len(t) + 1
        for source in ONE_TOKEN:
            p = vesk.Pattern(source)
            first_in_line = {}
            for m in p.scan(joined):
                k = bisect.bisect_right(starts, m.start) - 1
                assert m.end <= starts[k] + len(texts[k]), (source, texts[k])
                first_in_line.setdefault(k, (m.start - starts[k], m.end - starts[k]))
            assert first_in_line, source
            for k, t in enumerate(texts):
                found = p.find(t)
                assert ((found.start, found.end) if found else None) == first_in_line.get(k), (source, t)
                assert p.is_match(t) == (k in first_in_line), (source, t)

