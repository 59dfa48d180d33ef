"""Literal-led patterns over one 256 KB line (the C++ suite takes 1 MB lines and counts their lexing), through every call on the literal road, against the
plain road (the same pattern with its opening literal written as a choice of itself, which no
window takes) and against the same bytes cut into lines (the separator each unit ends with made a
line feed, so offsets stay put): windows that share one lex of the line must answer as both."""
import vesk

LOG = "user x from 10.0.0.7 port 22 "
JSON = '{"user":"x","from":"10.0.0.7","port":22},'
MINIFIED = "a=1;from=10.0.0.7;port=22;"
SIZE = 256_000

# (unit, pattern, its opening literal): the twin writes the literal as ("lit" | "lit").
CASES = [
    (LOG, r'"from" \I', '"from"'),
    (LOG, r'"from" \N', '"from"'),
    (LOG, r'("from":f) (\I:ip) "port" (\N:p)', '"from"'),
    (LOG, r'"from" .{0,3} "port"', '"from"'),
    (LOG, r'"port" (\N:p)?', '"port"'),
    (JSON, r'"\"port\"" ":" (\N:p)', r'"\"port\""'),
    (MINIFIED, r'("from":k) "=" (\I:v)', '"from"'),
]


def twin(source, literal):
    return source.replace(literal, f"({literal} | {literal})", 1)


def answers(source, text):
    p = vesk.Pattern(source)
    stream = vesk.StreamScanner(p)
    pushed = []
    data = text.encode()
    for at in range(0, len(data), 65536):
        pushed += stream.push(data[at:at + 65536])
    pushed += stream.finish()
    found = p.find(text)
    return {
        "is_match": p.is_match(text),
        "find": found.span() if found else None,
        "scan": [m.span() for m in p.scan(text)],
        "find_iter": [m.span() for m in p.find_iter(text)],
        "captures_iter": [sorted(m.captures.items()) for m in p.captures_iter(text)],
        "splitn": [len(piece) for piece in p.splitn(text, 3)],
        "split": len(p.split(text)),
        "redact": p.redact(text, mask="#"),
        "set scan": [(i, m.span()) for i, m in vesk.PatternSet([source, r'"absent" \N \N']).scan(text)],
        "stream": pushed,
    }


def test_a_long_line_answers_as_the_plain_road_and_as_lines():
    for unit, source, literal in CASES:
        text = unit * (SIZE // len(unit))
        lines = "".join(unit[:-1] + "\n" for _ in range(SIZE // len(unit)))
        got = answers(source, text)
        plain = answers(twin(source, literal), text)
        cut = answers(source, lines)
        assert got["scan"] or source == r'"from" \N', source
        for call, value in got.items():
            assert value == plain[call], (source, call)
            if call == "redact":
                # The line feeds stand where the separators stood; the masks fall alike.
                assert value.replace("\n", unit[-1]) == cut[call].replace("\n", unit[-1]), (source, call)
            else:
                assert value == cut[call], (source, call)


# Matches of every pattern below within a few tokens: a word, numbers, a uuid, "error", k=v, a
# quoted string, an address.
HEAD = 'error user=42 id=0b6a4c1e-8f2d-4c3b-9a1e-2f6d8c0b7a11 "q" from 10.0.0.7 port 900 '
# Punctuation alone: none of the patterns below matches in it.
BARE = "{[( ,;: )]} "
FIRST_PATTERNS = (r"\N", r"\W \N", r"\I", r"\N{>100}", r"\W{len>4}", r"\Q", r"\W", r"\{uuid}", r'"error"',
                  r'\W "=" \N', r'(\W:k) "=" (\N:v)')


def first_match_texts():
    unit = '{"time": 0.5, "user": "émile", "took": 155, "msg": "a b"},'
    body = unit * (2_500_000 // len(unit))
    bare = body.replace("0.5", "x").replace("155", "y")
    texts = [body, "[" + bare + '"at" 10.0.0.7 end 9]', bare, HEAD + body]
    # The head at and around the few KiB a call lexes before any other road, on a line of 200 KB
    # (one the lex reads in parts) and on a line of its own before short ones.
    rest = unit * (200_000 // len(unit))
    for at in (0, 3900, 4060, 4090, 4100, 4200, 9000):
        filler = (BARE * (at // len(BARE) + 1))[:at]
        texts.append(filler + HEAD + rest)
        texts.append(filler + HEAD + "\n" + (BARE * 20 + "\n") * 100)
    return texts


def test_first_match_of_a_line_longer_than_any_prefix_is_the_scans_first():
    # Past a mebibyte with no line start, find and is_match stop the lex at the first settled
    # match instead of walking a whole lex: a match at the start, one far in, none at all; str and
    # bytes; a few hundred digits apart from the start to the end. A match within the first few
    # KiB is settled by a lex of those alone, before any other road: at the start, around where
    # that lex gives up, past it, with registers read off that lex.
    for text in first_match_texts():
        for data in (text, text.encode()):
            for source in FIRST_PATTERNS:
                p = vesk.Pattern(source)
                scanned = list(p.captures_iter(data))
                found = p.find(data)
                assert (found.span() if found else None) == (scanned[0].span() if scanned else None), source
                if found is not None:
                    assert sorted(found.captures.items()) == sorted(scanned[0].captures.items()), source
                assert p.is_match(data) == bool(scanned), source


def test_the_first_match_texts_hold_matches_where_they_are_meant_to():
    # The comparison is only as good as its cases: each pattern's first match lies in the head
    # wherever the head is placed, and the punctuation before it holds none.
    texts = first_match_texts()
    for text in texts[4:]:
        at = text.index(HEAD[:5])
        for source in FIRST_PATTERNS:
            found = vesk.Pattern(source).find(text)
            assert found is not None and at <= found.start < at + len(HEAD), (source, at)
