"""Patterns and inputs that once crashed, panicked, hung or froze the interpreter: each now gives
an answer or a clear error. Cases that could take the process down run in a child process."""

import os
import re
import subprocess
import sys
import textwrap
import threading

import pytest

import vesk


def run_child(code, timeout=120):
    """Runs `code` in a fresh interpreter that imports this build of vesk; its completed process."""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], env=env, capture_output=True,
                          text=True, timeout=timeout)


# A plausible worker's stack. Under the sanitizers (loaded through LD_PRELOAD by the checked test
# run) every native frame is several times larger, so the same walks get a stack scaled to match.
SANITIZED = "libasan" in os.environ.get("LD_PRELOAD", "") or "libtsan" in os.environ.get("LD_PRELOAD", "")
SMALL_STACK = 1024 * 1024 if SANITIZED else 256 * 1024


def on_small_stack(work, size=SMALL_STACK):
    """Runs `work` on a thread with a `size`-byte stack and returns what it returned."""
    out = {}
    old = threading.stack_size(size)
    try:
        t = threading.Thread(target=lambda: out.setdefault("value", work()))
        t.start()
        t.join()
    finally:
        threading.stack_size(old)
    assert "value" in out, "the thread died"
    return out["value"]


def words(n, sep):
    return sep.join(f'"w{i}"' for i in range(n))


TEXT = "w1 x w7 w29999"


@pytest.mark.parametrize("sep", [" | ", " || ", " |> "])
def test_a_long_word_list_scans_on_the_main_thread_and_on_a_small_stack(sep):
    p = vesk.Pattern(words(30000, sep))
    want = [(0, 2), (5, 7), (8, 14)]
    assert [m.span() for m in p.scan(TEXT)] == want
    assert on_small_stack(lambda: [m.span() for m in vesk.Pattern(words(30000, sep)).scan(TEXT)]) == want
    bound = vesk.Pattern("(" + words(30000, sep) + "):w")
    assert on_small_stack(lambda: [m.captures["w"] for m in bound.captures_iter(TEXT)]) == ["w1", "w7", "w29999"]


def nested(wrap, levels, core=r"\N"):
    for _ in range(levels):
        core = wrap.replace("%", core)
    return core


@pytest.mark.parametrize("wrap", [r"(\W %)", r"(\W | %)", r"(\W %)?", r"(\W %):a", r"(?>\W %)", "[%]",
                                  r"(\s? \W %)"])
def test_nesting_as_deep_as_the_parser_takes_answers_alike_on_a_small_stack(wrap):
    source = nested(wrap, 249)  # with the pattern itself, the 250 levels the parser takes
    text = "w " * 249 + "1"

    def every_call():
        p = vesk.Pattern(source)
        return ([m.span() for m in p.scan(text)], [m.span() for m in p.find_iter(text.encode())],
                [(m.span(), m.captures) for m in p.captures_iter(text)], p.is_match(text))

    answers = every_call()
    assert answers[0] and answers[0] == answers[1] and answers[3]
    assert on_small_stack(every_call) == answers

    def one_level_deeper():
        with pytest.raises(ValueError, match="pattern nests deeper than 250 groups"):
            vesk.Pattern(nested(wrap, 250))
        return True

    assert on_small_stack(one_level_deeper)


# Nests of atomic groups, alone and around nodes that prefer to take no token (lazy, optional,
# bound): an atomic group directly inside another is that one group, and a node's preference for
# taking nothing is told at the level that stops. However deep, every nest answers as the plain
# road does, and a nest of bare groups as its one group.
@pytest.mark.parametrize("wrap", ["(?>%)", r"(?>% \s?)", "((?>%))??", "(?>(%):y)", "(?>(?>%)?)"])
@pytest.mark.parametrize("core", ["a", r"\s? a", r"\s??", "(a):x b?", r"\W*? b", r"\W{0,2}?", r"(\P |> b)"])
def test_nested_atomic_groups_answer_as_the_plain_road(wrap, core):
    import _vesk_probe as probe

    data = b"a b a  a b\nb 1 a"
    for levels in (1, 2, 3, 60):
        source = nested(wrap, levels, core)
        got = [(m.start, m.end, m.captures) for m in vesk.Pattern(source).captures_iter(data)]
        assert [(s, e) for s, e, _ in got] == [(s, e) for s, e, _ in probe.plain(source, data)], source
        if wrap == "(?>%)":
            once = [(m.start, m.end, m.captures) for m in vesk.Pattern(nested(wrap, 1, core)).captures_iter(data)]
            assert got == once, source


