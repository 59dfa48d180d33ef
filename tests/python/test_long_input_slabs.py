"""A long input's whole-input calls over the plain lex run their road a slab of the input at a
time, carrying what crosses each seam, and give the answers of one call over the whole input.
Each case is answered here (slabs only from 8 MiB, so over these inputs the whole-lex roads
answer) and again in a process whose slab is a few hundred bytes (VESK_WHOLE_INPUT_SLAB), so the
seams fall inside matches, multi-byte characters, strings continued over an escaped line feed and
runs of empty matches; str and bytes."""
import hashlib
import json
import os
import subprocess
import sys

import pytest

import vesk
from child_runs import json_of_child
from log_samples import loghub

KNOB = "VESK_WHOLE_INPUT_SLAB"
SLAB_ROUTE = "the input in slabs, each settled"

# Matches that settle in slabs: typed clauses (which read the call's one clock reading), routes,
# literal windows, optional and empty matches, registers (their spans alone are read here), a
# match that may run over a line end, a look past the match, looks at the line end, look-aheads
# over a bounded count of tokens (which may read past the slab's end and over line ends).
SETTLED = [
    r"\W \N{>500}",
    r"\T{>=2026-01-01}",
    r"\I",
    r'"from" \I',
    r'\W "=" \N',
    r"\N \N?",
    r"\N?",
    r"\W{0,2}",
    r'"session" \W{1,3} "user" \W',
    r'\W:key "=" (\W || \N):val',
    r'\W ~>2("=")',
    r"!~($) \W !~($) \N",
    r"\W \N{>5} !~($)",
    r"\W ~(\N{>500})",
    r"\W !~(\N)",
    r'\N ~(\W "=" \N)',
    r"(\W || \N) ~(\W{0,3} \N{>5000})",
]
# Unbounded matches and input anchors, which keep their whole-input road.
WHOLE = [r"\W+ \N", r"\N+", r"\A \W", r"\W+ \z"]
# Bounded matches that end before the input's last token (an anchor reads the token after it): a
# tail of the input is their one slab.
AT_THE_END = [r"\W \z", r"\W \W? \z", r"(\W || \N:n) \z", r"\W ~(\N{>500}) \z", r'\W "end" \z']
# Line anchors, on whichever road they take.
PATTERNS = SETTLED + WHOLE + AT_THE_END + [r"^ \W", r"\N $"]

LOG = (
    "Dec 10 06:55:46 host sshd[24200]: Failed password for root from 173.234.31.186 port 38926 ssh2\n"
    "2026-12-10T06:55:48Z host sshd[24202]: Accepted password for bob from 10.0.0.7 port 52144 ssh2\n"
    "  continued=7 line led by blanks, id=42 user=émile took 731 ms\n"
    "session abc def user carol k=1 k=2 k=3\n"
    "naïve=café 日本=語 😀=9 from 2001:db8::1 port 22\n"
    "\n"
    'msg="a quoted=1 string \\\n'
    'still=2 inside" after=3 size 9000\n'
    "x=y\n"
    "1\n"
    "from 192.168.1.1 port 8080 ok status=500 size=1024\n"
    "GET /api/v1 HTTP/1.1 404 from ::1 port 1 — fin=é\n"
)


def texts():
    """The log above many times over with real log lines between, a long stretch with no match of
    most patterns before a last line that holds them, and that stretch alone."""
    lines = []
    folder = loghub()
    for system in ("Apache", "OpenSSH", "HDFS"):
        if folder is not None:
            with open(folder / system / f"{system}_2k.log", "rb") as f:
                lines += f.read().decode("utf-8", "replace").splitlines()[:100]
    mixed = []
    for i in range(40):
        mixed.append(LOG)
        mixed.append("\n".join(lines[i * 7:(i + 1) * 7]) + "\n")
    return ["start " + "".join(mixed) + "tail=1 no line end 600",
            "plain words only here\n" * 400
            + "session a user b from 10.1.2.3 k=5 at 2026-12-11T00:00:00Z took 777\n",
            "plain words only here\n" * 300,
            ONE_LINE]


# One line of log records and JSON and no line feed: no slab can be cut inside it.
ONE_LINE = " ; ".join(LOG.replace("\\\n", " ").splitlines() * 20) + " [" + ",".join(
    json.dumps({"ts": f"2026-12-10T06:{i % 60:02d}:46Z", "user": ["bob", "émile", "日本"][i % 3],
                "from": f"10.0.{i % 7}.{i % 250}", "port": 1000 + i * 37, "size": 9000 - i,
                "msg": f"session s{i} user u{i} k={i} said \"quoted {i}\"\nnext"})
    for i in range(300)) + "]"


