"""Which rung answers the one-match questions, read as a user reads it: the route lines that
VESK_TRACE prints for `find`, `is_match` and `scan`, and `explain()`'s route. The opening literal's
windows answer a flat sequence of exact atoms under their own labels; a sequence that is not flat,
a folded literal or a comparison is declined there and answered under the label of the rung after
them (the prefix, the walk, the single pass). A match test's prefix answers only a match that ends
before the prefix's last tokens; the walk answers the rest. Every answer is the plain one."""
import json
import os
import subprocess
import sys

import vesk

FILLER = "alpha beta, gamma; delta\n"


def lines(length, head="", tail=""):
    out = head
    while len(out) < length:
        out += FILLER
    return out + tail


# 65,532 bytes of lines, then the only match: on the prefix's last line, or the input's.
MARGIN_LAST = lines(65532, "abc de\n", "x 1 y z")
MARGIN_LINES = MARGIN_LAST + "\n" + lines(70000)

NOT_FLAT = "first windows: no: not a flat sequence of plain atoms"
NO_OPENING = "first windows: no: it opens with no plain literal"
WALK = "is_match: the held walk, windowed from the first ask"
PREFIX = "is_match: a prefix that found one"

# (call, pattern, text, the route lines of the call in order)
CASES = [
    ("find", r'"user" \W? \N', "a user 5 x", [NOT_FLAT, "find: a widening prefix"]),
    ("is_match", r'"user" \W? \N', "a user 5 x", [NOT_FLAT, WALK]),
    ("find", r'"user" \N', "a user 5 x",
     ["first windows: yes: found it", "routed_first: windows to the first match", "find: a route, not the cursor"]),
    ("is_match", r'"user" \N', "a user 5 x", ["first windows: yes: found it", "is_match: windows to the first match"]),
    ("find", r'(?orbit:case "error") \N \W', "the ERROR 5 w", [NOT_FLAT, "find: a widening prefix"]),
    ("is_match", r'(?orbit:case "error") \N \W', "the ERROR 5 w", [NOT_FLAT, WALK]),
    ("find", r'"status" \N{400..599}', "x status 404 y", [NOT_FLAT, "find: a widening prefix"]),
    ("is_match", r'"status" \N{400..599}', "x status 404 y", [NOT_FLAT, WALK]),
    ("is_match", r"\W \N \W", MARGIN_LAST, [NO_OPENING, WALK]),
    ("is_match", r"\W \N \W", MARGIN_LINES, [NO_OPENING, WALK]),
    ("is_match", r"\W \N \W", lines(100000, "x 1 y z\n"), [NO_OPENING, PREFIX]),
    ("scan", r'"user" \W? \N', "a user 5 x",
     ["windows: no: not a flat sequence of plain atoms", "scan: the single-pass engine over a whole lex"]),
]

CHILD = r"""
import json, sys, vesk
for call, pattern, text in json.loads(sys.stdin.read()):
    sys.stderr.write("-- case\n")
    sys.stderr.flush()
    getattr(vesk.Pattern(pattern), call)(text)
sys.stderr.write("-- case\n")
"""


def route_lines():
    """The route lines each case's call printed, case by case, from one child process."""
    run = subprocess.run([sys.executable, "-c", CHILD], input=json.dumps([c[:3] for c in CASES]),
                         capture_output=True, text=True, check=True, env={**os.environ, "VESK_TRACE": "1"})
    out = []
    for block in run.stderr.split("-- case\n")[1:-1]:
        got = []
        for line in block.splitlines():
            if line.startswith("vesk route: "):
                route, _, label = line[len("vesk route: "):].partition(" -> ")
                got.append(route.split(" over ")[0] + ": " + label)
        out.append(got)
    return out


def test_each_question_names_the_rung_that_answers_it():
    ops = ("find", "is_match", "scan", "windows", "first windows", "routed_first")
    for (call, pattern, text, want), got in zip(CASES, route_lines(), strict=True):
        got = [g for g in got if g.split(": ")[0] in ops]
        assert got == want, (call, pattern, len(text))


def test_the_answers_are_the_plain_roads():
    for call, pattern, text, _ in CASES:
        spans = [(m.start, m.end) for m in vesk.Pattern(pattern).scan(text)]
        m = vesk.Pattern(pattern).find(text)
        assert (m.start, m.end) == spans[0], pattern
        assert vesk.Pattern(pattern).is_match(text), pattern


def test_explain_names_the_single_pass_for_windows_the_rung_declines():
    text = "a user 5 x\nthe user y 7\n"
    for pattern, route in [(r'"user" \W? \N', "the single-pass engine over a whole lex"),
                           (r'(?orbit:case "USER") \N', "the single-pass engine over a whole lex"),
                           (r'"user" \N{>3}', "the single-pass engine over a whole lex"),
                           (r'"user" \N', "a route, not the engine")]:
        m = vesk.Pattern(pattern).find(text)
        assert m.explain(text)["route"] == route, pattern
