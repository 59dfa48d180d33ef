"""A long input's whole-input set questions run the members whose matches settle in pieces a slab
of the input at a time, and the rest over the whole input, and give the answers of one call over
the whole input. Each set is asked here (slabs only from 8 MiB, so over these inputs the
whole-input roads answer) and again in a process whose slab is a few hundred bytes
(VESK_WHOLE_INPUT_SLAB), so the seams fall inside matches and multi-byte characters; str and
bytes, on every road of a set: the literal index and the members' routes, literal windows, the
shared lex and the union of single passes, members that bind registers, library shapes, members
that keep the whole input's road, and a set under declared shapes."""
import json
import os
import subprocess
import sys
import tempfile

import pytest

import vesk
from test_long_input_slabs import KNOB, LOG, SLAB_ROUTE, texts

# Members whose matches settle in slabs: typed, routed, windowed, optional, empty, binding; with
# four or more single passes the union's one run asks which of them match.
SETTLED = [
    r"\W \N{>500}",
    r"\T{>=2026-01-01}",
    r"\I",
    r'"from" \I:addr "port" \N:port',
    r'\W "=" \N',
    r"\N \N?",
    r"\W{0,2}",
    r'"session" \W{1,3}:between "user" \W:who',
    r'\W:key "=" (\W || \N):val',
    r'\W ~>2("=")',
    r"^ \W",
    r"\N $",
    # Long matches over several lines, and short ones of another member inside them: a seam must
    # fall outside both.
    r"(\W | \N){3,6}",
    r"\N",
    r"\{uuid}",
]
# Members that keep the whole input's road: input anchors, unbounded repeats, a library shape
# that changes the lex.
WHOLE = [r"\A \W", r"\N+", r"\W+ \N", r"\{iban}"]
NOWHERE = [r'"nowhere" \N', r'\W "never" \W']
# Members no route answers, whose matches come late or never: is_match walks the slabs for them.
LATE = [r"\W \N{>500}", r"(\W | \N){3,6} \N{>700}"]


def shaped_member():
    """A member under a declared shape, which makes its set lex under it."""
    lib = os.path.join(tempfile.mkdtemp(), "codes.vesk")
    with open(lib, "w") as f:
        f.write("shape code = `[A-Z]{3}-[0-9]{2}`\n")
    return vesk.Pattern(r"\{code}", lib=lib)


def sets():
    """(name, members) of each set asked: the members are sources, or a Pattern for the shaped set."""
    return [
        ("settled", SETTLED),
        ("mixed", SETTLED[:4] + WHOLE + NOWHERE),
        ("one member", [r"\W \N{>500}"]),
        ("one binding member", [r'\W:key "=" (\W || \N):val']),
        ("whole only", WHOLE),
        ("none match", NOWHERE + [r"\N{>99999999999999999999}"]),
        ("late", LATE),
        ("late pair", [r"\W{2} \N{>500}", r"\W \N{>900}"]),
        # Look-aheads over a few tokens past the match (which may read past a slab's end), and a
        # member that ends before the input's last token.
        ("look-aheads", [r"\W ~(\N{>500})", r'\N ~(\W "=" \N)', r"\W !~(\N)", r"\W \z"]),
        ("shaped", [shaped_member(), r"\N", r'\W "=" \N']),
    ]


def seam_texts():
    """Texts whose members' first matches run over a line end after k short lines, for each k of a
    few slabs: some seam falls at that line end, where a slab alone would end the match early."""
    return ["word word\n" * k + "take 5\n6 more\nword 7\n" + "word word\n" * 500 for k in range(24)]


SEAM_SET = [r"\N \N?", r'"take" \N \N?', r"\N{>5} \W", r'"more" \W \N?']


def captured(m):
    return sorted((k, repr(v)) for k, v in m.captures.items())