def answers(as_bytes, patterns=PATTERNS, inputs=None):
    """Every case's answers: the spans of scan, the count, is_match, the first match, a rewrite,
    a redaction and the pieces of a split (over `inputs`, texts() when none)."""
    result = []
    for source in patterns:
        p = vesk.Pattern(source)
        for text in texts() if inputs is None else inputs:
            data = text.encode() if as_bytes else text
            spans = [[m.start, m.end] for m in p.scan(data)]
            counted = sum(n for _, n in p.count_by("x", data))
            found = p.find(data)
            first = None if found is None else [found.start, found.end]
            edited = []
            for out in (p.rewrite("<>", data), p.redact(data)):
                edited.append(hashlib.sha256(out if as_bytes else out.encode()).hexdigest())
            pieces = [len(piece) for piece in p.split(data)]
            result.append([source, spans, counted, p.is_match(data), first, edited, pieces])
    return result


def routes(patterns=PATTERNS):
    """The road each pattern's scan of the first text takes."""
    text = texts()[0]
    out = {}
    for source in patterns:
        found = vesk.Pattern(source).scan(text)
        out[source] = found[0].explain(text)["route"] if found else None
    return out


CHILD = """
import json, sys
sys.path.insert(0, sys.argv[1])
from test_long_input_slabs import answers, routes
print(json.dumps({"str": answers(False), "bytes": answers(True), "routes": routes()}))
"""


def in_slabs(slab):
    return json_of_child(CHILD, **{KNOB: slab})


@pytest.mark.parametrize("slab", [97, 700, 4096])
def test_slabs_answer_as_the_whole_input(slab):
    got = in_slabs(slab)
    for kind, as_bytes in (("str", False), ("bytes", True)):
        for expected, seen in zip(answers(as_bytes), got[kind], strict=True):
            assert seen == expected, (kind, expected[0])
    # The slabs answered the patterns whose matches settle, and none of the others.
    assert {source for source in SETTLED if got["routes"][source] != SLAB_ROUTE} == set()
    assert {source for source in WHOLE if got["routes"][source] == SLAB_ROUTE} == set()
    assert {source for source in AT_THE_END if got["routes"][source] != SLAB_ROUTE} == set()


def test_the_cases_cross_many_seams_with_matches():
    # The comparison is only as good as its cases: the text is many slabs long, every pattern
    # finds something in it, most find many, and the quiet text holds matches only at its end.
    long_text, quiet, *_ = texts()
    assert len(long_text.encode()) > 10 * 4096
    for source, spans, counted, found, *_ in answers(False)[::len(texts())]:
        assert found and counted == len(spans) > 0, source
    busy = [source for source, spans, *_ in answers(False)[::len(texts())] if len(spans) >= 40]
    assert len(busy) >= 10
    tail_start = len(quiet) - len(quiet.splitlines()[-1]) - 1
    for source in SETTLED[:7] + SETTLED[8:9]:
        starts = [m.start for m in vesk.Pattern(source).scan(quiet) if m.end > m.start]
        assert starts and min(starts) >= tail_start, source
        assert not vesk.Pattern(source).is_match(texts()[2]), source


TRACE_CHILD = """
import sys, vesk
text = sys.argv[1]
for pattern in sys.argv[2:]:
    p = vesk.Pattern(pattern)
    for call in ("scan", "find", "is_match"):
        sys.stderr.write("-- case\\n")
        sys.stderr.flush()
        getattr(p, call)(text)
"""


def test_an_absent_literal_answers_before_the_slabs_and_one_line_is_one_slab():
    # A literal every match needs that the input lacks answers from one search for it, as on the
    # whole-input road, instead of the slabs reading every byte for their cuts; a line that runs
    # to the input's end past the first slab is the last slab.
    patterns = [r'"nowhere" \N', r'"user" \W']
    run = subprocess.run([sys.executable, "-c", TRACE_CHILD, ONE_LINE, *patterns], capture_output=True, text=True,
                         check=True, env=dict(os.environ, **{KNOB: "700", "VESK_TRACE": "1"}))
    routes = []
    calls = ["scan", "find", "is_match"] * len(patterns)
    for call, block in zip(calls, run.stderr.split("-- case\n")[1:], strict=True):
        lines = [line[len("vesk route: "):].partition(" -> ") for line in block.splitlines()
                 if line.startswith("vesk route: ")]
        routes.append([label for route, _, label in lines if route.split(" over ")[0] == call])
    absent, present = routes[:3], routes[3:]
    assert [SLAB_ROUTE in r for r in absent] == [False] * 3, absent
    assert [r[-1] for r in absent] == ["a route, not the engine", "a route, not the cursor",
                                       "an absent literal, no lex"]
    assert [r[-1] for r in present] == [SLAB_ROUTE] * 3, present
    assert vesk.Pattern(patterns[1]).scan(ONE_LINE)


