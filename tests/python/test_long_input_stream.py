"""A long input's whole-input calls under shapes (the library's, or shapes the caller declares)
go through a stream in pieces and give the answers of one call over the whole input: each case is
answered here (pieces only from 8 MiB, so over these inputs the whole-lex roads answer) and again
in a process whose piece is a few hundred bytes, so the seams fall inside matches, quoted strings
that run over lines, and JSON records. The patterns over the plain lex keep their roads whatever
the piece, and answer the same too."""
import hashlib
import json
import os
import subprocess
import sys

import pytest

import vesk
from child_runs import json_of_child
from log_samples import loghub

PATTERNS = [
    r"\{iban}",  # a library shape: a lex under the library's shapes
    r"\{http_status}",
    r"\W \N{>500}",  # reads the clock: the single pass over a whole lex
    r'\Q \N{500..599}',  # a quoted string, which may run over lines, then a status
    r'"\"id\"" ":" \Q',  # a JSON record's field
    r"\N+",  # unbounded: settled at the earliest attempt still alive
    r"\W .*? \N{>100}",
    r"\{uuid}",
]

IBANS = ["DE89370400440532013000", "GB82WEST12345698765432", "DE89370400440532013001"]


def texts():
    """Real log lines around records and strings that span lines, with the matches a seam cuts."""
    out = []
    lines = []
    folder = loghub()
    for system in ("Apache", "OpenSSH", "HDFS"):
        if folder is not None:
            with open(folder / system / f"{system}_2k.log", "rb") as f:
                lines += f.read().decode("utf-8", "replace").splitlines()[:150]
    records = []
    for i in range(120):
        iban = IBANS[i % len(IBANS)]
        records.append(json.dumps({"id": f"r{i}", "note": f"pay {iban} now\nline two 60{i} ok"}, indent=1))
        records.append(f'10.0.0.{i % 250} "GET /caf\u00e9/{i} HTTP/1.1" 5{i % 100:02d} size {700 + i}\n'
                       f'"an unclosed quote {i}\n and its next line" 5{i % 100:02d}')
        records.append(f"\u20ac {iban} \u00fcber {i * 37} id 123e4567-e89b-12d3-a456-4266141740{i % 100:02d}")
        records.append(f"code ABC-{i % 100:02d} {i}")
    mixed = []
    for i, line in enumerate(lines):
        mixed.append(line)
        if i < len(records):
            mixed.append(records[i])
    out.append("\n".join(mixed + records[len(lines):]) + "\n")
    # No match of most patterns before the very end.
    out.append("plain words only here\n" * 300 + "tail DE89370400440532013000 404 \"id\": \"z\"\n")
    return out


def answers(as_bytes):
    """Every case's answers: the spans of scan, is_match, the count, the first match, a rewrite
    and a split; then the set's scan and which members match."""
    result = []
    for source in PATTERNS:
        p = vesk.Pattern(source)
        for text in texts():
            data = text.encode() if as_bytes else text
            spans = [(m.start, m.end) for m in p.scan(data)]
            counted = sum(n for _, n in p.count_by("x", data))
            found = p.find(data)
            first = None if found is None else [found.start, found.end]
            rewritten = p.rewrite("<>", data)
            rewritten = rewritten if as_bytes else rewritten.encode()
            edited = [hashlib.sha256(rewritten).hexdigest(), [len(piece) for piece in p.split(data)]]
            result.append([source, spans, p.is_match(data), counted, first, edited])
    # A shape the caller declares: its scan resolves through the capture pass, its is_match and
    # rewrite go through the stream.
    lib = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data", "long_input_codes.vesk")
    p = vesk.Pattern(r"\{code} \N", lib=lib)
    for text in texts():
        data = text.encode() if as_bytes else text
        rewritten = p.rewrite("<>", data)
        rewritten = rewritten if as_bytes else rewritten.encode()
        result.append(["declared", [(m.start, m.end) for m in p.scan(data)], p.is_match(data), 0, None,
                       [hashlib.sha256(rewritten).hexdigest()]])
    s = vesk.PatternSet(PATTERNS)
    for text in texts():
        data = text.encode() if as_bytes else text
        found = [(i, m.start, m.end) for i, m in s.scan(data)]
        result.append(["set", found, s.is_match(data), len(found), s.matches(data), []])
    return result


CHILD = """
import json, sys
sys.path.insert(0, sys.argv[1])
import vesk
from test_long_input_stream import answers
print(json.dumps({"str": answers(False), "bytes": answers(True)}))
"""


def in_pieces(piece):
    return json_of_child(CHILD, VESK_WHOLE_INPUT_PIECE=piece)


@pytest.mark.parametrize("piece", [173, 1024, 4096])
def test_pieces_answer_as_the_whole_input(piece):
    got = in_pieces(piece)
    for kind, as_bytes in (("str", False), ("bytes", True)):
        whole = [[source, [list(s) for s in spans], found, counted, first, edited]
                 for source, spans, found, counted, first, edited in answers(as_bytes)]
        for expected, seen in zip(whole, got[kind]):
            assert seen == expected, (kind, expected[0])


def test_the_cases_hold_matches_and_misses():
    # The comparison is only as good as its cases: each pattern finds something over the texts,
    # and the tail-only text leaves most of them without a match until its last line.
    by_pattern = {}
    for source, spans, found, *_ in answers(False):
        by_pattern.setdefault(source, []).append((len(spans), found))
    for source, rows in by_pattern.items():
        assert any(n > 0 for n, _ in rows), source
    assert sum(n for n, _ in by_pattern[r"\{iban}"]) >= 80


def test_a_long_input_takes_the_stream():
    # Over an input of many pieces the route is the stream's; its answer is the whole call's.
    code = (
        "import vesk\n"
        "text = 'pay DE89370400440532013000 now\\n' + 'nothing here at all\\n' * 400\n"
        "p = vesk.Pattern(r'\\{iban}')\n"
        "m = p.find(text)\n"
        "print(m.explain(text)['route'])\n"
    )
    env = dict(os.environ, VESK_WHOLE_INPUT_PIECE="512")
    out = subprocess.run([sys.executable, "-c", code], env=env, check=True, capture_output=True, text=True).stdout
    assert out.strip() == "a stream pushed in pieces"