# A long scan with one match, and short scans (just long enough to let the lock go) whose lists
# hold many matches when the lock is taken back: the interpreter, exiting, ends a thread there
# with its list made, which must not be freed without the lock.
@pytest.mark.parametrize("pattern, text, threads, rounds", [
    (r"\\W{1,3} \\N", '"a " * 30000 + "1"', 3, 20),
    (r"\\W \\N", '"a 1 " * 1200', 8, 40),
])
def test_exiting_while_daemon_threads_scan_is_clean(pattern, text, threads, rounds):
    code = f"""
        import threading, time, vesk
        p = vesk.Pattern(r"{pattern}")
        text = {text}
        def loop():
            while True:
                p.scan(text)
        for _ in range({threads}):
            threading.Thread(target=loop, daemon=True).start()
        time.sleep(0.02)
    """
    for _ in range(rounds):
        done = run_child(code)
        assert done.returncode == 0, done.stderr
        assert "terminate" not in done.stderr


def test_exiting_while_daemon_threads_scan_in_slabs_is_clean():
    # A long input's scan takes the lock back for each slab's matches: the interpreter, exiting,
    # ends a thread there too, whatever the call has made so far.
    code = """
        import os
        os.environ["VESK_WHOLE_INPUT_SLAB"] = "4096"
        import threading, time, vesk
        p = vesk.Pattern(r"\\W{1,3} \\N")
        s = vesk.PatternSet([r'\\W "=" \\N', r"\\N", r"\\I"])
        text = "a 1 k=2\\n" * 40000
        def loop(scan):
            while True:
                scan(text)
        for scan in (p.scan, s.scan, p.scan, s.scan):
            threading.Thread(target=loop, args=(scan,), daemon=True).start()
        time.sleep(0.2)
    """
    for _ in range(10):
        done = run_child(code)
        assert done.returncode == 0, done.stderr
        assert "terminate" not in done.stderr


@pytest.mark.parametrize("method", ["scan", "find", "captures", "find_iter"])
def test_a_loop_whose_body_can_match_empty_answers(method):
    # The loop takes "a" in its first pass; its second pass matches empty at "1", which ends
    # the loop there, before the less preferred alternative that would take "1".
    p = vesk.Pattern(r"(\W? | \N:a)*")
    got = getattr(p, method)("a 1")
    first = got[0] if isinstance(got, list) else got if method != "find_iter" else next(iter(got))
    assert (first.start, first.end) == (0, 1)
    assert vesk.Pattern(r"(\W? | \N)+").find("a 1").span() == (0, 1)


@pytest.mark.parametrize("source", [r"(\W):a (\W):b \K (\N):c", r"(\W \K \W):a (\W):b (\N):c",
                                    r"(\W \K)? (\W):a (\W):b (\N):c", r"(\W):a (\K \W | \N):b (\W):c"])
def test_reset_start_holds_with_a_fourth_register(source):
    # A fourth register, bound around the first one, takes the pattern to the set engine without
    # changing what it matches: spans and registers agree with the single-pass engine's.
    text = "w x y z 1 v 2 q 3 r s t"
    four = re.sub(r"\((.*?)\):a", r"((\1):a):d", source, count=1)
    three, more = vesk.Pattern(source), vesk.Pattern(four)
    assert four != source and len(more.capture_names()) == 4
    want = [(m.span(), m.captures) for m in three.captures_iter(text)]
    assert want
    # The inner register is named within the outer one: "d.a".
    got = [(m.span(), {k.removeprefix("d."): v for k, v in m.captures.items() if k != "d"})
           for m in more.captures_iter(text)]
    assert got == want
    assert [m.span() for m in more.scan(text.encode())] == [span for span, _ in want]


@pytest.mark.parametrize("before, loop", [
    (r"\N", r"(\W? | \N)*"),
    ("a", r"(b? c?)*"),
    (r"\W", r"(\N? \W?)+"),
    ("a", r"(b?){2,}"),
])
def test_reset_start_with_a_loop_over_an_empty_body_answers(before, loop):
    # Such a loop runs on the set engine, which moves the start as the single-pass engine would:
    # each match is the loop's part of the same match without \K, and every road agrees.
    text = "x a b c a x 1 2 a c b b y a 7 q w 3"
    moved = vesk.Pattern(f"{before} \\K {loop}")
    whole = vesk.Pattern(f"({before}):x ({loop}):y")
    want = [(m.start + len(m.captures["x"]) + 1, m.end) for m in whole.captures_iter(text)
            if m.captures["y"] != ""]
    assert want
    assert [m.span() for m in moved.scan(text)] == want
    assert [m.span() for m in moved.find_iter(text)] == want
    assert [m.span() for m in moved.captures_iter(text)] == want
    assert [m.span() for m in moved.scan(text.encode())] == want
    assert moved.find(text).span() == want[0] and moved.is_match(text)
    stream = vesk.StreamScanner(moved)
    pushed = [span for at in range(0, len(text), 5) for span in stream.push(text[at:at + 5])]
    assert pushed + stream.finish() == want
    both = vesk.PatternSet([f"{before} \\K {loop}", r"\P"])
    assert [m.span() for member, m in both.scan(text) if member == 0] == want


