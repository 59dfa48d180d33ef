"""StreamScanner: a pattern's matches handed over chunk by chunk, the same as one scan."""
import os
import random
import signal
import threading
import time

import pytest

import vesk

DATA = os.path.join(os.path.dirname(__file__), "..", "..", "..", "shared", "data", "loghub")
PATTERNS = [
    r'"Failed" "password"',  # a piece settles it: scanned through its routes and windows
    r"\I",
    r'"from" \I',
    r'"sshd" "[" \N "]"',
    r'\W "=" \N',
    r"\N{>100}",  # reads the clock: settles at record boundaries
    r"\N+",  # unbounded: settles at the earliest live attempt
    r'\W .*? \N',
    r"\A \W",  # reads beyond its lines: held to the end
]


def whole(source, data):
    if isinstance(source, vesk.PatternSet):
        return [(i, m.byte_start, m.byte_end) for i, m in source.scan(data)]
    return [(m.start, m.end) for m in source.scan(data)]


def streamed(pattern, data, sizes, as_str=False):
    s = vesk.StreamScanner(pattern)
    out, at, k = [], 0, 0
    while at < len(data):
        piece = data[at:at + sizes[min(k, len(sizes) - 1)]]
        k += 1
        at += len(piece)
        # str and bytes chunks may be mixed; a str chunk counts by its UTF-8 bytes.
        if as_str and k % 2:
            piece = piece.decode("utf-8", "surrogateescape") if piece.isascii() else piece
        out += s.push(piece)
    return out + s.finish()


def samples():
    texts = [b"caf\xc3\xa9 500 1.2.3.4 \xe2\x82\xac\nFailed password for x\n\"open 700\nend 1\n"]
    for system in ("Apache", "OpenSSH", "Linux"):
        path = os.path.join(DATA, system, f"{system}_2k.log")
        if os.path.exists(path):
            with open(path, "rb") as f:
                texts.append(f.read()[:40000])
    return texts


@pytest.mark.parametrize("source", PATTERNS)
def test_any_chunking_returns_the_whole_scan(source):
    pattern = vesk.Pattern(source)
    rng = random.Random(source)
    for data in samples():
        want = whole(pattern, data)
        for top in (3, 97, 4096, len(data)):
            sizes = [rng.randint(1, top) for _ in range(5000)]
            assert streamed(pattern, data, sizes, as_str=top == 97) == want, (source, top)


