"""Ctrl-C during a long call: the call stops with KeyboardInterrupt (after any handler the program
set has run), returns nothing half-done, and the next call answers in full."""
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
