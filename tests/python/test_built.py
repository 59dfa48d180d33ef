"""The Built class and the dicts it shares with Pattern.fields. Builds are described in Python
through the test-only `_vesk_probe` module, so the conversions are checked on exactly the report
each case holds."""

import pytest

import vesk
import _vesk_probe as probe

USER_FIELDS = [
    dict(name="user", type="string"),
    dict(name="user.first", parent=0),
    dict(name="user.last", parent=0),
    dict(name="ip", list=True, template="${ip[*]}"),
]


def built(rows=((0, "t", [None] * 4),), records=(), fields=USER_FIELDS, shapes=None, **kw):
    if shapes is None:
        shapes = [("\\W", [0], ["marked"] * len(fields))]
    return probe.built("\\d", fields, shapes, list(rows), list(records), **kw)


def test_class_surface():
    assert vesk.Built.__doc__ == (
        "A pattern `infer` built for named fields, with the report on it. Its\n"
        "string form is the pattern. `shape`, `lines` and a reach's shape are\n"
        "indexes into this result's own `shapes` and `rows`."
    )
    attrs = [n for n, v in vars(vesk.Built).items() if type(v).__name__ == "getset_descriptor"]
    assert attrs == ["pattern", "format", "file", "declarations", "suggestions", "fields", "shapes", "rows", "records"]
    assert vesk.Built.pattern.__doc__ == "The pattern, one branch per shape."
    assert vesk.Built.format.__doc__ == "A `--format` template writing every field, tab-separated."
    assert vesk.Built.shapes.__doc__ == (
        "Each shape as a dict: its branch `pattern`, the indexes of its\n"
        "`lines` in `rows`, and `reach`, each field's name mapped to\n"
        '`"marked"`, `("anchored", shape)` or `"missing"`.'
    )
    assert vesk.Built.declarations.__doc__.startswith("The shapes `mint_shapes` declared, each a line of `file`, `shape kb =\n`KB[0-9]{7}``;")
    assert vesk.Built.records.__doc__.startswith(
        "Each record as a dict: the indexes of its `lines` in `rows`, and\n"
        "`values`, each field's name mapped to the first value its lines hold\n"
        "or `None`."
    )
    # Only infer makes one.
    with pytest.raises(TypeError):
        vesk.Built()
    names = [n for n in dir(vesk) if isinstance(getattr(vesk, n), type)]
    assert "Built" in names


def test_immutable_and_string_forms():
    b = built()
    assert str(b) == b.pattern == "\\d"
    assert repr(b) == 'Built("\\\\d")'
    q = probe.built('a "b"\n\t\x01', [], [], [], [])
    assert repr(q) == 'Built("a \\"b\\"\\n\\t\\u{1}")'
    for name in ("pattern", "rows", "fields"):
        with pytest.raises(AttributeError):
            setattr(b, name, "x")
        with pytest.raises(AttributeError):
            delattr(b, name)
    with pytest.raises(AttributeError):
        b.other = 1


def test_field_dicts():
    fields = built().fields
    assert [list(f) for f in fields] == [
        ["name", "accessor", "type", "starts_record", "list", "repeats", "parent", "template"]
    ] * 4
    assert fields[0] == dict(
        name="user", accessor=None, type="string", starts_record=False, list=False, repeats=False, parent=None,
        template="${user}",
    )
    assert [f["parent"] for f in fields] == [None, "user", "user", None]
    assert fields[3]["list"] and fields[3]["template"] == "${ip[*]}"


@pytest.mark.parametrize(
    "values, want",
    [
        # A parent with a value holds its text first, then its children by key.
        (["ann lee", "ann", "lee", ["10.0.0.1"]],
         {"user": {"text": "ann lee", "first": "ann", "last": "lee"}, "ip": ["10.0.0.1"]}),
        # A parent without one hides its children; an absent list is None, not [].
        ([None, "ann", "lee", None], {"user": None, "ip": None}),
        (["ann lee", None, "lee", ["a", "b"]], {"user": {"text": "ann lee", "first": None, "last": "lee"}, "ip": ["a", "b"]}),
    ],
)
def test_row_values(values, want):
    rows = built(rows=[(0, "ann lee 10.0.0.1", values)]).rows
    assert rows == [{"text": "ann lee 10.0.0.1", "shape": 0, "values": want}]
    assert list(rows[0]) == ["text", "shape", "values"]
    if isinstance(want["user"], dict):
        assert list(want["user"]) == list(rows[0]["values"]["user"])  # "text" first


