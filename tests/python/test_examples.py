"""The example scripts run on the bundled sample log and report what they found."""
import os
import re
import subprocess
import sys

import pytest

import vesk

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SCRIPTS = ["security_events.py", "metrics_over_bounds.py", "time_and_versions.py", "event_triage.py",
           "follow_a_log.py"]


@pytest.mark.parametrize("script", SCRIPTS)
def test_example_runs_and_finds_something(script):
    run = subprocess.run([sys.executable, os.path.join(ROOT, "examples", script)],
                         capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    lines = run.stdout.splitlines()
    assert lines and not any(line.startswith(("0 ", "Traceback")) for line in lines)


SAMPLE = os.path.join(ROOT, "examples", "data", "sample.log")


def run_example(script):
    run = subprocess.run([sys.executable, os.path.join(ROOT, "examples", script)],
                         capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    return run.stdout.splitlines()


def sample_lines():
    with open(SAMPLE, encoding="utf-8") as f:
        return f.read().splitlines()


def test_security_events_pairs_each_address_with_the_status_of_its_own_line():
    out = run_example("security_events.py")
    # The plain road: each line scanned alone, where no gap can reach another line.
    alone = vesk.Pattern(r"\I:addr .*? \Q \N{400..599}:status")
    per_line = [(m.captures["addr"], m.value("status")) for line in sample_lines() for m in alone.scan(line)]
    at = next(i for i, line in enumerate(out) if "requests answered with a 4xx or 5xx status" in line)
    assert int(out[at].split()[0]) == len(per_line)
    printed = [(line.split()[0], int(line.split()[1])) for line in out[at + 1:at + 4]]
    assert printed == per_line[:3]
    # Read by regular expression too: the printed address and status stand on one line.
    for addr, status in printed:
        assert any(re.search(re.escape(addr) + r'\b.*"[^"]*" ' + str(status) + r"\b", line)
                   for line in sample_lines()), (addr, status)
    logins = sum(1 for line in sample_lines() if re.search(r"Accepted \w+ for \w+ from \d+\.\d+\.\d+\.\d+", line))
    assert out[0].startswith(f"{logins} accepted logins")


def test_event_triage_counts_each_event_as_its_pattern_alone_does():
    out = run_example("event_triage.py")
    sys.path.insert(0, os.path.join(ROOT, "examples"))
    try:
        import event_triage
    finally:
        sys.path.pop(0)
    with open(SAMPLE, encoding="utf-8") as f:
        text = f.read()
    counts = {name: len(vesk.Pattern(source).scan(text)) for name, source in event_triage.EVENTS.items()}
    printed = {}
    for line in out[1:]:
        if line.startswith("  first "):
            break
        *name, n = line.split()
        printed[" ".join(name)] = int(n)
    assert printed == {name: n for name, n in counts.items() if n}
    # The JSON latencies over a second, read by regular expression: the key is quoted there.
    slow = sum(1 for line in sample_lines() for v in re.findall(r'"latency_ms":(-?[0-9.]+)', line) if float(v) > 1000)
    assert slow and printed["slow call"] == slow
