"""A literal's windows with the additions a user makes to a pattern (`$` after it, the line guard
`!~($)`, a literal compared without case, a typed comparison, a name) against the plain road (every
shortcut off), over real logs and over text that puts the literal behind punctuation, inside long
glued stretches and blobs, and at line ends. Each check runs in a child interpreter twice: over the
usual pool, which cuts the windows across the cores, and over a pool of one worker, whose windows
the calling thread runs in place."""
import os
import subprocess
import sys

import log_samples

HERE = os.path.dirname(os.path.abspath(__file__))

CHILD = r'''
import random, sys
import _vesk_probe as probe
import vesk

SOURCES = [
    r'"error" $', r'"error" \W $', r'(?orbit:case "error") $', r'"from" \I $', r'!~($) "from" \I',
    r'(?orbit:case "from") \I', r'"from" \I{in:10.0.0.0/8}', r'"from" \I:x', r'!~($) "port" \N',
    r'"port" \N{>1000} $', r'!~($) "user" !~($) \W', r'^ "error" .', r'"error" ("state" | \N)? $',
]


def crafted(seed, length=20000):
    rng = random.Random(seed)
    glued = ("x" * 40, "x" * 47, "x" * 60, "aGVsbG8gd29ybGQgaGVsbG8gd29ybGQgaGVsbG8gd29ybGQK",
             "Zm9vYmFyOTg3NjU0MzIxcXdlcnR5dWlvcGFzZGZnaGprbHp4Y3Zibm0xMjM0NTY3ODkw", "q8Rz0Lw3Xk9Tn2Jv",
             "a1b2c3d4e5f6g7h8i9j0k1l2m3n4o5p6q7r8s9t")
    pieces = ["[error]", "level=error", "(error)", "-error-", "error", "ERROR", "Error:", "from 10.1.2.3",
              "[from 10.0.0.7]", "port=22", "port 80", "user root", "state", "7", "error\n", "from\n",
              "\"error\"", "'from 10.2.3.4'", "=", "]", "caf\u00e9 error",
              # A blob run whose test reads the bytes before it, across the blank: a window lexed
              # from a literal just before it must not lose them.
              "Q9xZ3vB7nM1kL5pR8tY2wE6uI4oA0sD3fG7hJ1.error.Kq8Zr2Xv5Nb7Mc1"]
    seps = [" ", " ", "\n", "\t", "\r\n", "  ", ""]
    out, size = [], 0
    while size < length:
        piece = rng.choice(pieces)
        if rng.random() < 0.15:
            piece = rng.choice(glued) + rng.choice("=[.-:") + piece
        elif rng.random() < 0.15:
            piece = piece + rng.choice("=[.-:") + rng.choice(glued)
        piece += rng.choice(seps)
        out.append(piece)
        size += len(piece)
    return "".join(out)


texts = [open(path, "rb").read() for path in sys.argv[1:]]
texts += [crafted(seed).encode() for seed in range(4)]
for source in SOURCES:
    p = vesk.Pattern(source)
    for data in texts:
        want = [(s, e) for s, e, _ in probe.plain(source, data)]
        got = [m.byte_span() for m in p.scan(data)]
        assert got == want, (source, len(got), len(want))
        found = p.find(data)
        assert (found.byte_span() if found else None) == (want[0] if want else None), source
print("agreed")
'''


def logs():
    found = log_samples.loghub()
    paths = [os.path.join(HERE, "data", "loghub_excerpt.log")]
    for name in ("Apache", "BGL", "OpenSSH", "Linux", "HPC", "Thunderbird"):
        path = found / name / f"{name}_2k.log" if found else None
        if path and path.exists():
            paths.append(str(path))
    return paths


def run(**extra):
    env = dict(os.environ, **extra)
    return subprocess.run([sys.executable, "-c", CHILD, *logs()], env=env, capture_output=True, text=True)


def test_windows_with_additions_are_the_plain_road():
    done = run()
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == "agreed"


def test_windows_a_pool_of_one_worker_runs_in_place_are_the_plain_road():
    done = run(VANTREL_SCHED_WORKERS="1")
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == "agreed"