# Patterns that bind registers: each slab's capture pass reads that slab's own lex; the registers,
# the keys counted off them, a rewrite naming them and a redaction keeping one must be those of
# the whole input's one capture pass.
BOUND = [
    r'\W:key "=" (\W || \N):val',
    r'"from" \I:addr "port" \N:port',
    r'\W:word \N{>500}:value',
    r'"session" \W{1,3}:between "user" \W:who',
    # A register its match leaves unset reads (0, 0) whichever slab the match lies in.
    r'\W:w (\N:n)?',
    r'^ \W:w (\N:n)?',
]


def bound_answers(as_bytes):
    result = []
    for source in BOUND:
        p = vesk.Pattern(source)
        names = p.names() if callable(getattr(p, "names", None)) else []
        for text in texts():
            data = text.encode() if as_bytes else text
            matches = [[m.start, m.end, sorted((k, repr(v)) for k, v in m.captures.items())] for m in p.scan(data)]
            key = "{" + source.split(":")[1].split()[0].strip("()") + "}"
            counted = sorted(p.count_by(key, data))
            edited = []
            for out in (p.rewrite("<" + key + ">", data), p.redact(data, keep=key[1:-1]),
                        p.redact(data, mask="pseudonym")):
                edited.append(hashlib.sha256(out if as_bytes else out.encode()).hexdigest())
            result.append([source, names, matches, [list(row) for row in counted], edited])
    return result


BOUND_CHILD = """
import json, sys
sys.path.insert(0, sys.argv[1])
from test_long_input_slabs import bound_answers
print(json.dumps({"str": bound_answers(False), "bytes": bound_answers(True)}))
"""


@pytest.mark.parametrize("slab", [97, 1500])
def test_slab_captures_answer_as_the_whole_input(slab):
    got = json_of_child(BOUND_CHILD, **{KNOB: slab})
    for kind, as_bytes in (("str", False), ("bytes", True)):
        expected = bound_answers(as_bytes)
        # The cases bind something in many places of the long text.
        assert all(len(case[2]) >= 10 for case in expected[::len(texts())]), kind
        assert all(case[2][0][2] for case in expected[::len(texts())]), kind
        for want, seen in zip(expected, got[kind], strict=True):
            assert seen == json.loads(json.dumps(want)), (kind, want[0])


@pytest.mark.parametrize("kind", ["ascii", "beyond ascii", "bytes"])
def test_a_long_result_made_in_pieces_is_the_one_made_whole(kind):
    # A result of several pieces (4 MiB each) from a template, beside the same edits a callable
    # makes, whose result is made whole; the text is long enough for slabs too.
    line = "user=bob took 731 ms from 10.0.0.7 port 52144\n"
    if kind == "beyond ascii":
        line = "user=émile took 731 ms from 10.0.0.7 port 52144 日本\n"
    text = line * (12_000_000 // len(line))
    data = text.encode() if kind == "bytes" else text
    p = vesk.Pattern(r'\W "=" \W')
    replacement = b"<kv>" if kind == "bytes" else "<kv>"
    pieced = p.rewrite("<kv>", data)
    took = b" took" if kind == "bytes" else " took"
    assert len(pieced) > 2 * (4 << 20) and pieced.startswith(replacement + took)
    assert pieced == p.rewrite(lambda m: replacement, data)


def test_line_anchors_ride_the_slabs():
    # A slab starts at a line start and ends after a line feed, so it reads line anchors as the
    # whole input does (their answers are compared above).
    routes = in_slabs(700)["routes"]
    assert routes[r"^ \W"] == SLAB_ROUTE and routes[r"\N $"] == SLAB_ROUTE


def test_a_long_gap_redacted_a_piece_at_a_time_is_the_one_redacted_whole():
    # Addresses only inside paths: `\A \I` matches nowhere past the first token, so the whole text
    # is one gap, lexed and its edits handed over a piece at a time; `\I` masks the same addresses
    # from its own matches and gaps. Pseudonyms are numbered across the pieces as over one text.
    text = "".join(f"GET /api/10.{i % 7}.{i % 250}.{i % 13 + 1}/item?id={i} status=200\n" for i in range(60_000))
    assert len(text) > 2 << 20
    for data in (text, text.encode()):
        for mask in ("*", "pseudonym"):
            pieced = vesk.Pattern(r"\A \I").redact(data, mask=mask)
            assert pieced == vesk.Pattern(r"\I").redact(data, mask=mask) and pieced != data, mask
