"""One call per line: is_match and find on each line of real logs take the short roads (a lex that
stops at the first match, a byte search of a short line, the set engine with what its analyses
need read once, no clock read where no clause reads it); each must answer as the whole scan of the
same line does, as str and as bytes."""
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


def test_each_lines_find_and_is_match_are_its_scans_first_match():
    lines = log_lines()
    assert len(lines) > 200
    for source in PATTERNS:
        p = vesk.Pattern(source)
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
        # Each pattern is held to some lines it matches, except where the logs hold none.
        if source not in (r"\T{age>30m} \W", r'"GET" (!~($) .)*? \N{400..599}', r'"user" \W "from" \I'):
            assert matched > 0, source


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