def answers(as_bytes):
    """Each set's answers over each text: every match, the members that match, whether any does,
    and each matching member's first match."""
    result = []
    for name, members in sets():
        s = vesk.PatternSet(members)
        for text in texts():
            data = text.encode() if as_bytes else text
            scanned = [[i, m.start, m.end, captured(m)] for i, m in s.scan(data)]
            firsts = [[i, m.start, m.end, captured(m)] for i, m in s.matches_with_spans(data)]
            # From the start, from inside the text (past many seams, and inside multi-byte
            # characters' bytes), and near and at its end.
            at = [s.matches_at(data, k) for k in (0, len(data) // 3, len(data) // 2 + 1, len(data) - 30, len(data))]
            result.append([name, scanned, s.matches(data), s.is_match(data), firsts, at])
    s = vesk.PatternSet(SEAM_SET)
    for text in seam_texts():
        data = text.encode() if as_bytes else text
        firsts = [[i, m.start, m.end] for i, m in s.matches_with_spans(data)]
        # From every few characters up to just past the matches that run over a line end: which
        # members match from there on.
        take_at = data.index(b"take" if as_bytes else "take")
        at = [s.matches_at(data, k) for k in range(0, take_at + 20, 7)]
        result.append(["seams", [[i, m.start, m.end] for i, m in s.scan(data)], s.matches(data), firsts, at])
    return result


CHILD = """
import json, sys
sys.path.insert(0, sys.argv[1])
from test_set_slabs import answers
print(json.dumps({"str": answers(False), "bytes": answers(True)}))
"""


@pytest.mark.parametrize("slab", [97, 700, 4096])
def test_set_slabs_answer_as_the_whole_input(slab):
    here = os.path.dirname(os.path.abspath(__file__))
    got = json.loads(subprocess.run([sys.executable, "-c", CHILD, here], env=dict(os.environ, **{KNOB: str(slab)}),
                                    check=True, capture_output=True, text=True).stdout)
    for kind, as_bytes in (("str", False), ("bytes", True)):
        for want, seen in zip(answers(as_bytes), got[kind], strict=True):
            assert seen == json.loads(json.dumps(want)), (kind, want[0])


def test_the_set_cases_cross_many_seams_with_matches():
    # The comparison is only as good as its cases: every settled member matches many times over
    # the long text, binding members bind there, and the quiet text matches only on its last line.
    long_text, quiet, *_ = texts()
    assert len(long_text.encode()) > 10 * 4096
    found = vesk.PatternSet(SETTLED).scan(long_text)
    for i, source in enumerate(SETTLED[:-1]):
        assert sum(1 for member, _ in found if member == i) >= 10, source
    assert all(m.captures for member, m in found if member in (3, 7, 8))
    tail_start = len(quiet) - len(quiet.splitlines()[-1]) - 1
    starts = [m.start for _, m in vesk.PatternSet(SETTLED[:6]).scan(quiet) if m.end > m.start]
    assert starts and min(starts) >= tail_start


TRACE_CHILD = """
import json, sys, vesk
text = sys.argv[2]
for members, call in json.loads(sys.argv[1]):
    sys.stderr.write("-- case\\n")
    sys.stderr.flush()
    getattr(vesk.PatternSet(members), call)(*((text, 0) if call == "matches_at" else (text,)))
"""


def test_sets_take_the_slabs_where_members_settle():
    # Sets with settled members, beside members that keep the whole road or not, ask them a slab at
    # a time (is_match where no member's route answers first); a set of none of those keeps the
    # whole road.
    calls = ["scan", "matches", "is_match", "matches_with_spans", "matches_at"]
    cases = [(SETTLED, call, call != "is_match") for call in calls]
    cases += [(SETTLED[:4] + WHOLE, call, call != "is_match") for call in calls]
    cases += [(LATE, call, True) for call in calls]
    cases += [(WHOLE, call, False) for call in calls]
    # The quiet text: its only matches are on its last line, so no member settles early.
    run = subprocess.run([sys.executable, "-c", TRACE_CHILD, json.dumps([c[:2] for c in cases]), texts()[1]],
                         capture_output=True, text=True, check=True,
                         env=dict(os.environ, **{KNOB: "700", "VESK_TRACE": "1"}))
    blocks = run.stderr.split("-- case\n")[1:]
    slabbed = [f"vesk route: set {call} over" in block and SLAB_ROUTE in block
               for block, (_, call, _) in zip(blocks, cases, strict=True)]
    assert slabbed == [expected for _, _, expected in cases]


SCAN_MEMORY = r"""
import ctypes, gc, json, sys
import vesk

def status(field):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024

line = "user=bob took 731 ms from 10.0.0.7 port 52144 k=5 at 2026-12-11T00:00:00Z\n"
text = line * (int(sys.argv[2]) // len(line))
if sys.argv[1] == "set":
    asker = vesk.PatternSet([r'\W "=" \N', r"\N", r"\I", r"\T"])
else:
    asker = vesk.Pattern(r'\W:key "=" \N:value')
asker.scan(text[:100_000])  # the module's one-time tables and the scheduler's threads are not the scan's
trim = ctypes.CDLL("libc.so.6").malloc_trim
gc.collect()
trim(0)
before = status("VmRSS")
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")  # the peak starts again from here
found = asker.scan(text)
peak = status("VmHWM") - before
trim(0)
held = status("VmRSS") - before
count = len(found)
del found
gc.collect()
trim(0)
print(json.dumps({"input": len(text), "peak": peak, "answers": held - (status("VmRSS") - before), "count": count}))
"""


@pytest.mark.parametrize("asker", ["set", "pattern"])
def test_a_long_scan_holds_one_slab_of_matches_beside_its_answers(asker):
    # Many matches a line, a slab of 1 MiB: each slab's matches become Python objects before the
    # next is scanned, so past the input and the answers the scan holds about one slab's work,
    # not a C++ copy of every match.
    if "libasan" in os.environ.get("LD_PRELOAD", ""):
        pytest.skip("under the address sanitizer its shadow memory and quarantine dominate what is resident")
    run = subprocess.run([sys.executable, "-c", SCAN_MEMORY, asker, str(24_000_000)], capture_output=True, text=True,
                         timeout=600, env=dict(os.environ, **{KNOB: str(1 << 20)}))
    assert run.returncode == 0, run.stderr
    got = json.loads(run.stdout)
    assert got["count"] > got["input"] // 100, got  # a match or more a line: the answers dwarf a slab
    # Every match held in C++ while the list was made cost 1.6-1.9 N here; one slab's, under 0.5 N.
    working = got["peak"] - got["answers"]
    assert working <= 3 * got["input"] // 4, f"{working / got['input']:.2f} N past the input and the answers: {got}"


def sparse_text(as_bytes):
    """About 3.2 MB of lines no member matches, with the log's records (multi-byte characters,
    strings over a line end) set a little before and after each MiB: matches_at's slabs are
    smaller than the others', and its seams fall near those records."""
    filler = "plain words only here\n"
    parts, size = [], 0
    for k in range(1, 4):
        for target in ((k << 20) - 300, (k << 20) + 41):
            count = max(0, (target - size) // len(filler.encode()))
            parts.append(filler * count)
            parts.append(LOG)
            size += count * len(filler) + len(LOG.encode())
    text = "".join(parts) + filler * 1000 + "tail=1 no line end 600"
    return text.encode() if as_bytes else text


def answers_at(as_bytes):
    """matches_at of a few sets from offsets before, at and inside each MiB's records (bytes of a
    character among them), and near the end."""
    data = sparse_text(as_bytes)
    offsets = [0, len(data) - 5]
    for k in range(1, 4):
        offsets += [(k << 20) - 250, (k << 20) + 45]
    out = []
    for members in (LATE, SETTLED[:4] + NOWHERE):
        s = vesk.PatternSet(members)
        out.append([s.matches_at(data, k) for k in offsets])
    return out


AT_CHILD = """
import json, sys
sys.path.insert(0, sys.argv[1])
from test_set_slabs import answers_at
print(json.dumps({"str": answers_at(False), "bytes": answers_at(True)}))
"""


def test_matches_at_slabs_past_their_cap_answer_as_the_whole_input():
    # A slab of 1.5 MiB, which matches_at's walk caps at 1 MiB while the other questions keep it:
    # the answers from every offset are those of the whole input (these 3.2 MB take its road here).
    here = os.path.dirname(os.path.abspath(__file__))
    got = json.loads(subprocess.run([sys.executable, "-c", AT_CHILD, here],
                                    env=dict(os.environ, **{KNOB: str(3 << 19)}),
                                    check=True, capture_output=True, text=True).stdout)
    for kind, as_bytes in (("str", False), ("bytes", True)):
        want = answers_at(as_bytes)
        assert got[kind] == want, kind
    # The offsets land both before and after records with matches of every set.
    assert any(a != b for a, b in zip(want[0], want[0][1:]))
