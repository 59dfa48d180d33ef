"""The example scripts run on the bundled sample log and report what they found."""
import os
import subprocess
import sys

import pytest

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
