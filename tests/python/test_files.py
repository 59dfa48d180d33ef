"""files: the listing of what a scan of some paths reads, with its option checks, the binary test,
the texture filters and its errors, from Python."""
import base64
import inspect
import os
import subprocess

import pytest

import vesk

TABLE = "".join(f"{i},alpha,{i * 3}.5,ok\n" for i in range(40))
PROSE = (
    "It was late in the evening when the travellers finally reached the old inn at the edge of the "
    "valley. Nobody had expected them, and the keeper, a tall woman with grey hair, looked surprised "
    "to see so many tired faces at her door. She let them in anyway, lit a fire in the great hall, "
    "and brought bread, cheese and a pot of soup that had been simmering since noon."
)
BLOB = base64.b64encode(bytes(range(256)) * 8).decode()


@pytest.fixture
def tree(tmp_path, monkeypatch):
    """A small tree with the user's git configuration kept out of it; the current folder is its root."""
    home = tmp_path / "home"
    home.mkdir()
    monkeypatch.setenv("HOME", str(home))
    monkeypatch.setenv("XDG_CONFIG_HOME", str(home / ".config"))
    root = tmp_path / "root"
    files = {
        "table.csv": TABLE,
        "prose.txt": PROSE,
        "blob.b64": BLOB,
        "empty.txt": "",
        "nul.bin": b"\x00",
        "utf16.txt": "\ufeffhi there".encode("utf-16-le"),
        "late.bin": b"a" * 70000 + b"\x00",
        "sub/x.log": "log line 1\n",
        ".hidden": "h",
    }
    for name, data in files.items():
        p = root / name
        p.parent.mkdir(parents=True, exist_ok=True)
        p.write_bytes(data if isinstance(data, bytes) else data.encode())
    monkeypatch.chdir(root)
    return root


def test_signature_and_docstring():
    sig = inspect.signature(vesk.files)
    assert str(sig) == (
        "(paths='.', *, hidden=False, no_ignore=False, binary=False, globs=None, types=None, "
        "types_not=None, texture=None, texture_not=None, sort=None, reverse=False)"
    )
    assert vesk.files.__doc__.startswith("The files a scan of `paths` reads, as `vesk scan --files` lists them: a\n")
    assert vesk.files.__doc__.endswith("error the walk or a read meets raises `OSError` naming every one.")


def test_binary_files_are_left_out_unless_asked_for(tree):
    text = ["./blob.b64", "./empty.txt", "./prose.txt", "./sub/x.log", "./table.csv", "./utf16.txt"]
    assert vesk.files() == text
    assert vesk.files(binary=True) == sorted(text + ["./late.bin", "./nul.bin"], key=lambda p: p.split("/"))
    assert vesk.files("sub") == ["sub/x.log"]
    assert vesk.files([]) == []
    assert vesk.files(["-", "nul.bin"]) == ["-"]  # named directly, still tested
    assert vesk.files(["-", "-"], sort="path", reverse=True) == ["-", "-"]


def test_texture_filters(tree):
    paths = ["table.csv", "prose.txt", "blob.b64", "empty.txt"]
    cases = [
        ({"texture": ["table"]}, ["table.csv"]),
        ({"texture": ["prose", "blob"]}, ["prose.txt", "blob.b64"]),
        # A keep entry exists, so nothing but tables could stay, and tables are dropped.
        ({"texture": ["table"], "texture_not": ["table"]}, []),
        # A file with no texture (empty) is never dropped by a drop entry.
        ({"texture_not": ["blob"]}, ["table.csv", "prose.txt", "empty.txt"]),
    ]
    for kwargs, want in cases:
        assert vesk.files(paths, **kwargs) == want, kwargs
    # Standard input is neither read nor tested.
    assert vesk.files("-", texture=["table"]) == ["-"]


def test_special_files_named_directly_are_not_read(tree):
    os.mkfifo("fifo")
    # A FIFO with no writer would block a read for ever: listed, never opened for reading.
    assert vesk.files(["fifo"]) == ["fifo"]
    assert vesk.files(["fifo"], texture_not=["table"]) == ["fifo"]
    assert vesk.files(["fifo"], texture=["table"]) == []


def test_option_errors_come_before_any_path_is_looked_at(tree):
    value_errors = [
        ({"reverse": True}, "reverse= reverses the order sort= names; give sort="),
        ({"sort": "Path"}, 'sort="Path": sort by "path", "modified", "accessed" or "created"'),
        ({"globs": ["ok", "a**"]},
         "glob \"a**\": error parsing glob 'a**': invalid use of **; must be one path component"),
        ({"globs": ["{a,b"]},
         "glob \"{a,b\": error parsing glob '{a,b': unclosed alternate group; missing '}' (maybe escape '{' with '[{]'?)"),
        ({"types": ["rust", "nosuch"]}, "unrecognized file type: nosuch"),
        ({"texture_not": ["tab\tle"]},
         '"tab\\tle" is no texture; the textures are table, blob, prose, numeric, code, mixed'),
    ]
    for kwargs, message in value_errors:
        with pytest.raises(ValueError) as e:
            vesk.files("missing", **kwargs)
        assert str(e.value) == message, kwargs
    for kwargs in [{"paths": None}, {"paths": 3}, {"globs": "*.log"}, {"hidden": 1}, {"sort": 1}]:
        with pytest.raises(TypeError):
            vesk.files(**kwargs)
    with pytest.raises(TypeError) as e:
        vesk.files(None)
    assert "Paths::One" in str(e.value) and "Paths::Many" in str(e.value)
    with pytest.raises(TypeError):
        vesk.files(".", True)  # everything after paths is keyword-only
    # None means the same as leaving an option out.
    assert vesk.files("sub", globs=None, types=None, texture=None, sort=None) == ["sub/x.log"]