def test_keys_collide_where_the_first_stands():
    # "a" and "x.a" (no parent) share the key "a": the later value, in the earlier one's place.
    flat = built(rows=[(0, "t", ["1", "2", "3"])], fields=[dict(name="a"), dict(name="x.a"), dict(name="z")])
    values = flat.rows[0]["values"]
    assert list(values) == ["a", "z"] and values == {"a": "2", "z": "3"}
    # A child keyed "text" replaces its parent's text.
    fields = [dict(name="a"), dict(name="a.text", parent=0), dict(name="a.b", parent=0)]
    nested = built(rows=[(0, "t", ["1", "2", "3"])], fields=fields).rows[0]["values"]
    assert nested == {"a": {"text": "2", "b": "3"}}


def test_shapes_rows_and_records():
    fields = [dict(name="host"), dict(name="port"), dict(name="msg")]
    b = probe.built(
        "\\W \\N || \\W",
        fields,
        [("\\W \\N", [0, 2], ["marked", "marked", "missing"]), ("\\W", [1], [0, "missing", "marked"])],
        [(0, "a 1", ["a", "1", None]), (1, "b", ["b", None, "b"]), (0, "c 2", ["c", "2", None]), (None, "", [None] * 3)],
        [([0, 1], ["a", "1", "b"]), ([2], ["c", "2", None])],
        unanchored=True,
    )
    assert b.shapes == [
        {"pattern": "\\W \\N", "lines": [0, 2], "reach": {"host": "marked", "port": "marked", "msg": "missing"}},
        {"pattern": "\\W", "lines": [1], "reach": {"host": ("anchored", 0), "port": "missing", "msg": "marked"}},
    ]
    assert b.rows[3] == {"text": "", "shape": None, "values": {"host": None, "port": None, "msg": None}}
    assert b.records == [
        {"lines": [0, 1], "values": {"host": "a", "port": "1", "msg": "b"}},
        {"lines": [2], "values": {"host": "c", "port": "2", "msg": None}},
    ]
    assert [list(r) for r in b.records] == [["lines", "values"]] * 2
    # Every read makes new lists of new dicts.
    first, second = b.rows, b.rows
    assert first == second and first is not second and first[0] is not second[0]
    first[0]["text"] = "changed"
    assert b.rows[0]["text"] == "a 1"


def test_texts_made_from_the_build():
    fields = [dict(name="ip"), dict(name="port", type="Int32", template="${port}")]
    b = probe.built(
        "^ \\I \\N $",
        fields,
        [("^ \\I \\N $", [0], ["marked", "marked"])],
        [(0, "1.2.3.4 80", ["1.2.3.4", "80"])],
        [([0], ["1.2.3.4", "80"])],
        declarations=["shape kb = `KB[0-9]{7}`"],
        suggestions=[("ip", ["private"])],
        against=["x"],
    )
    assert b.format == "${ip}\\t${port}"
    assert b.file.splitlines() == [
        "# Built by vesk infer from 1 line in 1 shape; `extract` names every shape in order.",
        "shape kb = `KB[0-9]{7}`",
        "let extract_1 = ^ \\I \\N $",
        "let extract = \\{extract_1}",
        "fields extract {ip} {[Int32]port}",
        'test extract accepts "1.2.3.4 80" rejects "x"',
    ]
    assert b.declarations == ["shape kb = `KB[0-9]{7}`"]
    assert b.suggestions == [("ip", ["private"])]


def test_parents_anywhere_in_the_list_nest_and_outside_it_fail():
    # A fields line may name a child before its parent.
    b = built(rows=[(0, "t", ["x", "y"])], fields=[dict(name="a.b", parent=1), dict(name="a")])
    assert b.rows[0]["values"] == {"a": {"text": "y", "b": "x"}}
    assert b.fields[0]["parent"] == "a"
    outside = built(rows=[(0, "t", ["x"])], fields=[dict(name="a.b", parent=3)])
    for read in (lambda: outside.rows, lambda: outside.fields):
        with pytest.raises(BaseException) as e:
            read()
        assert type(e.value).__name__ == "PanicException"
        assert str(e.value) == "a field's parent is a field of its list"


def test_pattern_fields_are_its_registers():
    p = vesk.Pattern('(((\\W:first) (\\W:last)):user) ((\\N:n) ",")+ (\\W:line)')
    assert [(f["name"], f["parent"], f["list"], f["template"]) for f in p.fields] == [
        ("user", None, False, "${user}"),
        ("user.first", None, False, "${user.first}"),
        ("user.last", None, False, "${user.last}"),
        ("n", None, True, "${n}"),
        ("line", None, False, "${line}"),
    ]
    assert p.fields == p.fields and p.fields is not p.fields
    assert vesk.Pattern("\\W \\N").fields == []
    assert vesk.Pattern.fields.__doc__.startswith("The fields `records` reads, each as a dict as `Built.fields` gives it.")
