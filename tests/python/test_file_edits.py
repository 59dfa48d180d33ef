"""Pattern.diff and Pattern.rewrite_file: a replacement applied to a file, as the unified diff it
would make and as the file rewritten in its own encoding, the original never left half written."""

import os
import shutil
import subprocess
import sys

import pytest

import vesk

NUM = vesk.Pattern("(\\N:n)")


def write(tmp_path, name, data):
    path = tmp_path / name
    path.write_bytes(data)
    return str(path)


def test_diff_and_rewrite_agree_on_a_utf8_file(tmp_path):
    path = write(tmp_path, "a.log", b"id 1\nx\nx\nx\nx\nx\nx\nx\nid 22\nend")
    for repl in ("<${n}>", lambda m: "<" + m.text + ">"):
        assert NUM.diff(repl, path, context=1) == (
            f"--- {path}\n+++ {path}\n"
            "@@ -1,2 +1,2 @@\n-id 1\n+id <1>\n x\n"
            "@@ -8,3 +8,3 @@\n x\n-id 22\n+id <22>\n end\n\\ No newline at end of file\n"
        )
    assert NUM.rewrite_file("<${n}>", path) == 2
    with open(path, "rb") as f:
        assert f.read() == b"id <1>\nx\nx\nx\nx\nx\nx\nx\nid <22>\nend"


def test_nothing_matching_writes_nothing(tmp_path):
    path = write(tmp_path, "a.log", b"no numbers here\n")
    os.utime(path, (1_000_000, 1_000_000))
    assert NUM.diff("x", path) == ""
    assert NUM.rewrite_file("x", path) == 0
    assert os.stat(path).st_mtime == 1_000_000


def test_a_marked_utf16_file_keeps_its_mark_and_every_other_byte(tmp_path):
    text = "caf\u00e9 7 \U0001F600 8\n"
    raw = b"\xff\xfe" + text.encode("utf-16-le")
    path = write(tmp_path, "w.txt", raw)
    assert NUM.diff("\u20ac${n}", path) == f"--- {path}\n+++ {path}\n@@ -1,1 +1,1 @@\n-{text}+caf\u00e9 \u20ac7 \U0001F600 \u20ac8\n"
    assert NUM.rewrite_file("\U0001F601${n}", path) == 2
    with open(path, "rb") as f:
        out = f.read()
    assert out == b"\xff\xfe" + "caf\u00e9 \U0001F6017 \U0001F600 \U0001F6018\n".encode("utf-16-le")
    # A UTF-8 mark stays too, the offsets behind it shifted by its three bytes.
    path = write(tmp_path, "m.txt", b"\xef\xbb\xbfa 1\n")
    assert NUM.rewrite_file("22", path) == 1
    with open(path, "rb") as f:
        assert f.read() == b"\xef\xbb\xbfa 22\n"


def test_the_file_keeps_its_mode_and_a_link_stays_a_link(tmp_path):
    path = write(tmp_path, "t.log", b"n 5\n")
    os.chmod(path, 0o640)
    link = tmp_path / "link.log"
    link.symlink_to("t.log")
    assert NUM.rewrite_file("6", str(link)) == 1
    assert link.is_symlink()
    with open(path, "rb") as f:
        assert f.read() == b"n 6\n"
    assert os.stat(path).st_mode & 0o777 == 0o640
    assert sorted(os.listdir(tmp_path)) == ["link.log", "t.log"]


def test_refusals(tmp_path):
    binary = write(tmp_path, "b.bin", b"a 1\x00\n")
    missing = str(tmp_path / "missing")
    text = write(tmp_path, "t.log", b"a 1\n")
    cases = [
        (lambda: NUM.diff("x", binary), ValueError, f"{binary} holds a NUL byte and is binary"),
        (lambda: NUM.rewrite_file("x", binary), ValueError, f"{binary} holds a NUL byte and is binary"),
        (lambda: NUM.diff("x", missing), OSError, f"{missing}: No such file or directory (os error 2)"),
        (lambda: NUM.rewrite_file(3, text), TypeError, "the replacement is a template str or a callable taking a Match"),
        (lambda: NUM.rewrite_file("${nope}", text), ValueError,
         "template error at byte 0: template references ${nope} but the pattern binds no such capture"),
        (lambda: NUM.rewrite_file(lambda m: b"x", text), TypeError, "the replacement for a str input must be a str"),
    ]
    for call, error, message in cases:
        with pytest.raises(error) as e:
            call()
        assert str(e.value) == message
    with open(text, "rb") as f:
        assert f.read() == b"a 1\n"
    with pytest.raises(OverflowError):
        NUM.diff("x", text, context=-1)
    with pytest.raises(TypeError):
        NUM.diff("x", text, context=None)
    assert vesk.Pattern.diff.__text_signature__ == "($self, repl, path, *, context=3)"
    assert vesk.Pattern.rewrite_file.__doc__.startswith("Rewrite the file at `path` in place by `repl`, as `vesk rewrite\n")