def test_every_problem_is_named_in_one_oserror(tree):
    with pytest.raises(OSError) as e:
        vesk.files(["prose.txt", "gone", "sub", "also-gone"])
    assert str(e.value) == (
        "gone: No such file or directory (os error 2); also-gone: No such file or directory (os error 2)"
    )
    os.symlink("nowhere", "dangling")
    with pytest.raises(OSError) as e:
        vesk.files(["dangling"])  # listed, then cannot be opened for the binary test
    assert str(e.value) == "dangling: No such file or directory (os error 2)"
    assert vesk.files(["dangling"], binary=True) == ["dangling"]


def test_sorted_by_time(tree):
    for i, name in enumerate(["table.csv", "prose.txt", "empty.txt"]):
        os.utime(name, ns=(0, (3 - i) * 1_000_000_000))
    names = ["table.csv", "prose.txt", "empty.txt"]
    assert vesk.files(names, sort="modified") == ["empty.txt", "prose.txt", "table.csv"]
    assert vesk.files(names, sort="modified", reverse=True) == names
    assert vesk.files(["sub", "-", "empty.txt"], sort="path") == ["-", "empty.txt", "sub/x.log"]


def test_same_list_as_git_where_the_rules_coincide(tree, tmp_path):
    if subprocess.run(["git", "--version"], capture_output=True).returncode != 0:
        pytest.skip("git is not installed")
    files = {
        ".gitignore": "*.log\n!keep.log\nout/\n/only-top\n**/**/x.txt\nsrc/**/**/z\n",
        "a.log": "", "keep.log": "", "out/x": "", "src/out/y": "", "only-top": "", "src/only-top": "",
        "x.txt": "", "src/x.txt": "", "y.txt": "", "src/z": "", "src/d/z": "", "z": "",
        "src/.gitignore": "*.tmp\n", "src/a.tmp": "", "src/b.c": "", "c.c": "",
    }
    repo = tmp_path / "repo"
    for name, data in files.items():
        p = repo / name
        p.parent.mkdir(parents=True, exist_ok=True)
        p.write_text(data)
    subprocess.run(["git", "init", "-q", str(repo)], check=True, env={**os.environ, "GIT_CONFIG_NOSYSTEM": "1"})
    listed = subprocess.run(["git", "-C", str(repo), "ls-files", "-co", "--exclude-standard"],
                            capture_output=True, text=True, check=True).stdout.split()
    want = sorted(p for p in listed if not any(part.startswith(".") for part in p.split("/")))
    got = sorted(p[len(str(repo)) + 1:] for p in vesk.files(str(repo)))
    assert got == want


def test_calls_on_several_threads_agree_with_one(tree):
    from concurrent.futures import ThreadPoolExecutor

    with open(".gitignore", "w") as f:
        f.write("*.csv\n")
    os.mkdir(".git")
    kwargs = [{}, {"globs": ["!*.txt"]}, {"types": ["log"]}, {"texture_not": ["blob"]}, {"sort": "path"}]
    serial = [vesk.files(**k) for k in kwargs]
    with ThreadPoolExecutor(4) as pool:
        for _ in range(5):
            assert list(pool.map(lambda k: vesk.files(**k), kwargs)) == serial


def test_undecodable_names_come_back_as_os_spells_them(tmp_path, monkeypatch):
    root = tmp_path / "names"
    root.mkdir()
    monkeypatch.chdir(root)
    raw = [b"bad\xffname.txt", b"bad\xfename.txt", b"good.txt", b"d\xe9/x 1.txt"]
    for i, name in enumerate(raw):
        if b"/" in name:
            os.mkdir(name.split(b"/")[0])
        with open(name, "wb") as f:
            f.write(b"n 1\nfile %c\n" % (97 + i))
    want = sorted("./" + os.fsdecode(name) for name in raw)
    for kwargs in ({}, {"sort": "path"}, {"sort": "path", "reverse": True}):
        assert sorted(vesk.files(**kwargs)) == want, kwargs
    listed = vesk.files(sort="path")
    assert listed == sorted(listed, key=os.fsencode)
    for name in listed:
        # Each name opens the file it was listed for, and vesk takes it back the same way.
        tail = b"file %c\n" % (97 + raw.index(os.fsencode(name)[2:]))
        with open(name, "rb") as f:
            assert f.read() == b"n 1\n" + tail
        assert vesk.files(name) == [name]
        assert vesk.files([name, "-"]) == [name, "-"]
        assert vesk.Pattern(r"\N:n").diff("2", name) == (
            f"--- {name}\n+++ {name}\n@@ -1,2 +1,2 @@\n-n 1\n+n 2\n {tail.decode()}")
        assert vesk.Pattern(r"\N:n").rewrite_file("2", name) == 1
        with open(name, "rb") as f:
            assert f.read() == b"n 2\n" + tail
    assert vesk.files(os.fsdecode(b"d\xe9")) == [os.fsdecode(b"d\xe9/x 1.txt")]
