"""A long input's whole-input calls of a pattern whose matches no slab settles (unbounded repeats,
gaps of any length) go through a stream in pieces over the plain lex, which lets go of the text
before its earliest attempt still undecided, and give the answers of one walk over the whole
input. Each case is answered here (pieces only from 8 MiB, so the whole walk answers) and again in
a process whose piece is a few hundred bytes (VESK_WHOLE_INPUT_PIECE): the seams fall inside
matches that run over many lines, multi-byte characters, quoted strings and one long line, and a
match runs to the input's end; every question, str and bytes."""
import pytest

import vesk
from child_runs import json_of_child
from test_long_input_slabs import answers, texts

STREAM_ROUTE = "a stream pushed in pieces"

# Matches with no bound on their tokens: repeats of a token, of a group and after a word, lazy
# and greedy gaps (`.*` runs from the first word to the input's last token), alternatives.
STREAMED = [
    r"\N+",
    r"\W+",
    r"(\W \N)+",
    r"\W+ \N",
    r'"from" .*? \N',
    r"\I .*? \N{>1000}",
    r"\W .*",
    r"(\W | \N)+",
    r"\W:key \N+:values",  # its registers read off each match's own bytes, after the stream's spans
]
# Unbounded too, on the whole walk still: a look at the line end (a stream of it holds the whole
# input), one the single pass refuses (no walk tells where the set engine's attempts stand).
WHOLE = [r"(\W | \N)+ !~($)", r"(\W || \N)+"]
UNSETTLED = STREAMED + WHOLE


def inputs():
    """The long-input slab cases, then runs that hold long matches of every pattern over many
    lines (line feeds are skipped like spaces): a word and numbers, words between an address and a number,
    words and numbers in turn."""
    numbers = "".join(f"{i} {i * 7}.5 " + ("\n" if i % 9 == 0 else "") for i in range(1500))
    names = ["alpha", "beta", "café", "日本"]
    words = "".join(names[i % 4] + ("\n" if i % 11 == 0 else " ") for i in range(1500))
    pairs = "".join(f"{names[i % 4]} {i} " + ("\n" if i % 5 == 0 else "") for i in range(1200))
    return texts() + ["count " + numbers + "from 10.0.0.1 " + words + "12000 end\n" + pairs + "fin"]


CHILD = """
import json, sys
sys.path.insert(0, sys.argv[1])
from test_long_input_slabs import answers, routes
from test_unsettled_stream import UNSETTLED, inputs
print(json.dumps({"str": answers(False, UNSETTLED, inputs()), "bytes": answers(True, UNSETTLED, inputs()),
                  "routes": routes(UNSETTLED)}))
"""


def in_pieces(piece):
    return json_of_child(CHILD, VESK_WHOLE_INPUT_PIECE=piece)


@pytest.mark.parametrize("piece", [97, 700, 4096])
def test_pieces_answer_as_the_whole_walk(piece):
    got = in_pieces(piece)
    for kind, as_bytes in (("str", False), ("bytes", True)):
        for expected, seen in zip(answers(as_bytes, UNSETTLED, inputs()), got[kind], strict=True):
            assert seen == expected, (kind, expected[0])
    # The stream answered the first text's scan of the patterns it takes, and none of the others.
    assert {source for source in STREAMED if got["routes"][source] != STREAM_ROUTE} == set()
    assert {source for source in WHOLE if got["routes"][source] == STREAM_ROUTE} == set()


def test_the_cases_cross_seams_with_long_matches():
    # The comparison is only as good as its cases: every pattern matches over the slab cases and
    # over the runs, where each has a match across many pieces of 97 bytes; `.*` takes the input
    # from its first word to its last token.
    found = answers(False, UNSETTLED, inputs())
    per_source = len(inputs())
    for at, source in enumerate(UNSETTLED):
        rows = found[at * per_source:(at + 1) * per_source]
        assert all(row[0] == source for row in rows)
        first, runs = rows[0], rows[-1]
        assert first[3] and first[2] == len(first[1]) > 0, source
        assert runs[3] and runs[2] == len(runs[1]) > 0, source
        longest = max(end - start for start, end in runs[1])
        assert longest > 10 * 97, (source, longest)
    for text in inputs():
        whole = vesk.Pattern(r"\W .*").scan(text)
        assert len(whole) == 1 and whole[0].end == len(text.rstrip())
