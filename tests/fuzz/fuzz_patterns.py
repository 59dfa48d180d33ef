"""Random and mutated patterns against hostile inputs, through the Python module.

Each case runs in a worker subprocess with a time budget, so a crash (the worker dies) or a hang
(no answer within the budget) is caught with the pattern and input that caused it; the worker is
then replaced. Checks, per case: the pattern builds or raises ValueError, nothing raises the panic
exception or anything else, str and bytes give the same byte spans, the code-point offsets of a str
match the UTF-8 length of its prefix, find is scan()[0], is_match is bool(scan), and the head= and
tail= windows equal scanning the slice the module functions head and tail cut. Some cases also
grow their input tenfold at a time from about 100 tokens to 100,000, and report a pattern whose
engine work (the module's count of engine steps, the scaling check's measure) grows more than
GROWTH_LIMIT times at a tenfold: sizes past the points where the engines change method are where a
scan stops being linear, and a short input never reaches them. Some cases run on a
thread with a 256 KiB stack, where a walk that takes a frame per level or item of a deep or wide
pattern would overflow.

    python3 tests/fuzz/fuzz_patterns.py --seconds 60 --seed 1 --save fails.jsonl
    python3 tests/fuzz/fuzz_patterns.py --replay fails.jsonl
    python3 tests/fuzz/fuzz_patterns.py --patterns 3000 --seed 1

With --patterns the run makes that many patterns whatever the machine's speed, so its verdict is
the same on every machine; --seconds alone stops at a time instead.

tests/fuzz/growth-found.jsonl keeps every case found growing or past the budget so far, in this
form, with two fields of its own that --replay passes over: "fixed" where the case no longer
fails, "short" for the cut of its input tests/python/test_growth_found.py replays it over.

A failing case is printed with the calls its worker started and the time each took, the last being
the one it hung or died in; --replay runs saved cases again, each alone in a fresh worker. Exits
non-zero after printing every failing case. Needs `vesk` importable (PYTHONPATH).
"""

import argparse
import json
import os
import random
import select
import subprocess
import sys
import threading
import time

# ---- Patterns ------------------------------------------------------------------------------------

ATOMS = [r"\W", r"\N", r"\A", r"\Q", r"\P", r"\T", r"\I", r"\V", r"\H", r"\U", r"\E", r"\S", r"\s",
         r"\d", r"\w", r"\u", r".", r"\x", r"\{level}", r"\{http_method}", "a", "b", "1", "GET", '"w1"',
         "=a", "=b", "[a b]", r"[^\N]", r"[\W && a]", r"\N{>5}", r"\N{value:<10}", r"\W{len>2}", "`a+`",
         "a~1", "(a b)~1"]
ANCHORS = ["^", "$", r"\A", r"\z", r"\G", r"\K", "@seam", "@novel", "@echoed", "@nested>1", "~x", "!~x"]
QUANTS = ["*", "+", "?", "*?", "+?", "??", "{2}", "{0,3}", "{1,}", "{2,1}", "{0}", "{3,5}?", "*+",
          "{4294967295}", "{0,4294967295}", "{4294967296}", "{18446744073709551615}", "{100000}", "{0,100000}"]
MUTATION_BYTES = list("()[]{}|*+?:,.^$\\@~!=<>&\"` aW1N\n") + ["\x00", "\u00e9", "\U0001f600", "||", "|>", "::"]


def gen_pattern(rng, depth=0):
    r = rng.random()
    if depth > 3 or r < 0.35:
        node = rng.choice(ATOMS) if rng.random() < 0.9 else rng.choice(ANCHORS)
    elif r < 0.6:
        node = " ".join(gen_pattern(rng, depth + 1) for _ in range(rng.randint(2, 4)))
    elif r < 0.8:
        sep = rng.choice([" | ", " | ", " || ", " |> "])
        node = "(" + sep.join(gen_pattern(rng, depth + 1) for _ in range(rng.randint(2, 4))) + ")"
    elif r < 0.9:
        node = "(" + gen_pattern(rng, depth + 1) + ")"
    else:
        node = "(?>" + gen_pattern(rng, depth + 1) + ")"
    if rng.random() < 0.35:
        node = ("(" + node + ")" if " " in node and not node.startswith("(") else node) + rng.choice(QUANTS)
    if rng.random() < 0.2:
        node = ("(" + node + ")" if not node.startswith("(") else node) + rng.choice([":a", ":b", "::a", ":c"])
    return node


