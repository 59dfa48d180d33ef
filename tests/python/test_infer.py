import inspect
import os
import subprocess
import sys

import pytest

import vesk


def test_signature_and_docstring():
    assert str(inspect.signature(vesk.infer)) == (
        "(examples, anchored=False, against=Ellipsis, marked=Ellipsis, fields=None, marks_in_lines=False, "
        "unanchored=False, no_mint=False, mint_shapes=False, lib=None)"
    )
    doc = vesk.infer.__doc__
    assert doc.startswith("The pattern inferred from `examples`, as source.\n\n`anchored` wraps it")
    assert "a constant part is spelled as its byte shape, `` `KB[0-9]{7}` `` for\nKB5031354, unless `no_mint`" in doc
    assert doc.endswith("giving `lib` with no field to build for.")


def test_inferred_patterns_find_what_they_were_inferred_from():
    examples = ["id 1234", "id 1567"]
    source = vesk.infer(examples, against=["id 2000"])
    assert source == '"id" \\N{1000..1999}'
    p = vesk.parse(source)
    assert [m.text for m in p.scan("id 1500 id 2000 id 1999")] == ["id 1500", "id 1999"]
    # Without counter-examples a position keeps its bare kind; bytes and str mix freely.
    assert vesk.infer([b"id 1234", "id 1567"]) == '"id" \\N'
    assert vesk.infer(("Hello 1", "hello 2"), False, ()) == '(?orbit:case "hello") \\N'


def test_anchored_form():
    source = vesk.infer(["GET /a 200", "POST /b 404"], anchored=True)
    assert source == '^ \\W "/" \\W $ \\N'
    assert [m.text for m in vesk.parse(source).scan("GET /a 200\nx GET /a 200\nPUT /c 500")] == [
        "GET /a 200",
        "PUT /c 500",
    ]


@pytest.mark.parametrize(
    "kwargs, message",
    [
        (dict(examples=["id 1"]), "infer needs two or more examples to tell what stays from what varies; it was given 1"),
        (dict(examples=[]), "infer needs two or more examples to tell what stays from what varies; it was given 0"),
        (dict(examples=["id 1", "  \t "]), "example 2 holds no token to build a pattern from"),
        (dict(examples=["id 1", "id 2"], against=["x", "id 1"]),
         'the inferred pattern `"id" \\N` still matches counter-example 2; nothing the examples have in common '
         "tells them apart"),
        (dict(examples=["id 1", "id 2"], lib="shapes.vesk"),
         "lib= lexes the examples of a pattern built for fields; give marked=, fields= or marks_in_lines=True"),
        (dict(examples=["id 1", "id 2"], lib=["a", "b"], unanchored=True, no_mint=True, mint_shapes=True),
         "lib= lexes the examples of a pattern built for fields; give marked=, fields= or marks_in_lines=True"),
    ],
)
def test_value_errors(kwargs, message):
    with pytest.raises(ValueError) as e:
        vesk.infer(**kwargs)
    assert str(e.value) == message


def test_refusals_name_the_example_and_what_failed():
    # A line too long to align is refused before its table is made, naming the example and the size.
    long_line = " ".join(f"k{i} {i}" for i in range(10000))
    with pytest.raises(ValueError) as e:
        vesk.infer(["short line 1", "short line 2", long_line, long_line + " x"])
    assert str(e.value) == (
        "example 4 has 20001 tokens to align with the 20000 columns of the examples before it, more than the "
        "268435456 token pairs infer aligns; give shorter examples, such as the part of each line that matters")
    # None of the refusals reads like a structure dump.
    for kwargs in (dict(examples=["id 1"]), dict(examples=["id 1", " "]),
                   dict(examples=["id 1", "id 2"], against=["id 1"])):
        with pytest.raises(ValueError) as e:
            vesk.infer(**kwargs)
        assert "{" not in str(e.value) and "(" not in str(e.value), str(e.value)


# Two long lines that differ in every other token: the alignment table had one 8-byte score per pair
# of tokens (503 MB here); it keeps two rows of scores and two bits a pair, some 16 MB.
LONG_LINES = r"""
import vesk
a = " ".join(f"k{i} {i}" for i in range(4000))
b = " ".join(f"k{i} {i * 7}" for i in range(4000))
p = vesk.infer([a, b])
assert p.startswith('"k0" "0" "k1" \\N "k2" \\N') and p.count("\\N") == 3999, p[:80]
# The peak of this process's own memory: getrusage's maximum outlives exec and would report the
# parent's, which after a long test session is past the bound on its own.
with open("/proc/self/status") as status:
    print(next(int(line.split()[1]) for line in status if line.startswith("VmHWM:")) // 1024)
"""


def test_long_examples_align_in_bounded_memory():
    run = subprocess.run([sys.executable, "-c", LONG_LINES], capture_output=True, text=True, timeout=300,
                         env=dict(os.environ))
    assert run.returncode == 0, run.stderr
    # About 45 MB; the whole table took 503. Under the address sanitizer its shadow memory and
    # quarantine dominate what is resident, so there the call need only finish.
    if "libasan" not in os.environ.get("LD_PRELOAD", ""):
        assert int(run.stdout.split()[-1]) < 300, f"{run.stdout.split()[-1]} MB resident for two lines of 8,000 tokens"


def test_flags_of_the_fielded_road_change_nothing_without_a_field():
    assert vesk.infer(["id 1", "id 2"], unanchored=True, no_mint=True, mint_shapes=True) == '"id" \\N'


@pytest.mark.parametrize(
    "kwargs, message",
    [
        (dict(examples="id 1"), "infer() argument 'examples' must be a sequence of str or bytes, not str"),
        (dict(examples=5), "infer() argument 'examples' must be a sequence of str or bytes, not int"),
        (dict(examples=["a", bytearray(b"b")]), "the input must be a str or bytes"),
        # Counter-examples are converted even when none would be needed.
        (dict(examples=["a b", "a c"], against=[1]), "the input must be a str or bytes"),
        (dict(examples=["a", "b"], anchored=1), "infer() argument 'anchored' must be bool, not int"),
        (dict(examples=["a", "b"], fields=[("a", "b")]), "infer() argument 'fields' must be a dict, not list"),
        (dict(examples=["a", "b"], marked="x {a:1}"), "infer() argument 'marked' must be a sequence of str, not str"),
    ],
)
def test_type_errors(kwargs, message):
    with pytest.raises(TypeError) as e:
        vesk.infer(**kwargs)
    assert str(e.value) == message


def test_argument_errors_of_the_binding_layer():
    with pytest.raises(TypeError):
        vesk.infer()
    with pytest.raises(TypeError):
        vesk.infer(["a", "b"], examples=["a", "b"])
    with pytest.raises(TypeError):
        vesk.infer(["a", "b"], colour=True)
