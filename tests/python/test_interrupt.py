"""Ctrl-C during a long call: the call stops with KeyboardInterrupt (after any handler the program
set has run), returns nothing half-done, and the next call answers in full."""
import ctypes
import functools
import operator
import os
import signal
import threading

import pytest

import vesk

LINE = b"2024-05-01 12:00:01 host7 sshd[4242]: accepted user=alice from 10.0.0.7 port 5122 ssh2\n"
# Seconds of work for the record units that cut at seams: far past the moment the signal comes.
LONG = LINE * 60_000
SHORT = LINE * 3


def interrupted_after(seconds, call, handler):
    previous = signal.signal(signal.SIGINT, handler)
    timer = threading.Timer(seconds, os.kill, (os.getpid(), signal.SIGINT))
    try:
        timer.start()
        with pytest.raises(KeyboardInterrupt):
            call()
    finally:
        timer.cancel()
        timer.join()
        signal.signal(signal.SIGINT, previous)


@pytest.mark.parametrize("text", [LONG, LONG.decode()], ids=["bytes", "str"])
def test_ctrl_c_stops_a_long_call_and_the_next_call_answers(text):
    want = vesk.records(SHORT, "seam")
    interrupted_after(0.2, lambda: vesk.records(text, "seam"), signal.default_int_handler)
    assert vesk.records(SHORT, "seam") == want
    assert vesk.records(SHORT, "line") == [(i * len(LINE), (i + 1) * len(LINE) - 1) for i in range(3)]


def test_a_handler_the_program_set_runs_and_the_call_still_stops():
    seen = []
    interrupted_after(0.2, lambda: vesk.records(LONG, "bind"), lambda sig, frame: seen.append(sig))
    assert seen == [signal.SIGINT]


# Long calls over made-up inputs of 20 MB, each taking seconds when nothing stops it. The signal
# comes while it runs; the program's handler only notes it, so the call can end in
# KeyboardInterrupt only if vesk acted on the signal: one that ran to completion returns.
BIG = (LINE * (20_000_000 // len(LINE)))
BIG_TEXT = BIG.decode()
BIG_LINES = BIG_TEXT.splitlines()
LONG_CALLS = {
    "records seam, bytes": lambda: vesk.records(BIG, "seam"),
    "records seam, str": lambda: vesk.records(BIG_TEXT, "seam"),
    "records texture": lambda: vesk.records(BIG, "texture"),
    "infer": lambda: vesk.infer(BIG_LINES),
    "infer with a field": lambda: vesk.infer(BIG_LINES, fields={"user": "alice"}),
}


def stopped_by(send, call):
    """Runs `call` while `send` (on another thread, once `go` is set) sends SIGINT; the call must
    raise KeyboardInterrupt after the program's handler ran once."""
    seen = []
    previous = signal.signal(signal.SIGINT, lambda sig, frame: seen.append(sig))
    go = threading.Event()
    sender = threading.Thread(target=send, args=(go,))
    try:
        sender.start()
        go.set()
        with pytest.raises(KeyboardInterrupt):
            call()
    finally:
        sender.join()
        signal.signal(signal.SIGINT, previous)
    assert seen == [signal.SIGINT]


def at_once(go):
    # Runs as soon as the call lets go of the interpreter lock: the first moments of its work.
    go.wait()
    os.kill(os.getpid(), signal.SIGINT)


def after_a_while(go):
    go.wait()
    threading.Event().wait(0.2)
    os.kill(os.getpid(), signal.SIGINT)


@pytest.mark.parametrize("name", LONG_CALLS)
@pytest.mark.parametrize("send", [at_once, after_a_while], ids=["at once", "after a while"])
def test_ctrl_c_stops_long_records_and_inference_calls(name, send):
    stopped_by(send, LONG_CALLS[name])


# A signal the interpreter has marked but not acted on when the call begins: it acts between
# bytecodes, and here none runs between the kill and the call (map calls both from C, and the
# call is vesk's function itself, not a Python function around it). The interpreter alone saw
# the signal, since setting the program's handler put vesk's aside.
@pytest.mark.parametrize(
    "call",
    [functools.partial(vesk.records, BIG_TEXT, "seam"), functools.partial(vesk.infer, BIG_LINES)],
    ids=["records seam, str", "infer"],
)
def test_ctrl_c_pending_when_the_call_begins_is_not_lost(call):
    kill = functools.partial(ctypes.CDLL(None).kill, os.getpid(), signal.SIGINT)
    seen = []
    previous = signal.signal(signal.SIGINT, lambda sig, frame: seen.append(sig))
    try:
        with pytest.raises(KeyboardInterrupt):
            list(map(operator.call, [kill, call]))
    finally:
        signal.signal(signal.SIGINT, previous)
    assert seen == [signal.SIGINT]
    # The next call answers in full.
    assert vesk.records(SHORT, "line") == [(i * len(LINE), (i + 1) * len(LINE) - 1) for i in range(3)]


# Building a result of millions of objects holds the lock for seconds (records seam over 20 MB
# does); a Ctrl-C then stops it as it would the work before, whatever the program's handler does.
@pytest.mark.parametrize("watch", [True, False], ids=["vesk's handler in front", "the program's alone"])
def test_ctrl_c_while_a_result_is_built_stops_the_call(watch):
    probe = pytest.importorskip("_vesk_probe")
    assert probe.numbers(10, 10**9) == list(range(10))
    seen = []
    previous = signal.signal(signal.SIGINT, lambda sig, frame: seen.append(sig))
    try:
        with pytest.raises(KeyboardInterrupt):
            probe.numbers(300_000, 100_000, watch=watch)
    finally:
        signal.signal(signal.SIGINT, previous)
    assert seen == [signal.SIGINT]