def mutate(rng, text):
    chars = list(text)
    for _ in range(rng.randint(1, 4)):
        op = rng.random()
        at = rng.randint(0, len(chars))
        if op < 0.4 or not chars:
            chars.insert(at, rng.choice(MUTATION_BYTES))
        elif op < 0.7:
            del chars[min(at, len(chars) - 1)]
        else:
            chars[min(at, len(chars) - 1)] = rng.choice(MUTATION_BYTES)
    return "".join(chars)


def wide_pattern(rng):
    # Long word lists and sequences: the shapes that once needed a stack frame per item.
    n = rng.choice([1000, 5000, 30000])
    if rng.random() < 0.5:
        return rng.choice([" | ", " || ", " |> "]).join(f'"w{i}"' for i in range(n))
    return " ".join(rng.choice([r"\W?", r"\N?", "a?"]) for _ in range(n))


# Wrappers that each add a level of nesting; "%" marks the inner pattern.
NESTINGS = ["(%)", r"(\W %)", r"(% | \N)", "(% || a)", "(% |> b)", "(%)?", r"(\W %)*", "(%):r", "(?>%)",
            r"\W ~(%)", "[%]", r"(\s? %)", "@1%"]


def deep_pattern(rng):
    # As deep as the parser takes (250 levels) and one level deeper, through wrappers of every kind.
    core = rng.choice(ATOMS)
    wraps = [rng.choice(NESTINGS) for _ in range(rng.randint(1, 3))]
    for _ in range(rng.choice([100, 249, 250])):
        core = rng.choice(wraps).replace("%", core)
    return core


def pattern(rng):
    r = rng.random()
    if r < 0.01:
        return wide_pattern(rng)
    if r < 0.02:
        return deep_pattern(rng)
    p = gen_pattern(rng)
    return mutate(rng, p) if r < 0.35 else p


# ---- Inputs --------------------------------------------------------------------------------------

PIECES = ["a", "b", "1", "22", "-3.5e7", "GET", "w1", "w7", "x", "é", "日本", "😀", "\u0301", "10.0.0.1",
          "::1", "10.0.0.0/8", "2024-01-02T03:04:05Z", "12:00", "v1.2.3-rc1", "5ms", "3.2GB", "42%", "$5",
          "a@b.io", "http://x.io/a?b=c", "/usr/bin", "(", ")", "[", "]", "{", "}", ",", ".", ";", "\"q\"",
          "'", "`", "\\", "\x00", "\x7f", "\ufffd", "deadbeefdeadbeefdeadbeefdeadbeef", "AAAAAAAAAAAAAAAAAAAAAAA=",
          "00:1a:2b:3c:4d:5e", "#fff", "+1 555 0100", "48.85N 2.35E", "1e400", "99999999999999999999999"]
SPACES = [" ", " ", " ", "  ", "\t", "\n", "\r\n", "\n\n", "\u00a0", "\u2028", ""]


def gen_input(rng, short=False):
    r = rng.random()
    if short:
        r = max(r, 0.08)
    if r < 0.05:
        return ""
    if r < 0.08:
        # Long, but not so long that a set-engine pattern's quadratic scan runs past the budget.
        return rng.choice([" " * rng.randint(1, 50), "\n" * rng.randint(1, 50), "a " * rng.randint(100, 300)])
    n = rng.randint(1, 40)
    return "".join(rng.choice(PIECES) + rng.choice(SPACES) for _ in range(n))


def gen_bytes_input(rng):
    # Invalid UTF-8 and stray bytes, for the bytes road alone.
    raw = bytearray(gen_input(rng).encode("utf-8", "surrogatepass"))
    for _ in range(rng.randint(0, 3)):
        raw.insert(rng.randint(0, len(raw)), rng.choice([0x80, 0xC0, 0xFF, 0xED, 0xF4, 0x00]))
    return bytes(raw)