def test_a_write_that_fails_halfway_leaves_the_original_whole(tmp_path):
    # The file may grow to no more than 4096 bytes in the child, so writing the longer text fails.
    original = b"".join(b"line %d\n" % i for i in range(1000))
    path = write(tmp_path, "big.log", original)
    child = (
        "import resource, signal, sys, vesk\n"
        "signal.signal(signal.SIGXFSZ, signal.SIG_IGN)\n"
        "resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096))\n"
        "try:\n"
        "    vesk.Pattern('(\\\\N:n)').rewrite_file('${n}0', sys.argv[1])\n"
        "except OSError as e:\n"
        "    print(e)\n"
    )
    done = subprocess.run([sys.executable, "-c", child, path], capture_output=True, text=True, env=os.environ)
    assert done.returncode == 0, done.stderr
    assert done.stdout == f"{path}: cannot write it: File too large (os error 27)\n"
    with open(path, "rb") as f:
        assert f.read() == original
    assert os.listdir(tmp_path) == ["big.log"]


def test_only_changed_lines_are_removed_and_added(tmp_path):
    path = write(tmp_path, "a.txt", b"a 1\nb x\nc y\nd 2\n")
    assert vesk.Pattern(r"\N:n").diff("<${n}>", path) == (
        f"--- {path}\n+++ {path}\n@@ -1,4 +1,4 @@\n-a 1\n+a <1>\n b x\n c y\n-d 2\n+d <2>\n"
    )
    # A replacement that gives a line back as it was changes nothing, so no hunk shows it.
    assert NUM.diff(lambda m: "1" if m.text == "1" else "9", path) == (
        f"--- {path}\n+++ {path}\n@@ -1,4 +1,4 @@\n a 1\n b x\n c y\n-d 2\n+d 9\n"
    )
    assert NUM.diff(lambda m: m.text, path) == ""
    # The last line without a line feed carries the marker on the side it stands on.
    path = write(tmp_path, "b.txt", b"a\nn 1")
    assert NUM.diff("2", path) == (
        f"--- {path}\n+++ {path}\n@@ -1,2 +1,2 @@\n a\n-n 1\n\\ No newline at end of file\n+n 2\n"
        "\\ No newline at end of file\n"
    )
    assert NUM.diff("2\n", path) == f"--- {path}\n+++ {path}\n@@ -1,2 +1,2 @@\n a\n-n 1\n\\ No newline at end of file\n+n 2\n"


# (file bytes, pattern, replacement, context): each diff, applied by patch to the file as it was,
# must give the bytes rewrite_file writes.
PATCH_CASES = [
    (b"a 1\nb x\nc y\nd 2\n", r"\N:n", "<${n}>", 3),
    (b"a 1\nb x\nc y\nd 2", r"\N:n", "<${n}>", 3),
    (b"a 1\nb x\nc y\nd 2", r"\N:n", "<${n}>", 0),
    (b"only 5", r"\N:n", "6", 3),
    (b"only 5", r"\N:n", "6\n", 3),
    (b"only 5\n", r"\N:n", "6", 1),
    (b"x 1\n" + b"same\n" * 9 + b"y 2\n" + b"same\n" * 3 + b"z 3", r"\N:n", "${n}${n}", 3),
    (b"x 1\n" + b"same\n" * 9 + b"y 2\n" + b"same\n" * 3 + b"z 3", r"\N:n", "${n}${n}", 0),
    (b"key 1\nkey 2\nkey 3\n", r"\N:n", "${n}\nadded", 2),
    (b"key 1\nkey 2\nkey 3\n", r"\N:n", "", 1),
    (b"one 1\r\nkeep\r\ntwo 2\r\n", r"\N:n", "<${n}>", 0),
    (b"caf\xc3\xa9 1\n\xe2\x82\xac\nend 2", r"\N:n", "\U0001F600", 1),
    (b"a 1\nb 1\nc 1\n", r"\N:n", "1", 3),
    (b"x\n" * 30 + b"v 7\n" + b"x\n" * 30, r"\N:n", "${n}\n${n}\n", 2),
    (b"a 1\nb\nc\nd 2\ne\n", r"\N:n", "0", 2**63),
    (b"a 1\nb\nc\nd 2\ne\n", r"\N:n", "0", 2**64 - 1),
    (b"\xef\xbb\xbfa 1\nb\n", r"\N:n", "2", 3),
    (b"\xef\xbb\xbfa\nb 1\n", r"\N:n", "2", 0),
    (b"\xef\xbb\xbf1", r"\N:n", "2", 0),
    (b"\xef\xbb\xbf\xef\xbb\xbf1", r"\N:n", "2", 0),
]


