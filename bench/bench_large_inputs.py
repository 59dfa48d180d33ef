"""What a call costs on a large input when it needs only a little of it, beside `re` and Python's
own ways:
  calls   find / is_match / captures with the match in the first KiB of a 100 MB str (ASCII and
          not) and bytes, and scans under head=1 and tail=1, beside re.search;
  lines   vesk.lines("A..A+9", path=p) at the start, middle and end of a 1 GiB file beside
          itertools.islice over the open file (the file is made in FOLDER and deleted after);
  first   the first parallel scan of the 10 MB log corpus in a fresh process beside its second
          (one process a round, with a fresh calibration folder, so nothing stored is served; drawn
          and with a pinned profile);
  iter    find_iter / captures_iter over the 100 MB log corpus (str and bytes): the first match,
          the first three, every match in a for loop beside a for loop over scan, and the peak
          memory a first match adds (a fresh process each), beside re.finditer.
Run: PYTHONPATH=build/python python3 bench/bench_large_inputs.py [calls|lines|first|iter ...] [--folder F]
     [--corpus DIR] (first, iter: the folder of logs-10M.log and logs-100M.log, default ~/.cache/vesk-bench)"""
import itertools
import os
import re
import subprocess
import sys
import tempfile

import vesk
from bench_common import best_of, corpus

MB = 1 << 20


def row(label, fn, rounds=20):
    dt, _ = best_of(fn, rounds)
    print(f"{label:<52} {dt * 1e6:12.1f} us", flush=True)
    return dt