# ---- The worker ----------------------------------------------------------------------------------

def check_case(vesk, source, text, raw, mark=lambda call: None):
    """None when the case holds, else a description of what failed. `mark` is told the name of each
    call before it runs, so a case that hangs can say which call it hung in."""
    mark("compile")
    try:
        p = vesk.Pattern(source)
    except ValueError:
        return None
    mark("scan")
    spans = [(m.start, m.end) for m in p.scan(text)]
    mark("scan again")
    bspans = [(m.byte_start, m.byte_end) for m in p.scan(text)]
    data = text.encode("utf-8", "surrogatepass")
    mark("bytes")
    if [(m.start, m.end) for m in p.scan(data)] != bspans:
        return f"str and bytes disagree: {bspans} vs bytes"
    for (s, e), (bs, be) in zip(spans, bspans):
        if len(text[:s].encode("utf-8", "surrogatepass")) != bs or len(text[:e].encode("utf-8", "surrogatepass")) != be:
            return f"code-point offsets {(s, e)} do not match byte offsets {(bs, be)}"
    mark("find")
    found = p.find(text)
    first = spans[0] if spans else None
    if ((found.start, found.end) if found else None) != first:
        return f"find gives {found} but scan()[0] is {first}"
    mark("is_match")
    if p.is_match(text) != bool(spans):
        return f"is_match is {p.is_match(text)} but scan found {len(spans)}"
    mark("captures_iter")
    if len(p.captures_iter(text)) != len(spans):
        return "captures_iter and scan count differently"
    for n in (1, 2):
        head = vesk.head(n, text)
        mark(f"head={n}")
        if [(m.start, m.end) for m in p.scan(text, head=n)] != [(m.start, m.end) for m in p.scan(head)]:
            return f"head={n} differs from scanning the head"
        tail = vesk.tail(n, text)
        at = len(text) - len(tail)
        mark(f"tail={n}")
        if [(m.start, m.end) for m in p.scan(text, tail=n)] != [(m.start + at, m.end + at) for m in p.scan(tail)]:
            return f"tail={n} differs from scanning the tail"
    mark("raw bytes")
    p.scan(raw)
    return None


GROWTH_LIMIT = 20  # work at a tenfold input past this many times: grows faster than its input
GROWTH_TOKENS = 100_000  # the largest input a growth probe makes, in tokens
# A probe stops growing where the next size's work, at the rate of the last, would pass this: a
# heavy pattern that grows in step with its input is not run for the minutes a tenfold size of it
# takes once its growth has been judged.
GROWTH_WORK = 20_000_000
# Below this much work a size is mostly fixed costs (and a small input may take a road of its own
# that skips the lex), so a ratio against it says nothing about growth.
GROWTH_FLOOR = 20_000


def engine_work(vesk):
    """A function reading the module's count of engine steps."""
    import ctypes
    read = ctypes.CDLL(vesk.__file__).vesk_engine_work
    read.restype = ctypes.c_uint64
    return read


