"""Large inputs are lexed in parallel pieces and scanned across the cores: every answer equals the
one of a serial lex. Each case runs in a child interpreter, since the parallel-lex threshold is
read once per process."""
import os
import subprocess
import sys

# Scans a generated log and prints every answer; the parent compares two thresholds.
CHILD = r'''
import vesk
lines = []
for i in range(3000):
    lines.append(f'2026-12-{1 + i % 28:02d} 10:{i % 60:02d}:07 host{i % 7} sshd[{i}]: Accepted password for u{i % 13} '
                 f'from 10.0.{i % 256}.{(i * 7) % 256} port {40000 + i} ssh2 retries = {i % 5} "quoted {i} text" '
                 f'(id {i}) 550e8400-e29b-41d4-a716-44665544{i:04d}\n')
text = "".join(lines)
for source in [r"\W \N", r"\I", r"\T", r'\W "=" \N', r"\{uuid}", r'"from" (\I:ip) "port" (\N:port)',
               r"\N+ \W", r"\W \K (\N:n)", r"\G \T"]:
    p = vesk.Pattern(source)
    spans = [m.span() for m in p.scan(text)]
    print(source, spans)
    print(source, [sorted(m.captures.items()) for m in p.scan(text)[:50]])
    # The first match stops early; it must be the scan's first.
    f = p.find(text)
    assert (f.span() if f else None) == (spans[0] if spans else None), source
    assert [m.span() for m in p.find_iter(text)] == spans, source
    print(source, f.span() if f else None, p.is_match(text))
# The stream road, its input in three pushes, and a set.
stream = vesk.StreamScanner(vesk.Pattern(r"\W \N"))
third = len(text) // 3
print([stream.push(text[k:k + third]) for k in range(0, len(text), third)], stream.finish())
# Pushes of several sizes: a push that reads little runs on the calling thread, a larger one cuts
# its lex and routes across the pool (the bound follows the threshold), and one stream may take
# both roads. Bytes pushes cut inside the two-byte characters, tokens and line ends; str pushes
# count UTF-8 bytes too. Each must hand over the whole scan's spans.
data = text.replace("quoted", "quot\u00e9d").encode()
def streamed(source, size, as_str):
    s = vesk.StreamScanner(source)
    out = []
    for k in range(0, len(data), size):
        piece = data[k:k + size]
        out += s.push(piece.decode("utf-8", "surrogateescape") if as_str and piece.isascii() else piece)
    return out + s.finish()
for source in [r"\W \N", r'\W "=" \N', r"\T", r'"from" .{1,3} \N', r"\N+ \W", r"\{uuid}"]:
    p = vesk.Pattern(source)
    want = [(m.byte_start, m.byte_end) for m in p.scan(data)]
    for size in (len(data) // 3 + 1, 40000, 4099, 977):
        assert streamed(p, size, size == 4099) == want, (source, size)
    print(source, len(want))
pset = vesk.PatternSet([r"\W \N", r'"port" \N', r"\N+", r"\T"])
want = [(i, m.byte_start, m.byte_end) for i, m in pset.scan(data)]
for size in (len(data) // 3 + 1, 40000, 977):
    assert streamed(pset, size, False) == want, size
print(len(want))
print([m for m in vesk.PatternSet([r"\W \N", r'"port" \N', r"((. | =a)*::a)*?"]).scan(text)][:2000])
'''


def run(env_value, **extra):
    env = dict(os.environ, **extra)
    if env_value is None:
        env.pop("VESK_PARALLEL_LEX_THRESHOLD", None)
    else:
        env["VESK_PARALLEL_LEX_THRESHOLD"] = env_value
    return subprocess.run([sys.executable, "-c", CHILD], env=env, capture_output=True, text=True)


def test_every_threshold_gives_the_serial_answers():
    serial = run(str(2**63))  # nothing is large enough to cut
    assert serial.returncode == 0, serial.stderr
    for value in ("0", "+1024", None):
        parallel = run(value)
        assert parallel.returncode == 0, parallel.stderr
        assert parallel.stdout == serial.stdout, value


def test_a_pool_of_one_worker_gives_the_serial_answers():
    # A process whose pool runs one worker lexes, routes and sweeps its large inputs in one pass,
    # where a wider pool cuts them: both must answer as the serial lex does.
    serial = run(str(2**63))
    assert serial.returncode == 0, serial.stderr
    for workers in ("1", "3"):
        pooled = run(None, VANTREL_SCHED_WORKERS=workers)
        assert pooled.returncode == 0, pooled.stderr
        assert pooled.stdout == serial.stdout, workers


def test_the_first_calls_of_a_process_that_draws_its_profile_give_the_serial_answers(tmp_path):
    # With nothing pinned, a fresh process's first parallel calls run on the calling thread while
    # the host profile is drawn behind them, then go parallel: the answers are the serial ones,
    # and the draw still reaches the calibration table before the process ends.
    serial = run(str(2**63))
    assert serial.returncode == 0, serial.stderr
    env = {k: v for k, v in os.environ.items() if not k.startswith("VANTREL_")}
    for round in range(2):
        drawn = subprocess.run([sys.executable, "-c", CHILD], capture_output=True, text=True,
                               env=dict(env, VESK_PARALLEL_LEX_THRESHOLD="0", VANTREL_CALIBRATION_DIR=str(tmp_path)))
        assert drawn.returncode == 0, drawn.stderr
        assert drawn.stdout == serial.stdout, round
    tables = list(tmp_path.glob("vantrel-*.cal"))
    assert len(tables) == 1
    record_version = int.from_bytes(tables[0].read_bytes()[100:104], "little")
    assert record_version == 9


def test_a_threshold_that_is_not_a_byte_count_is_the_panic_exception():
    child = ("import vesk\n"
             "try:\n"
             "    vesk.Pattern(r'\\W').scan('a b ' * 40000)\n"
             "except BaseException as e:\n"
             "    print(type(e).__name__, str(e))\n")
    env = dict(os.environ, VESK_PARALLEL_LEX_THRESHOLD="64k")
    out = subprocess.run([sys.executable, "-c", child], env=env, capture_output=True, text=True)
    assert out.stdout.strip() == ('PanicException VESK_PARALLEL_LEX_THRESHOLD is set to "64k", which is not a byte '
                                  'count: invalid digit found in string')