def calls():
    line = "Dec 10 06:55:46 host sshd[24200]: Failed password for root from 173.234.31.186 port 38926 ssh2\n"
    ascii_text = "10.0.0.1 id=abc42 " + line * (100 * MB // len(line))
    wide_text = "10.0.0.1 id=abc42 é " + line * (100 * MB // len(line))
    data = ascii_text.encode()
    find = vesk.Pattern(r"\I")
    caps = vesk.Pattern(r'"id" "=" \W:v')
    plain = vesk.Pattern('"refused"')
    rx = re.compile(r"\w+")
    for name, t in (("ascii str", ascii_text), ("non-ASCII str", wide_text), ("bytes", data)):
        print(f"-- {name}, {len(t) / MB:.0f} M units")
        assert find.find(t) is not None and caps.captures(t).captures["v"] in ("abc42", b"abc42")
        row("find(t), match at 0", lambda: find.find(t))
        row("is_match(t)", lambda: find.is_match(t))
        row("captures(t), match at 0", lambda: caps.captures(t))
        row("scan(t, head=1)", lambda: plain.scan(t, head=1))
        row("scan(t, tail=1)", lambda: plain.scan(t, tail=1))
        row("find(t, tail=1)", lambda: find.find(t, tail=1))
        if isinstance(t, str):
            row("re.search(r'\\w+', t)", lambda: rx.search(t))


def lines(folder):
    path = os.path.join(folder, "vesk-bench-lines-1g.log")
    line = b"Dec 10 06:55:46 host sshd[24200]: Failed password for root from 173.234.31.186 port 38926 ssh2\n"
    block = line * (MB // len(line))
    with open(path, "wb") as out:
        for _ in range(1024):
            out.write(block)
    try:
        total = (MB // len(line)) * 1024
        print(f"-- {path}: {os.path.getsize(path) / MB:.0f} MiB, {total} lines")
        for where, a in (("start", 1), ("middle", total // 2), ("end", total - 9)):
            want = "".join(itertools.islice(open(path, encoding="utf-8", newline=""), a - 1, a + 9))
            assert vesk.lines(f"{a}..{a + 9}", path=path) == want
            v = row(f"vesk.lines('{a}..{a + 9}', path=) {where}", lambda: vesk.lines(f"{a}..{a + 9}", path=path), 3)
            i = row(f"islice(open(p), {a - 1}, {a + 9}) {where}",
                    lambda: list(itertools.islice(open(path, encoding="utf-8", newline=""), a - 1, a + 9)), 3)
            print(f"{'':<52} {v / i:12.2f} x islice")
        row("vesk.tail(10, path=)", lambda: vesk.tail(10, path=path), 5)
        row("vesk.head(10, path=)", lambda: vesk.head(10, path=path), 5)
        row("vesk.read(p), the whole file", lambda: vesk.read(path), 2)
        row("open(p).read()", lambda: open(path, encoding="utf-8", newline="").read(), 2)
    finally:
        os.remove(path)


FIRST = r"""
import os, sys, time, vesk
with open(sys.argv[1], "rb") as f:
    t = f.read()
# The first read of freshly read pages costs the reader, whoever it is, about 2 ms a MB on some
# virtual machines: a pass over the input takes it before the calls are timed.
t.count(b"\x01")
if sys.argv[2] == "str":
    t = t.decode("utf-8", "replace")
p = vesk.Pattern('"refused"')
a = time.perf_counter(); p.scan(t); b = time.perf_counter(); p.scan(t); c = time.perf_counter()
print(f"{(b - a) * 1e3:.3f} {(c - b) * 1e3:.3f}")
"""


def first(corpus_dir, rounds=12):
    path = os.path.join(corpus_dir, "logs-10M.log")
    base = {k: v for k, v in os.environ.items() if not k.startswith("VANTREL_")}
    print(f"-- '\"refused\"'.scan of {path} in a fresh process, {rounds} processes each (min / median / max ms)")
    for unit in ("str", "bytes"):
        for how in ("drawn", "pinned"):
            firsts, seconds, gaps = [], [], []
            for _ in range(rounds):
                with tempfile.TemporaryDirectory() as cal:
                    # A fresh calibration folder: nothing stored is served, the profile is drawn.
                    env = dict(base, VANTREL_CALIBRATION_DIR=cal)
                    if how == "pinned":
                        env["VANTREL_HOST_PROFILE_NS"] = "2000,20000,5000"
                    out = subprocess.run([sys.executable, "-c", FIRST, path, unit], env=env, capture_output=True,
                                         text=True, check=True)
                a, b = map(float, out.stdout.split())
                firsts.append(a)
                seconds.append(b)
                gaps.append(a - b)
            m = rounds // 2
            for name, v in (("first", firsts), ("second", seconds), ("first - second", gaps)):
                v.sort()
                print(f"{unit:<6}{how:<8}{name:<16} {v[0]:8.3f} {(v[m - 1] + v[m]) / 2:8.3f} {v[-1]:8.3f}")


ITER_PATTERNS = [
    # (vesk pattern, method, the closest re pattern)
    (r"\I", "find_iter", r"\b\d{1,3}(?:\.\d{1,3}){3}\b"),
    (r'"from" \I', "find_iter", r"\bfrom \d{1,3}(?:\.\d{1,3}){3}\b"),
    (r'\W "=" \N', "find_iter", r"\b\w+=\d+\b"),
    (r'"from" \I:addr "port" \N:port', "captures_iter", r"\bfrom (\d{1,3}(?:\.\d{1,3}){3}) port (\d+)\b"),
]

# The resident memory a call adds at its peak, sampled from another thread while it runs (the
# call releases the interpreter lock while it scans), over what the input already holds.
ITER_MEMORY = r"""
import os, sys, threading, vesk
page = os.sysconf("SC_PAGE_SIZE")
def resident():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * page
with open(sys.argv[1], "rb") as f:
    t = f.read()
if sys.argv[2] == "str":
    t = t.decode("utf-8", "replace")
p = vesk.Pattern(sys.argv[3])
draw = getattr(p, sys.argv[4])
next(draw(t[:100]), None)
before = resident()
peak, done = [before], [False]
def watch():
    while not done[0]:
        peak[0] = max(peak[0], resident())
w = threading.Thread(target=watch)
w.start()
it = draw(t)
got = [next(it) for _ in range(int(sys.argv[5]))]
peak[0] = max(peak[0], resident())
done[0] = True
w.join()
print((peak[0] - before) / (1 << 20))
"""


def iterate(corpus_dir):
    path, data = corpus(["", corpus_dir])
    for name, t in (("str", data.decode("utf-8", "replace")), ("bytes", data)):
        print(f"-- {name}, {len(t) / MB:.0f} M units of {path}")
        for source, method, peer in ITER_PATTERNS:
            p = vesk.Pattern(source)
            rx = re.compile(peer if name == "str" else peer.encode())
            draw = getattr(p, method)
            want = len(p.scan(t))
            assert sum(1 for _ in draw(t)) == want, source
            print(f"{source} ({method}, {want} matches)  re: {peer}")

            def three(it):
                return [next(it) for _ in range(3)]

            def each(it):
                n = 0
                for _ in it:
                    n += 1
                return n

            row("  next()", lambda: next(draw(t)), 7)
            row("  three", lambda: three(draw(t)), 7)
            v = row("  every match, a for loop", lambda: each(draw(t)), 2)
            s = row("  a for loop over scan(t)", lambda: each(p.scan(t)), 2)
            print(f"{'':<52} {v / s:12.2f} x scan")
            row("  re: next(finditer)", lambda: next(rx.finditer(t)), 7)
            row("  re: three", lambda: three(rx.finditer(t)), 7)
            row("  re: every match, a for loop", lambda: each(rx.finditer(t)), 2)
            for k in (1, 3):
                out = subprocess.run([sys.executable, "-c", ITER_MEMORY, path, name, source, method, str(k)],
                                     capture_output=True, text=True, check=True)
                print(f"  peak memory added by {k} match(es) {float(out.stdout):21.1f} MB")


def main():
    args = sys.argv[1:]
    folder = tempfile.gettempdir()
    if "--folder" in args:
        i = args.index("--folder")
        folder = args[i + 1]
        del args[i:i + 2]
    corpus_dir = os.path.expanduser("~/.cache/vesk-bench")
    if "--corpus" in args:
        i = args.index("--corpus")
        corpus_dir = args[i + 1]
        del args[i:i + 2]
    parts = args or ["calls", "lines", "first", "iter"]
    if "calls" in parts:
        calls()
    if "lines" in parts:
        lines(folder)
    if "first" in parts:
        first(corpus_dir)
    if "iter" in parts:
        iterate(corpus_dir)


if __name__ == "__main__":
    main()