def growth(vesk, source, text, mark=lambda call: None, most_work=GROWTH_WORK):
    """None when the scan's work grows with the input, else what grew faster. The input is the case's
    own text, repeated to about 100, 1,000, 10,000 and 100,000 tokens (fewer where the work at one
    size is already past `most_work`, or would be at the next once one tenfold step was judged);
    sizes and counts are the same on every machine."""
    try:
        p = vesk.Pattern(source)
    except ValueError:
        return None
    unit = text if text.strip() else "a "
    if not unit.endswith((" ", "\n")):
        unit += " "
    # Words and the spaces between them: near enough to size the input.
    per_unit = max(1, 2 * len(vesk.Pattern(".").scan(unit)))
    read = engine_work(vesk)
    seen = []
    tokens = 100
    while tokens <= GROWTH_TOKENS:
        grown = unit * max(1, tokens // per_unit)
        mark(f"growth {tokens} tokens")
        before = read()
        p.scan(grown)
        work = max(1, read() - before)
        if seen and seen[-1][1] >= GROWTH_FLOOR and work > GROWTH_LIMIT * seen[-1][1]:
            return f"work grows {work / seen[-1][1]:.0f}x from {seen[-1][0]} to {tokens} tokens"
        judged = any(w >= GROWTH_FLOOR for _, w in seen)
        seen.append((tokens, work))
        if work > most_work or (judged and 10 * work > most_work):
            break
        tokens *= 10
    return None


def on_thread(check, stack_size):
    """What `check` returned, run on a new thread with `stack_size` bytes of stack (0: the default),
    or what it raised."""
    out = []

    def run():
        try:
            out.append(check())
        except BaseException as e:  # the panic exception derives from BaseException
            out.append(f"raised {type(e).__name__}: {e}")

    old = threading.stack_size(stack_size)
    try:
        t = threading.Thread(target=run)
        t.start()
        t.join()
    finally:
        threading.stack_size(old)
    return out[0] if out else "the thread died"


def worker():
    import vesk
    vesk.Pattern("a").scan("a b")  # any first-use set-up happens here, before the clock runs
    print("ready", flush=True)

    def mark(call):
        print(json.dumps({"call": call}), flush=True)

    for line in sys.stdin:
        case = json.loads(line)
        raw = bytes.fromhex(case["raw"])
        problem = on_thread(lambda: check_case(vesk, case["pattern"], case["text"], raw, mark),
                            256 * 1024 if case.get("small_stack") else 0)
        if problem is None and case.get("grow"):
            try:
                growth_problem = growth(vesk, case["pattern"], case["text"], mark)
            except BaseException as e:  # the panic exception derives from BaseException
                growth_problem = f"raised {type(e).__name__}: {e}"
            if growth_problem is not None:
                print(json.dumps({"problem": growth_problem, "growth": True}), flush=True)
                continue
        print(json.dumps({"problem": problem}), flush=True)


# ---- The parent ----------------------------------------------------------------------------------

class Worker:
    def __init__(self):
        self.proc = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--worker"], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE)
        self.pending = b""
        # The module's import and first-use set-up are not the first case's time: on a loaded
        # machine they alone can outlast a case's budget.
        if self.read_line(None) != b"ready":
            raise SystemExit("fuzz: the worker did not start (is vesk importable?)")

    def read_line(self, deadline):
        """The worker's next line without its newline, b"" when it died, None at the deadline.
        Reads the pipe directly: a buffered reader could hold a line that select no longer sees."""
        fd = self.proc.stdout.fileno()
        while b"\n" not in self.pending:
            wait = None if deadline is None else max(0.0, deadline - time.monotonic())
            ready, _, _ = select.select([fd], [], [], wait)
            if not ready:
                return None
            chunk = os.read(fd, 65536)
            if not chunk:
                return b""
            self.pending += chunk
        line, self.pending = self.pending.split(b"\n", 1)
        return line

    def run(self, case, budget):
        """(verdict, detail, calls): verdict is 'ok', 'problem', 'crash' or 'hang'; calls lists the
        calls the worker started, each with the seconds it took (the last one, when the case hung or
        crashed, with the seconds it had run)."""
        self.proc.stdin.write((json.dumps(case) + "\n").encode())
        self.proc.stdin.flush()
        start = time.monotonic()
        deadline = start + budget
        calls = []  # [name, started]
        while True:
            line = self.read_line(deadline)
            now = time.monotonic()
            took = [[name, round((calls[i + 1][1] if i + 1 < len(calls) else now) - at, 3)]
                    for i, (name, at) in enumerate(calls)]
            if line is None:
                self.proc.kill()
                self.proc.wait()
                where = f" in {calls[-1][0]}" if calls else ""
                return "hang", f"no answer within {budget:g} s{where}", took
            if not line:
                code = self.proc.wait()
                where = f" in {calls[-1][0]}" if calls else ""
                return "crash", f"the worker died with status {code}{where}", took
            message = json.loads(line)
            if "call" in message:
                calls.append([message["call"], now])
                continue
            problem = message["problem"]
            if problem and message.get("growth"):
                return "growth", problem, took
            return ("problem", problem, took) if problem else ("ok", None, took)

    def close(self):
        if self.proc.poll() is None:
            self.proc.stdin.close()
            self.proc.wait()


def describe(verdict, detail, calls):
    timing = " ".join(f"{name} {secs:.2f}s" for name, secs in calls)
    return f"{verdict}" + (f": {detail}" if detail else "") + f"\n  calls {timing}"


def replay(path, budget, report_hangs):
    """Re-runs saved cases alone, each in a fresh worker (a case never pays for the one before)."""
    with open(path, encoding="utf-8") as f:
        cases = [json.loads(line) for line in f if line.strip()]
    failed = hangs = 0
    for i, saved in enumerate(cases):
        case = {k: saved[k] for k in ("pattern", "text", "raw", "small_stack", "grow") if k in saved}
        case.setdefault("raw", "")
        w = Worker()
        verdict, detail, calls = w.run(case, budget)
        w.close()
        hangs += verdict in ("hang", "growth")
        failed += verdict not in ("ok", "hang", "growth")
        print(f"case {i} (saved as {saved.get('verdict')}) {describe(verdict, detail, calls)}\n"
              f"  pattern {case['pattern'][:200]!r}", flush=True)
    if not report_hangs:
        failed += hangs
    print(f"fuzz: replayed {len(cases)} cases from {path}: {failed} failed, {hangs} past the {budget:g} s budget "
          "or growing faster than their input")
    return 1 if failed else 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--seconds", type=float, default=60, help="how long to make cases, without --patterns")
    ap.add_argument("--patterns", type=int, help="how many patterns to make, however long that takes")
    ap.add_argument("--grow", type=float, default=0.1, help="the share of patterns whose input is also grown")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--budget", type=float, default=20, help="seconds one case may take")
    ap.add_argument("--save", help="a file to append every failing case to, as JSON lines")
    ap.add_argument("--report-hangs", action="store_true",
                    help="print cases past the budget and cases whose work grows faster than their input, "
                         "but do not fail on them (crashes, panics and disagreements still fail)")
    ap.add_argument("--replay", metavar="FILE",
                    help="run the cases a --save file holds, each in a fresh worker, and print how long "
                         "each call took, instead of making new cases")
    ap.add_argument("--worker", action="store_true")
    args = ap.parse_args()
    if args.worker:
        worker()
        return 0
    if args.replay:
        return replay(args.replay, args.budget, args.report_hangs)
    rng = random.Random(args.seed)
    w = Worker()
    failures = []
    patterns = inputs = 0
    end = time.monotonic() + args.seconds
    while (patterns < args.patterns) if args.patterns is not None else (time.monotonic() < end):
        source = pattern(rng)
        patterns += 1
        grow = rng.random() < args.grow
        for k in range(rng.randint(1, 4)):
            # A wide pattern costs its width at every token: short inputs keep a case in budget.
            text = gen_input(rng, short=len(source) > 2000)
            case = {"pattern": source, "text": text, "raw": gen_bytes_input(rng).hex(),
                    "small_stack": rng.random() < 0.2, "grow": grow and k == 0 and len(source) <= 2000}
            inputs += 1
            verdict, detail, calls = w.run(case, args.budget)
            if verdict == "ok":
                continue
            failures.append((verdict, detail, source, text))
            if args.save:
                with open(args.save, "a", encoding="utf-8") as out:
                    out.write(json.dumps(dict(case, verdict=verdict, detail=detail, calls=calls)) + "\n")
            print(f"{describe(verdict, detail, calls)}\n  pattern {source[:300]!r}\n  input {text[:300]!r}",
                  flush=True)
            if verdict in ("crash", "hang"):
                w = Worker()
                break
    w.close()
    hangs = sum(1 for verdict, *_ in failures if verdict == "hang")
    grew = sum(1 for verdict, *_ in failures if verdict == "growth")
    failed = len(failures) - hangs - grew if args.report_hangs else len(failures)
    print(f"fuzz: {patterns} patterns, {inputs} inputs, seed {args.seed}: {failed} failed"
          + (f", {hangs} past the {args.budget:g} s budget, {grew} growing faster than their input"
             if args.report_hangs else ""))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
