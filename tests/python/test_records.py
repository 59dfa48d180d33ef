"""Pattern.records: the matches of an input read as records of the pattern's fields, joined at a
field that begins a record."""

import pytest

import vesk

LIB = (
    'let rec = ((\\W:key) "=" (\\N:val)) | ("at" (\\W:host))\n'
    "fields rec {key*} {val} {host}\n"
    'let u = (((\\W:first) (\\W:last)):user) ((\\N:n) ",")+ "!"\n'
    "fields u {user} {user.first} {user.last} {n}\n"
)


@pytest.fixture
def lib(tmp_path):
    path = tmp_path / "rec.vesk"
    path.write_text(LIB)
    return str(path)


def test_registers_make_one_record_per_match_keyed_by_name():
    p = vesk.Pattern('(\\W:a) "=" (\\N:b)')
    assert p.records("x = 1\n\ny = 2 z = 3") == [
        {"lines": [0], "values": {"a": "x", "b": "1"}},
        {"lines": [2], "values": {"a": "y", "b": "2"}},
        {"lines": [2], "values": {"a": "z", "b": "3"}},
    ]
    assert list(p.records("x = 1")[0]) == ["lines", "values"]
    assert p.records("nothing here") == []
    assert p.records("") == []
    # Bytes that are not UTF-8 read with replacement characters, and lines still count from zero.
    assert p.records(b"\xff\nx = 1 \xfe\xfe\n\xc3\ny = 2") == [
        {"lines": [1], "values": {"a": "x", "b": "1"}},
        {"lines": [3], "values": {"a": "y", "b": "2"}},
    ]


def test_a_starred_field_opens_records_that_later_matches_join(lib):
    p = vesk.Pattern("\\{rec}", lib=lib)
    assert [f["starts_record"] for f in p.fields] == [True, False, False]
    # `at h0` comes before any record and is dropped; `at h1 at h2` join the record on line 1,
    # which lists its line once and keeps the first host it meets.
    assert p.records("at h0\na = 1 at h1 at h2\nb = 2\nat h3 c = 3\n") == [
        {"lines": [1], "values": {"key": "a", "val": "1", "host": "h1"}},
        {"lines": [2, 3], "values": {"key": "b", "val": "2", "host": "h3"}},
        {"lines": [3], "values": {"key": "c", "val": "3", "host": None}},
    ]


def test_enclosing_and_list_fields(lib):
    p = vesk.Pattern("\\{u}", lib=lib)
    assert p.records("ann lee 1,2, !\nbo x 3, !") == [
        {"lines": [0], "values": {"user": {"text": "ann lee", "first": "ann", "last": "lee"}, "n": ["1", "2"]}},
        {"lines": [1], "values": {"user": {"text": "bo x", "first": "bo", "last": "x"}, "n": ["3"]}},
    ]


def test_surface_and_argument_errors():
    p = vesk.Pattern("\\W")
    assert vesk.Pattern.records.__doc__ == (
        "The records of `input`, each as a dict as `Built.records` gives it:\n"
        "the `lines` its matches stand on, counted from zero, and `values`,\n"
        "each field of `fields` by its key, read through its accessor, `None`\n"
        "where absent. A match holding a field written `{name*}` begins a\n"
        "record and the matches after it join it; with no such field, each\n"
        "match is one, and a line repeating its record gives one per repeat."
    )
    assert vesk.Pattern.records.__text_signature__ == "($self, input)"
    with pytest.raises(TypeError) as e:
        p.records(3)
    assert str(e.value) == "the input must be a str or bytes"
    for args in ((), ("a", "b")):
        with pytest.raises(TypeError):
            p.records(*args)