@pytest.mark.parametrize("source, text, want", [
    # A count past what the engines count is more than any input holds: as a maximum it is no
    # limit, as a minimum only passes that take nothing meet it.
    (r"\N{4294967296}", "1 2 3", []),
    (r"\N{1,4294967296}?", "1 2 3", [(0, 1), (2, 3), (4, 5)]),
    (r"\N{0,18446744073709551615}", "1 2 a 3", [(0, 3), (6, 7)]),
    (r"\N{2,99999999999}", "1 2 3 a 4", [(0, 5)]),
    (r"\N{99999999999,3}", "1 2 3", []),
    (r"(\N?){4294967296}", "1 2 a 3", [(0, 3), (6, 7)]),
    (r"(\W{0}){99999999999} \N", "a b 1", [(4, 5)]),
])
def test_repeat_counts_past_the_engines_counters_read_as_beyond_any_input(source, text, want):
    assert [m.span() for m in vesk.Pattern(source).scan(text)] == want


@pytest.mark.parametrize("source, at", [
    (r"\N{18446744073709551616}", 23),
    (r"\N{1,18446744073709551616}", 25),
    (r"\N{99999999999999999999999,}", 26),
])
def test_repeat_counts_past_a_machine_word_are_refused(source, at):
    with pytest.raises(ValueError) as e:
        vesk.Pattern(source)
    assert str(e.value) == f"pattern error at byte {at}: invalid number"


@pytest.mark.parametrize("source, text, want", [
    (r"\N{10000000}", "1 2 3", []),
    (r"\N{4294967295}", "1 2 3", []),
    (r"\N{0,10000000}", "1 2 3", [(0, 5)]),
    (r"\N{2,4294967295}", "1 2 3 a 4", [(0, 5)]),
    (r"(\N?){4000000000}", "1 2 3", [(0, 5)]),
    (r"((\N | \W?){3}){4000000000}", "1 a 2", [(0, 5)]),
    # A body that takes nothing is not copied a count of times.
    (r"(\W{0}){4294967295}", "a b 1", []),
    (r"(\E{0} \W{0}){3,4294967295}", "a b 1", []),
    (r"(\W{0}){4294967295} \N", "a b 1", [(4, 5)]),
])
def test_huge_counts_answer_from_what_the_input_holds(source, text, want):
    assert [m.span() for m in vesk.Pattern(source).scan(text)] == want


@pytest.mark.parametrize("source", [
    r"((((\N{1000}:c){0,3} | (a+? |> \N)){3,5}? \W:c))+:a",
    r"((\W:x)? \W){3,}",
    r"((\W::x | \N)?){2,}",
    r"((a | \P?)*?::a \W)*",
    r"(((a:c)+? |> \N){3})+:a",
])
def test_scans_keeping_no_lists_find_the_spans_captures_reproduce(source):
    # A scan keeps no list of the bindings a repetition makes, which lets it skip passes the
    # captures, which keep them, run in full: both must land on the same matches.
    text = "a a , b 1 a a a ; 2 a " * 6
    p = vesk.Pattern(source)
    spans = [m.span() for m in p.scan(text)]
    assert len(spans) > 10
    assert spans == [m.span() for m in p.captures_iter(text)]
    assert spans == [m.span() for m in p.scan(text.encode())]


def test_files_a_pattern_names_must_be_regular(tmp_path):
    fifo = tmp_path / "pipe"
    os.mkfifo(fifo)
    # In a child: were the FIFO opened blocking, the parse would wait for a writer for ever.
    done = run_child(f"""
        import vesk
        for name in [{str(fifo)!r}, "/dev/zero"]:
            for source in ["@echoed:@" + name, r"\\W{{in:@" + name + "}}"]:
                try:
                    vesk.Pattern(source)
                    print("built", source)
                except ValueError as e:
                    print(e)
    """, timeout=60)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert len(lines) == 4, lines
    assert f"cannot read the second input {fifo}: not a regular file (a named pipe)" in lines[0]
    assert f"cannot read the set {fifo}: not a regular file (a named pipe)" in lines[1]
    assert "cannot read the second input /dev/zero: not a regular file (a character device)" in lines[2]
    assert "cannot read the set /dev/zero: not a regular file (a character device)" in lines[3]
