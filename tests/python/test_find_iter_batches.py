"""find_iter and captures_iter draw their matches a settled piece of the input at a time; every
way of cutting the input into pieces must hand out exactly the matches of `scan`, with the same
registers. VESK_ITER_FIRST_PIECE sets the first piece's length, so a small input crosses many
piece edges: matches straddling an edge, ending at one, empty, adjacent, multi-byte text."""
import pytest

import vesk

KNOB = "VESK_ITER_FIRST_PIECE"

LOG = (
    "Dec 10 06:55:46 host sshd[24200]: Failed password for root from 173.234.31.186 port 38926 ssh2\n"
    "Dec 10 06:55:48 host sshd[24202]: Accepted password for bob from 10.0.0.7 port 52144 ssh2\n"
    "  continued=7 line led by blanks, id=42 user=émile\n"
    "k=1 k=2 k=3\n"
    "naïve=café 日本=語 😀=9 from 2001:db8::1 port 22\n"
    "\n"
    'msg="a quoted=1 string \\\n'
    'still=2 inside" after=3\n'
    "x=y\n"
    "alone\n"
    "1\n"
    "2\n"
    "from 192.168.1.1 port 8080 ok status=500 size=1024\n"
    "\n"
    "GET /api/v1 HTTP/1.1 404 from ::1 port 1 — fin=é\n"
    "tail=1 no line end"
)
TEXT = LOG * 3

# Single pass, routes (kind sequences, literals), registers, alternation, optional and empty
# matches, a match over several lines whose first choice needs tokens a piece may not hold yet,
# line anchors, the set engine (more registers than the single pass holds), library
# shapes, and patterns no piece settles (unbounded, input anchors, look-around), which the
# iterator scans whole.
PATTERNS = [
    r"\I",
    r'"from" \I',
    r'\W "=" \N',
    r'\W:key "=" (\W || \N):val',
    r'"from" \I:addr "port" \N:port',
    r"\N \N?",
    r"\N?",
    r"\W{0,2}",
    r"\W \N \N || \W",
    r"^ \W",
    r"\N $",
    r'"port"',
    r"(\W::w){2} \N",
    r"\W:a \P:b \W:c \P:d \W:e \P:f \W:g \P:h \W:i",
    r"\{http_status}",
    r"\{log_level} || \{http_method}",
    r"\W+ \N",
    r"\A \W",
    r'\W "=" \N \z',
    r'\W ~>2("=")',
    r'(?orbit:case "FROM") \I',
]


def keyed(ms):
    return [(m.span(), m.byte_span(), m.text, m.captures) for m in ms]


@pytest.mark.parametrize("source", PATTERNS)
@pytest.mark.parametrize("as_bytes", [False, True], ids=["str", "bytes"])
def test_every_first_piece_hands_out_the_scan(source, as_bytes, monkeypatch):
    p = vesk.Pattern(source)
    text = TEXT.encode() if as_bytes else TEXT
    want = keyed(p.scan(text))
    size = len(TEXT.encode())
    for first in list(range(1, 300)) + [333, 512, 1000, size // 2, size]:
        monkeypatch.setenv(KNOB, str(first))
        assert keyed(p.find_iter(text)) == want, (source, first)
        assert keyed(p.captures_iter(text)) == want, (source, first)


@pytest.mark.parametrize("source", [r'\W:key "=" (\W || \N):val', r"\I"])
def test_windows_shift_the_pieces(source, monkeypatch):
    p = vesk.Pattern(source)
    for window in ({}, dict(head=9), dict(tail=7), dict(lines="4..20")):
        want = keyed(p.scan(TEXT, **window))
        for first in (1, 7, 40, 200):
            monkeypatch.setenv(KNOB, str(first))
            assert keyed(p.find_iter(TEXT, **window)) == want, (window, first)


@pytest.mark.parametrize("source", [r'\W "=" \N', r'\W:key "=" \N'])
def test_len_counts_what_is_left_and_the_iterator_goes_on(source, monkeypatch):
    monkeypatch.setenv(KNOB, "16")
    p = vesk.Pattern(source)
    want = keyed(p.scan(TEXT))
    assert len(p.find_iter(TEXT)) == len(want)
    it = p.find_iter(TEXT)
    head = [next(it), next(it)]
    assert len(it) == len(want) - 2
    assert keyed(head + list(it)) == want
    assert len(it) == 0
    with pytest.raises(StopIteration):
        next(it)


def test_an_iterator_dropped_midway_or_outliving_its_input_and_pattern(monkeypatch):
    monkeypatch.setenv(KNOB, "8")
    p = vesk.Pattern(r'"from" \I:addr')
    text = "".join(TEXT)  # an object only the iterator keeps alive once the name is gone
    want = keyed(p.scan(text))
    dropped = p.find_iter(text)
    next(dropped)
    del dropped
    it = p.captures_iter(text)
    first = next(it)
    del p, text
    assert keyed([first] + list(it)) == want
