"""files() over a tree of 100,000 files with .gitignore files, and over /usr/share, beside `git
ls-files -co --exclude-standard`, `find -type f` and `rg --files` (serial and with its default
threads). Checks first that files() lists the same files as rg and git, whose ignore rules
coincide with its own on these trees.
Run: PYTHONPATH=build/python python3 bench/bench_files.py FOLDER [files]
The tree (default 100,000 files) is built once in FOLDER/walk-tree and kept there."""
import os
import shutil
import statistics
import subprocess
import sys
import time

import vesk

EXTENSIONS = [".c", ".h", ".py", ".rs", ".md", ".txt", ".json", ".log", ".o", ".tmp", ".js", ".min.js"]
IGNORE_ROOT = "*.o\n*.tmp\nbuild/\nnode_modules/\n/dist\n!keep.tmp\n*.min.js\n"
IGNORE_SUB = "*.log\n!important.log\ngenerated/\n"


def build(root, count):
    stamp = os.path.join(root, ".built-v3-%d" % count)
    if os.path.exists(stamp):
        return
    shutil.rmtree(root, ignore_errors=True)
    os.makedirs(root)
    made = 0
    # A source tree: packages of modules of folders, ten to thirty files a folder, some build
    # output and dependency folders that the ignore files drop.
    special = ["build", "node_modules", "generated", "dist", "src", "test", "docs", "lib"]
    d = 0
    while made < count:
        pkg, mod, leaf = d % 40, (d // 40) % 25, d // 1000
        folder = os.path.join(root, "pkg%d" % pkg, "mod%d" % mod, "leaf%d" % leaf)
        if d % 3 == 0:
            folder = os.path.join(folder, special[d % len(special)])
        os.makedirs(folder, exist_ok=True)
        if d % 11 == 0:
            with open(os.path.join(root, "pkg%d" % pkg, ".gitignore"), "w") as f:
                f.write(IGNORE_SUB)
        for i in range(10 + d % 21):
            ext = EXTENSIONS[(d + i) % len(EXTENSIONS)]
            base = "keep" if i == 3 else "important" if i == 5 else "file%d" % i
            # Empty files: the tree costs inodes and folders, not blocks.
            open(os.path.join(folder, base + ext), "w").close()
            made += 1
        d += 1
    with open(os.path.join(root, ".gitignore"), "w") as f:
        f.write(IGNORE_ROOT)
    subprocess.run(["git", "init", "-q", root], check=True)
    open(stamp, "w").close()


def best(run, repeat=7):
    times = []
    for _ in range(repeat):
        t = time.perf_counter()
        run()
        times.append(time.perf_counter() - t)
    return min(times), statistics.median(times)


def command(*argv, cwd=None):
    return lambda: subprocess.run(argv, cwd=cwd, stdout=subprocess.DEVNULL, check=True)


def lines(*argv, cwd=None):
    out = subprocess.run(argv, cwd=cwd, capture_output=True, check=True).stdout.decode()
    return sorted(l.removeprefix("./") for l in out.split("\n") if l)


def compare(root, label):
    ours = sorted(p.removeprefix("./") for p in _in(root, lambda: vesk.files(binary=True)))
    walked = lines("find", ".", "-type", "f", cwd=root)
    print(f"{label}: {len(walked):,} files, {len(ours):,} listed after the hidden rule and the ignore files")
    if shutil.which("git") and os.path.isdir(os.path.join(root, ".git")):
        git = [p for p in lines("git", "ls-files", "-co", "--exclude-standard", cwd=root)
               if not any(part.startswith(".") for part in p.split("/"))]
        print("  same list as git ls-files:", ours == git)
    peers = [("files(binary=True)", lambda: _in(root, lambda: vesk.files(binary=True))),
             ("files() with the binary test", lambda: _in(root, lambda: vesk.files())),
             ("find -type f", command("find", ".", "-type", "f", cwd=root))]
    if shutil.which("git") and os.path.isdir(os.path.join(root, ".git")):
        peers.append(("git ls-files -co --exclude-standard",
                      command("git", "ls-files", "-co", "--exclude-standard", cwd=root)))
    if shutil.which("rg"):
        print("  same list as rg --files:", ours == lines("rg", "--files", cwd=root))
        peers.append(("rg --files", command("rg", "--files", cwd=root)))
        peers.append(("rg --files -j1", command("rg", "--files", "-j1", cwd=root)))
    else:
        print("  rg is not installed (Debian's ripgrep): left out")
    for name, run in peers:
        low, mid = best(run)
        print(f"  {name:38} best {low * 1000:8.1f} ms   median {mid * 1000:8.1f} ms")


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.expanduser("~/.cache/vesk-bench")
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 100_000
    root = os.path.join(folder, "walk-tree")
    build(root, count)
    compare(root, "generated tree")
    # A large system tree with no ignore files: the walk alone.
    if os.path.isdir("/usr/share"):
        compare("/usr/share", "/usr/share")


def _in(root, call):
    old = os.getcwd()
    os.chdir(root)
    try:
        return call()
    finally:
        os.chdir(old)


if __name__ == "__main__":
    main()
