"""Every case the pattern fuzzer found growing faster than its input (tests/fuzz/growth-found.jsonl),
replayed in bounded time. Each case's answers, on every call the fuzzer makes, are held to the set
engine's plain road (every shortcut off) over a short cut of its own input; a case marked fixed
must also keep its work in proportion to its input at the sizes that stay cheap. Cases still
growing (no "fixed" mark) run only at the short input and are listed as known, so the file stays
the one record of what the fuzzer found and what is left.

A case is marked fixed ("fixed": true) once `tests/fuzz/fuzz_patterns.py --replay` passes it at
every size; "short" names a shorter cut of its input where the plain road is slow over the usual
one. The replay reads neither."""

import json
import os
import subprocess
import sys

import pytest

import _vesk_probe as probe
import vesk
from plain_answers import byte_answers, captured

HERE = os.path.dirname(os.path.abspath(__file__))
FOUND = os.path.join(HERE, "..", "fuzz", "growth-found.jsonl")
FUZZ = os.path.join(HERE, "..", "fuzz", "fuzz_patterns.py")

with open(FOUND, encoding="utf-8") as f:
    CASES = [json.loads(line) for line in f if line.strip()]

# The short input: the case's own text cut at a space at or before this many characters (some
# cases take minutes over all of theirs); a case may name a shorter cut of its own ("short").
SHORT_CHARS = 120
# A fixed case grows tenfold from 100 tokens while one size's work stays below this: past it the
# sizes are no longer cheap.
CHEAP_WORK = 1_000_000


def short_text(case):
    text = case["text"]
    most = case.get("short", SHORT_CHARS)
    if len(text) <= most:
        return text
    cut = max(text.rfind(" ", 0, most + 1), text.rfind("\n", 0, most + 1))
    return text[:cut + 1] if cut > 0 else text[:most]



def case_ids(lines):
    return [f"line{i}-{'fixed' if CASES[i].get('fixed') else 'known'}" for i in lines]


@pytest.mark.parametrize("i", range(len(CASES)), ids=case_ids(range(len(CASES))))
def test_every_call_answers_as_the_plain_road_over_a_short_input(i):
    case = CASES[i]
    source = case["pattern"]
    try:
        pattern = vesk.Pattern(source)
    except ValueError:
        with pytest.raises(ValueError):
            probe.plain(source, b"")
        return
    text = short_text(case)
    data = text.encode("utf-8", "surrogatepass")
    plain = [(s, e, regs) for s, e, regs in probe.plain(source, data)]
    spans = [(s, e) for s, e, _ in plain]
    assert byte_answers(pattern, text) == plain, source
    assert byte_answers(pattern, data) == plain, source
    found = pattern.find(text)
    assert (found.byte_span() if found else None) == (spans[0] if spans else None), source
    assert pattern.is_match(data) == bool(spans), source
    assert captured(pattern, data) == [regs for _, _, regs in plain], source
    # The windows: scanning a window equals the plain road over the window's bytes, shifted.
    for n in (1, 2):
        for window, cut in (("head", vesk.head(n, text)), ("tail", vesk.tail(n, text))):
            at = len(data) - len(cut.encode("utf-8", "surrogatepass")) if window == "tail" else 0
            want = [(s + at, e + at) for s, e, _ in probe.plain(source, cut.encode("utf-8", "surrogatepass"))]
            got = [m.byte_span() for m in pattern.scan(text, **{window: n})]
            assert got == want, f"{source} {window}={n}"
    # Bytes that are not UTF-8: the lex takes them as they are, on both roads.
    raw = bytes.fromhex(case.get("raw", ""))[:SHORT_CHARS]
    assert byte_answers(pattern, raw) == probe.plain(source, raw), source


FIXED = [i for i, case in enumerate(CASES) if case.get("fixed")]

# The verdicts run in a child with one scheduler worker, as the fuzzer's replay does: the parallel
# sweep's leaves each work out what their first attempt needs again, so on many workers the count
# of engine steps grows with the workers as well as with the input.
VERDICTS = r"""
import importlib.util, json, sys
spec = importlib.util.spec_from_file_location("fuzz_patterns", sys.argv[1])
fuzz = importlib.util.module_from_spec(spec)
spec.loader.exec_module(fuzz)
import vesk
for line in sys.stdin:
    case = json.loads(line)
    print(json.dumps(fuzz.growth(vesk, case["pattern"], case["text"], most_work=int(sys.argv[2]))), flush=True)
"""


@pytest.fixture(scope="module")
def verdicts():
    env = dict(os.environ, VANTREL_SCHED_WORKERS="1")
    cases = "".join(json.dumps(CASES[i]) + "\n" for i in FIXED)
    out = subprocess.run([sys.executable, "-c", VERDICTS, FUZZ, str(CHEAP_WORK)], input=cases, capture_output=True,
                         text=True, env=env, check=True)
    return dict(zip(FIXED, (json.loads(line) for line in out.stdout.splitlines())))


@pytest.mark.parametrize("i", FIXED, ids=case_ids(FIXED))
def test_a_fixed_case_works_in_proportion_to_its_input(i, verdicts):
    assert verdicts[i] is None, CASES[i]["pattern"]