@pytest.mark.skipif(shutil.which("patch") is None, reason="patch is not installed")
@pytest.mark.parametrize("raw,pattern,repl,context", PATCH_CASES)
def test_each_diff_applies_with_patch_to_what_rewrite_file_writes(tmp_path, raw, pattern, repl, context):
    p = vesk.Pattern(pattern)
    path = write(tmp_path, "target.txt", raw)
    original = write(tmp_path, "original.txt", raw)
    diff = p.diff(repl, path, context=context)
    p.rewrite_file(repl, path)
    with open(path, "rb") as f:
        rewritten = f.read()
    if rewritten == raw:
        assert diff == ""
        return
    assert patched(tmp_path, original, diff) == rewritten, diff
    # A run of removed lines and the added lines after it never begin or end on the same line:
    # such a line did not change and is context.
    for removed, added in changed_runs(diff):
        if removed and added:
            assert removed[0] != added[0] and removed[-1] != added[-1], diff


def patched(tmp_path, original, diff):
    """The file `original` with `diff` applied by patch, which must take every hunk where it is
    numbered, with no fuzz."""
    patch_file = write(tmp_path, "change.diff", diff.encode())
    out = str(tmp_path / "patched.txt")
    done = subprocess.run(["patch", "--fuzz=0", "-f", "-o", out, original, "-i", patch_file],
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stdout + done.stderr + diff
    assert "offset" not in done.stdout and "fuzz" not in done.stdout, done.stdout + diff
    with open(out, "rb") as f:
        return f.read()


def changed_runs(diff):
    """Each run of removed lines with the added lines that follow it, the marker lines kept."""
    runs, removed, added = [], [], []
    lines = diff.split("\n")[2:]
    for i, line in enumerate(lines):
        if line.startswith("\\"):
            continue
        ended = line + ("" if i + 1 < len(lines) and lines[i + 1].startswith("\\") else "\n")
        if line.startswith("-") and not added:
            removed.append(ended[1:])
        elif line.startswith("+"):
            added.append(ended[1:])
        else:
            if removed or added:
                runs.append((removed, added))
            removed, added = ([ended[1:]], []) if line.startswith("-") else ([], [])
    if removed or added:
        runs.append((removed, added))
    return runs


def test_a_name_as_long_as_the_folder_allows_is_rewritten(tmp_path):
    name = "n" * 246 + ".log"
    assert len(name.encode()) == 250
    path = write(tmp_path, name, b"count 1\n")
    assert NUM.rewrite_file("2", path) == 1
    with open(path, "rb") as f:
        assert f.read() == b"count 2\n"
    assert os.listdir(tmp_path) == [name]


@pytest.mark.skipif(shutil.which("patch") is None, reason="patch is not installed")
def test_random_edits_diff_as_patch_applies_them(tmp_path):
    import random

    rng = random.Random(68)
    p = vesk.Pattern(r"\N:n")
    choices = ["", "${n}", "0", "${n}\n", "\n${n}", "x\ny", "${n}${n}"]
    for round_ in range(60):
        lines = [rng.choice(["k 1", "k 2", "same", "", "v 3 4"]) for _ in range(rng.randint(0, 14))]
        raw = "\n".join(lines).encode() + rng.choice([b"", b"\n"])
        path = write(tmp_path, "target.txt", raw)
        original = write(tmp_path, "original.txt", raw)
        picks = [rng.choice(choices) for _ in range(8)]
        seen = iter(range(10**6))
        repl = lambda m, picks=picks: picks[next(seen) % len(picks)].replace("${n}", m.text)
        context = rng.randint(0, 3)
        diff = p.diff(repl, path, context=context)
        seen = iter(range(10**6))
        p.rewrite_file(repl, path)
        with open(path, "rb") as f:
            rewritten = f.read()
        if rewritten == raw:
            assert diff == "", (raw, diff)
            continue
        assert patched(tmp_path, original, diff) == rewritten, (round_, raw, diff)
        for removed, added in changed_runs(diff):
            if removed and added:
                assert removed[0] != added[0] and removed[-1] != added[-1], diff


def test_a_path_as_deep_as_the_system_allows_is_rewritten(tmp_path):
    # The file's real path is 4,094 bytes, one short of the system's limit: a temporary path
    # beside it that spelled out the folder again would be longer.
    folder = os.path.realpath(tmp_path)
    left = 4094 - len(folder) - len("/f")
    while left > 0:
        size = min(200, left - 1)
        if left - (size + 1) == 1:
            size -= 1
        folder = os.path.join(folder, "d" * size)
        left -= size + 1
    os.makedirs(folder)
    path = os.path.join(folder, "f")
    assert len(path.encode()) == 4094
    with open(path, "wb") as f:
        f.write(b"n 1\n")
    assert NUM.rewrite_file("2", path) == 1
    with open(path, "rb") as f:
        assert f.read() == b"n 2\n"
    assert os.listdir(folder) == ["f"]
