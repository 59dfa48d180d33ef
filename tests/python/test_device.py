# The device backend from Python. This machine has no CUDA driver, so every scan stays on the
# host; a child interpreter that finds the test suite's fake driver (build/fake_cuda/libcuda.so.1)
# sees a device, and its scans must give exactly the host's matches.
import json
import os
import subprocess
import sys

import vesk

PATTERNS = [r"\W \N", r"\W? \N \P", r"\N{1,3} \P", r". \P{2}", r"\W | \N", r"(\W:w) \N"]

SCRIPT = r"""
import json, sys, vesk
texts, patterns = json.loads(sys.stdin.read())
out = {"device": vesk.device_available(), "found": []}
for p in patterns:
    pat = vesk.Pattern(p)
    for t in texts:
        for _ in range(3):  # the first call races, later ones are placed
            out["found"].append([[m.start, m.end, m.text] for m in pat.scan(t)])
print(json.dumps(out))
"""


def texts():
    here = os.path.dirname(os.path.abspath(__file__))
    sample = os.path.join(here, "..", "..", "..", "shared", "data", "loghub", "Linux", "Linux_2k.log")
    with open(sample, encoding="utf-8", errors="replace") as f:
        log = f.read()
    return ["", "a 1 , b 22 ;", "naïve 3 . é 4 ,", log]


def run_child(env_extra):
    env = dict(os.environ, **env_extra)
    child = subprocess.run(
        [sys.executable, "-c", SCRIPT],
        input=json.dumps([texts(), PATTERNS]),
        capture_output=True,
        text=True,
        env=env,
        check=True,
    )
    return json.loads(child.stdout), child.stderr


def test_no_driver_here_keeps_every_scan_on_the_host():
    assert vesk.device_available() is False
    assert [m.text for m in vesk.Pattern(r"\W \N").scan("a 1 b c 2")] == ["a 1", "c 2"]


def test_scans_with_a_device_give_the_hosts_matches():
    fake = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(vesk.__file__))), "fake_cuda")
    assert os.path.exists(os.path.join(fake, "libcuda.so.1")), "the fake driver is built with the test-only probe module"
    with_device, err = run_child({"LD_LIBRARY_PATH": fake})
    host, _ = run_child({})
    assert with_device["device"] is True and host["device"] is False
    assert with_device["found"] == host["found"]
    assert any(with_device["found"])
    assert "vesk gpu:" not in err