@pytest.mark.parametrize("source", PATTERNS + [r"\W* \N | \W", r"((. | =a)*::a)*?", r"\W \N $"])
def test_a_stream_that_hands_nothing_over_before_its_end_returns_the_whole_scan(source):
    # No line end: no push hands a match over or lets a byte go, and the end scans the whole
    # stream. Then a tail without line ends after lines that did hand matches over.
    pattern = vesk.Pattern(source)
    rng = random.Random(source)
    for data in samples():
        flat = data.replace(b"\n", b" ")
        tailed = data + flat[:len(flat) // 2]
        for text in (flat, tailed):
            want = whole(pattern, text)
            for top in (5, 4096, len(text)):
                sizes = [rng.randint(1, top) for _ in range(5000)]
                assert streamed(pattern, text, sizes) == want, (source, top)
    pset = vesk.PatternSet([source, r'"from" .{1,3} \N'])
    flat = samples()[-1].replace(b"\n", b" ")
    assert streamed(pset, flat, [len(flat)]) == whole(pset, flat)
    assert streamed(pset, flat, [997]) == whole(pset, flat)


# Members led by a literal with a bounded gap after it: their matches run over the matches of
# plainer members, which start inside them and may share their end.
GAP_MEMBERS = [r'"from" .{1,3} \N', r'"port" .? \N', r'"for" .{0,2} \W', r'"user" .{1,2} "from"',
               r'"for" "invalid"? .{1,4} \I']
OTHER_MEMBERS = [r"\N", r"\W", r"\I", r'"Failed" "password"', r"\N{>100}", r"\N $", r"\W .*? \N", r".{1,3}"]
SETS = [[gap, other] for gap in GAP_MEMBERS for other in OTHER_MEMBERS] + [
    [other, gap] for gap in GAP_MEMBERS[:2] for other in OTHER_MEMBERS[:3]] + [
    GAP_MEMBERS, GAP_MEMBERS + OTHER_MEMBERS]


@pytest.mark.parametrize("members", SETS, ids=" | ".join)
def test_a_set_over_any_chunking_returns_its_whole_scan(members):
    pset = vesk.PatternSet(members)
    rng = random.Random(" | ".join(members))
    for data in samples():
        want = whole(pset, data)
        for top in (7, 97, 4096, len(data)):
            sizes = [rng.randint(1, top) for _ in range(5000)]
            assert streamed(pset, data, sizes, as_str=top == 97) == want, (members, top)


def test_a_set_hands_over_a_match_inside_another_members_match():
    # `\N` finds 37035 inside the match of the first member, which ends with it: handed over
    # first, that match must not take the second member's with it.
    pset = vesk.PatternSet([r'"from" .{1,3} \N', r"\N"])
    line = b"Failed password for root from 112.95.230.3 port 37035 ssh2\n"
    assert whole(pset, line) == [(0, 25, 53), (1, 48, 53)]
    for size in (1, 7, len(line)):
        assert streamed(pset, line, [size]) == [(0, 25, 53), (1, 48, 53)], size


def test_streams_that_outgrow_their_buffers_in_turn_each_return_their_whole_scan():
    # A stream holding one long line grows its buffer to the whole stream and leaves that room to
    # the next stream on the thread that outgrows its own: the bytes it then holds (and those kept
    # before its buffer) are its own, whether it holds a line, settles lines, or runs beside
    # another stream that finishes first.
    line = " ".join(f"k{i} = {i * 7} caf\u00e9" for i in range(30000)).encode()  # no line feed
    logs = samples()[-1]
    texts = [line, logs, line[:5000] + b"\n" + logs, line[7:] + logs, line]
    for source in (r'\W "=" \N', r"\N+", r'"from" .{1,3} \N'):
        pattern = vesk.Pattern(source)
        for text in texts:
            want = whole(pattern, text)
            for size in (65536, 4099):
                assert streamed(pattern, text, [size]) == want, (source, len(text), size)
        # Two streams open at once: the first finishes after the second began, and the second,
        # holding its line, outgrows its buffer into the room the first left.
        a, b = vesk.StreamScanner(pattern), vesk.StreamScanner(pattern)
        half = len(line) // 2
        got_a = a.push(line[:half])
        got_b = b.push(texts[3][:50000])
        got_a += a.push(line[half:]) + a.finish()
        for k in range(50000, len(texts[3]), 50000):
            got_b += b.push(texts[3][k:k + 50000])
        assert got_a == whole(pattern, line), source
        assert got_b + b.finish() == whole(pattern, texts[3]), source


def test_spans_count_utf8_bytes_of_str_chunks():
    s = vesk.StreamScanner(vesk.Pattern(r"\N"))
    assert s.push("é 5") == []
    assert s.push(" x\n") == [(3, 4)]
    assert s.finish() == []


def test_matches_come_once_as_they_settle():
    s = vesk.StreamScanner(vesk.Pattern(r"\N{>100}"))
    assert s.push("a 500 b 600") == []  # the line may still go on
    assert s.push(" c\nnext 700") == [(2, 5), (8, 11)]
    assert s.push(b"") == []
    assert s.finish() == [(19, 22)]


def test_texts_and_errors():
    assert vesk.StreamScanner.__doc__ == (
        "A streaming scan: push chunks, take the matches that can no longer\n"
        "change, finish for the rest. Spans are `(start, end)` byte offsets into\n"
        "the whole stream, or `(member, start, end)` for a stream over a set.")
    assert vesk.StreamScanner.__text_signature__ == "(source)"
    assert vesk.StreamScanner.push.__doc__ == "Feed the next chunk and take the matches it settled."
    assert vesk.StreamScanner.finish.__doc__ == "End the stream and take every match not yet handed over."
    with pytest.raises(TypeError, match="^a StreamScanner runs a Pattern or a PatternSet$"):
        vesk.StreamScanner(r"\N")
    s = vesk.StreamScanner(vesk.Pattern(r"\N"))
    with pytest.raises(TypeError, match="^the input must be a str or bytes$"):
        s.push(5)
    assert s.finish() == []
    for again in (s.finish, lambda: s.push(b"1")):
        with pytest.raises(ValueError, match="^the stream is finished$"):
            again()
    with pytest.raises(TypeError, match="^the input must be a str or bytes$"):
        s.push(5)


def test_lib_shapes_are_kept(tmp_path):
    lib = tmp_path / "codes.vesk"
    lib.write_text("shape code = `[A-Z]{3}-[0-9]{2}`\n")
    text = b"x ABC-12 y DEF-34 ERROR\nz GHI-56\n"
    for source in (r"\{code}", r"\{log_level}"):
        pattern = vesk.Pattern(source, lib=str(lib))
        assert streamed(pattern, text, [5]) == whole(pattern, text) != []


def test_one_call_at_a_time():
    s = vesk.StreamScanner(vesk.Pattern(r"\N+"))
    errors = []

    def feed():
        try:
            for _ in range(200):
                s.push(b"1 2 3 x\n" * 200)
        except Exception as e:  # only the borrow may refuse a call
            errors.append(str(e))

    threads = [threading.Thread(target=feed) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert all(e.startswith("already borrowed") for e in errors)


def test_a_line_end_waits_for_the_token_it_reads():
    # `$` asks whether the next token ends its line: the end of a chunk is not the end of a line.
    pattern = vesk.Pattern(r"\N $")
    data = b"a 1 2\nb 3 4\n"
    assert streamed(pattern, data, [4]) == whole(pattern, data) == [(2, 3), (8, 9)]


LOOKING = [r"\N $", r"^ \W", r"(\N $)+", r"\W .*? \N $", r"\N ~>2{1,}(\W)", r"\N !~>2{1,}(\W)",
           r"\N ~(\W)", r"~<(\W) \N", r"\G \N", r"\W \K \N", r"\A \W", r"\W \z", r'"ERROR" .*? \N']


@pytest.mark.parametrize("source", LOOKING)
def test_anchors_and_looks_agree_with_one_scan_however_cut(source):
    # Texts made of words, numbers, quotes and line ends, cut at random pairs of places and
    # pushed byte by byte: every stream hands over exactly the whole scan.
    pattern = vesk.Pattern(source)
    rng = random.Random(source)
    pieces = ["a", "b", "ERROR", "1", "22", "'x", "y'", "\n", "\n", " \n", "(", ")", "\r\n", "\n\n"]
    for _ in range(60):
        data = " ".join(rng.choice(pieces) for _ in range(rng.randint(1, 12))).encode()
        want = whole(pattern, data)
        assert streamed(pattern, data, [1]) == want, (source, data)
        for _ in range(10):
            i = rng.randint(0, len(data))
            j = rng.randint(i, len(data))
            sizes = [i, j - i, len(data)] if i else [j or len(data), len(data)]
            assert streamed(pattern, data, [max(k, 1) for k in sizes]) == want, (source, data, i, j)


def test_a_lazy_gap_hands_over_before_the_end():
    # Once an attempt has its match, no more input changes it: the push hands it over.
    s = vesk.StreamScanner(vesk.Pattern(r'"ERROR" .*? \N'))
    assert s.push(b"ERROR code 17 at host\nok\nERROR again 5\nERROR") == [(0, 13)]
    assert s.push(b" x\nok 9\n") == [(25, 38)]  # the last attempt's line may still go on
    assert s.finish() == [(39, 51)]


SET_BANK = [r'"Failed" "password"', r"\I", r"\N{>100}", r"\{log_level}", r"\W:w =w", r"^ \W"]


@pytest.mark.parametrize("bank", [SET_BANK, SET_BANK + [r"\N+"], SET_BANK + [r"\A \W"]])
def test_a_set_streams_its_whole_scan_by_start_end_member(bank):
    pset = vesk.PatternSet(bank)
    rng = random.Random(len(bank))
    for data in samples():
        want = [(i, m.byte_start, m.byte_end) for i, m in pset.scan(data)]
        for top in (7, 4096):
            s = vesk.StreamScanner(pset)
            got, at = [], 0
            while at < len(data):
                n = rng.randint(1, top)
                got += s.push(data[at:at + n])
                at += n
            assert got + s.finish() == want


def test_a_set_of_one_still_names_its_member():
    s = vesk.StreamScanner(vesk.PatternSet([r"\N"]))
    assert s.push("a 1 b\n") == [(0, 2, 3)]
    assert s.finish() == []
    assert vesk.StreamScanner(vesk.PatternSet([])).finish() == []


def test_ctrl_c_stops_a_large_push_and_the_stream_goes_on():
    # A lazy gap walks every token of a push; one of many megabytes hears Ctrl-C between the
    # slices it takes in. The push takes none of its chunk: the match still held from the first
    # push is kept, and the same chunk pushed again goes on as if nothing had happened.
    pattern = vesk.Pattern(r'"ERROR" .*? \N')
    first = b"ERROR code 17 at host\nERROR held open"
    chunk = b" ok fine at host alpha beta gamma delta\n" * 400_000 + b"port 5\n"
    s = vesk.StreamScanner(pattern)
    assert s.push(first) == [(0, 13)]
    seen = []
    previous = signal.signal(signal.SIGINT, lambda sig, frame: seen.append(sig))
    go = threading.Event()

    def send():
        go.wait()  # runs once the push lets go of the interpreter lock
        os.kill(os.getpid(), signal.SIGINT)

    sender = threading.Thread(target=send)
    try:
        sender.start()
        go.set()
        with pytest.raises(KeyboardInterrupt):
            s.push(chunk)
    finally:
        sender.join()
        signal.signal(signal.SIGINT, previous)
    assert seen == [signal.SIGINT]
    got = s.push(chunk) + s.finish()
    assert got == whole(pattern, first + chunk)[1:] == [(22, len(first) + len(chunk) - 1)]


def pushed_through_ctrl_c(pattern, chunks, delay):
    """Pushes `chunks` while a SIGINT comes after `delay` seconds (none when None); a push it stops
    is pushed again.
    The program's handler only notes the signal, so KeyboardInterrupt comes from a push alone (vesk
    ends a call it cut short with it), never from the loop between pushes. Returns the matches
    handed over and how many pushes were stopped."""
    previous = signal.signal(signal.SIGINT, lambda sig, frame: None)
    timer = threading.Timer(delay, os.kill, (os.getpid(), signal.SIGINT))
    s = vesk.StreamScanner(pattern)
    got, stopped = [], 0
    try:
        if delay is not None:
            timer.start()
        for chunk in chunks:
            while True:
                try:
                    got += s.push(chunk)
                    break
                except KeyboardInterrupt:
                    stopped += 1
        if delay is not None:
            timer.join()
    finally:
        timer.cancel()
        signal.signal(signal.SIGINT, previous)
    return got + s.finish(), stopped


@pytest.mark.parametrize("sources", [[r"\W \N{>1000}"], [r'"ERROR" .*? \N'], [r"\W \N{>1000}", r"\N+"]])
def test_a_push_ctrl_c_stops_at_any_moment_takes_none_of_its_chunk(sources):
    # Signals landing all through a stream of large pushes: in the lex, the scans, the hand-over,
    # after the push settled its chunk, while its answer is made into a list. Whatever the moment,
    # the stream ends with what it finds uninterrupted.
    rng = random.Random(len(sources[0]))
    lines = [f"user{i % 97} port {i * 37 % 5000} ERROR x {i % 13}\n".encode() for i in range(40_000)]
    data = b"".join(lines)
    pattern = vesk.Pattern(sources[0]) if len(sources) == 1 else vesk.PatternSet(sources)
    want = whole(pattern, data)
    chunks = [data[at:at + 200_000] for at in range(0, len(data), 200_000)]
    t0 = time.perf_counter()
    assert pushed_through_ctrl_c(pattern, chunks, None) == (want, 0)
    span = time.perf_counter() - t0
    stopped = 0
    # Fewer under the sanitizers, whose checks make each stream several times slower.
    trials = 8 if "libasan" in os.environ.get("LD_PRELOAD", "") else 25
    for _ in range(trials):
        got, n = pushed_through_ctrl_c(pattern, chunks, rng.uniform(0, span))
        assert got == want
        stopped += n
    assert stopped > 0
