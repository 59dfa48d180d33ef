"""infer's fielded road: the arguments as a build request, the build's errors as ValueError, and
the Built it returns, which must read its own examples back through its own pattern file."""

import random

import pytest

import vesk


def write_lib(tmp_path, built, name="built.vesk"):
    path = tmp_path / name
    path.write_text(built.file, encoding="utf-8")
    return str(path)


def assert_round_trips(tmp_path, built):
    """The Built's file loads through lib=, names the same fields, matches every row it places
    whole, and reads the records the build reported from the rows joined into one text."""
    lib = write_lib(tmp_path, built)
    loaded = vesk.Pattern("\\{extract}", lib=lib)
    assert loaded.fields == built.fields
    # The built pattern itself parses under the file's declarations.
    vesk.Pattern(built.pattern, lib=lib)
    for row in built.rows:
        if row["shape"] is None:
            continue
        text = row["text"].strip()
        spans = [(m.start, m.end) for m in loaded.scan(text)]
        assert (0, len(text)) in spans, (built.pattern, text)
    joined = "\n".join(row["text"] for row in built.rows)
    assert loaded.records(joined) == built.records, built.file


# ---- The arguments ------------------------------------------------------------------------------


def test_a_str_value_and_a_one_element_list_are_the_same_hint():
    examples = ["host alpha up", "host beta up"]
    one = vesk.infer(examples, fields={"name": "alpha"})
    listed = vesk.infer(examples, fields={"name": ["alpha"]})
    assert one.pattern == listed.pattern == '^ "host" (\\W):name "up" ~<($ .)'
    assert [r["values"] for r in one.rows] == [{"name": "alpha"}, {"name": "beta"}]


def test_an_empty_fields_dict_takes_the_fielded_road(tmp_path):
    built = vesk.infer(["id 1", "id 2"], fields={})
    assert isinstance(built, vesk.Built)
    assert built.fields == [] and built.pattern == '^ "id" \\N ~<($ .)'
    assert built.file.splitlines()[-2] == "fields extract "
    assert_round_trips(tmp_path, built)


@pytest.mark.parametrize(
    "kwargs, error, message",
    [
        (dict(fields={"n": 5}), TypeError, 'fields["n"] must be a str or a list of str: '),
        (dict(fields={"n": ["a", 5]}), TypeError, 'fields["n"] must be a str or a list of str: '),
        # A bad fields value is reported before the clash of spellings.
        (dict(fields={"n": 5}, no_mint=True, mint_shapes=True), TypeError, 'fields["n"] must be'),
        (dict(fields={"n": "1"}, no_mint=True, mint_shapes=True), ValueError,
         "no_mint and mint_shapes ask for opposite spellings; give one"),
        (dict(marked=["a {x:1}\nb {y:2"]), ValueError, '"a {x:1}\\nb {y:2": line 2: column 3: '),
        (dict(examples=["a {x:1", "b"], marks_in_lines=True), ValueError, '"a {x:1": column 3: '),
        (dict(fields={"first-name": "a"}), ValueError,
         "`first-name` is not a field name: a name is letter or `_`, then letters, digits and `_`"),
        (dict(fields={"n": "zz"}), ValueError,
         "no line holds `zz`, a value of n, as whole tokens or as a part an accessor reads"),
        (dict(marked=["{n:a} 1", "{n:b} 2"], against=["c 1"]), ValueError,
         "the built pattern `^ (\\W):n \\N ~<($ .)` still matches counter-example 1; nothing the lines have in "
         "common tells them apart"),
        (dict(fields={"n": "1"}, lib="/nonexistent/x.vesk"), ValueError, "cannot read the pattern file"),
    ],
)
def test_errors(kwargs, error, message):
    kwargs.setdefault("examples", ["a 1", "b 2"])
    with pytest.raises(error) as e:
        vesk.infer(**kwargs)
    if message.startswith("`first-name`"):
        message = message.replace("is letter", "is a letter")
    assert str(e.value).startswith(message), str(e.value)


def test_marks_in_lines_split_marked_and_plain_lines():
    built = vesk.infer(["user {name:ann} in\r\nuser bob in\n\nuser \\{x\\} in\n"], marks_in_lines=True)
    # The marked line comes first, then the plain ones in order; the empty line stays a row
    # without a shape, and the escaped braces reach the build as plain braces.
    assert [r["text"] for r in built.rows] == ["user ann in", "user bob in", "", "user {x} in"]
    assert [r["shape"] for r in built.rows] == [0, 0, None, 0]
    assert [r["values"] for r in built.rows] == [{"name": "ann"}, {"name": "bob"}, {"name": None}, {"name": "{x}"}]


def test_anchoring_flags():
    marked = ["{n:a} 1", "{n:b} 2"]
    assert vesk.infer([], marked=marked, anchored=True).pattern == "^ (\\W):n \\N ~<($ .)"
    assert vesk.infer([], marked=marked, unanchored=True).pattern == "(\\W):n \\N"


# ---- What a build spells --------------------------------------------------------------------------


def test_minted_codes_inline_declared_and_off(tmp_path):
    examples = ["fix KB1234567 done", "fix KB7654321 done"]
    hint = {"kb": ["KB1234567", "KB7654321"]}
    assert vesk.infer(examples, fields=hint).pattern == '^ "fix" (`KB[0-9]{7}`):kb "done" ~<($ .)'
    assert vesk.infer(examples, fields=hint, no_mint=True).pattern == '^ "fix" (\\W):kb "done" ~<($ .)'
    declared = vesk.infer(examples, fields=hint, mint_shapes=True)
    assert declared.pattern == '^ "fix" (\\{kb}):kb "done" ~<($ .)'
    assert declared.declarations == ["shape kb = `KB[0-9]{7}`"]
    assert declared.file.splitlines()[1] == "shape kb = `KB[0-9]{7}`"
    assert_round_trips(tmp_path, declared)


def test_counter_examples_narrow_a_field_to_its_range():
    built = vesk.infer(["host 10.0.0.1 up", "host 10.0.0.7 up"], fields={"ip": ["10.0.0.1", "10.0.0.7"]},
                       against=["host 192.168.1.1 up"])
    assert built.pattern == '^ "host" (\\I{in:10.0.0.0/29}):ip "up" ~<($ .)'


def test_library_classes_are_suggested():
    built = vesk.infer([], marked=["{level:ERROR} disk", "{level:WARN} disk", "{level:INFO} disk"])
    names = dict(built.suggestions)
    assert "level" in names and names["level"], built.suggestions


def test_near_shapes_merge_with_the_extra_literal_optional(tmp_path):
    built = vesk.infer(["error: disk sda2 full", "ERROR disk sdb full"], marked=["error: disk {disk:sda1} full"])
    assert built.pattern == '^ (?orbit:case "error") ":"? "disk" (\\W):disk "full" ~<($ .)'
    assert len(built.shapes) == 1 and built.shapes[0]["lines"] == [0, 1, 2]
    assert_round_trips(tmp_path, built)


def test_lists_nested_fields_and_repeated_records(tmp_path):
    lists = vesk.infer([], marked=["ids {id:1} , {id:2} , {id:3} end", "ids {id:4} end"])
    assert [r["values"]["id"] for r in lists.rows] == [["1", "2", "3"], ["4"]]
    nested = vesk.infer([], marked=["at {t:10:00} {user:{first:John} {last:Smith}} ok",
                                    "at {t:11:00} {user:{first:Ann} {last:Lee}} ok"])
    assert nested.rows[1]["values"]["user"] == {"text": "Ann Lee", "first": "Ann", "last": "Lee"}
    records = vesk.infer([], marked=["items: {item*:a} = {val:1}; {item*:b} = {val:2};"])
    assert [r["values"] for r in records.records] == [{"item": "a", "val": "1"}, {"item": "b", "val": "2"}]
    for built in (lists, nested, records):
        assert_round_trips(tmp_path, built)


# ---- Every build reads its own examples back through its own file ----------------------------------

WORDS = ["alpha", "beta", "gamma", "delta", "omega", "kappa", "sigma", "zeta"]
LEADS = ["start", "stop", "user", "disk", "job", "link", "cache", "route", "queue", "mount"]


def value_of(kind, rng):
    if kind == "word":
        return rng.choice(WORDS) + rng.choice(["", "x", "y"])
    if kind == "number":
        return str(rng.randint(0, 99999))
    if kind == "ip":
        return "10.%d.%d.%d" % (rng.randint(0, 255), rng.randint(0, 255), rng.randint(1, 254))
    if kind == "code":
        return "KB%07d" % rng.randint(0, 9999999)
    return "%d.%d.%d" % (rng.randint(0, 9), rng.randint(0, 20), rng.randint(0, 99))  # version


def generated_format(rng):
    """Marked lines of 1 to 4 shapes, each opened by its own literal word, holding literal words,
    punctuation and fields of several kinds; the same field name may recur across shapes. The
    words of each shape are its own: a word shared by two shapes would carry a field from one into
    the other, and a carried field that takes an ordinary word beside minted codes is one that
    mint_shapes cannot spell (its declared shape takes the codes from the word atom)."""
    # A field holds one kind of value wherever it stands.
    names = ["a", "b", "c", "d", "e"]
    kind_of = dict(zip(names, (rng.choice(["word", "number", "ip", "code", "version"]) for _ in names)))
    lines = []
    # Shapes of different lengths never share a sequence of token kinds, which would make them
    # one group whose marks must agree.
    for extra, lead in zip(rng.sample(range(1, 6), 4), rng.sample(LEADS, rng.randint(1, 4))):
        parts = [("lit", lead)]
        for _ in range(extra):
            roll = rng.random()
            if roll < 0.25:
                parts.append(("lit", rng.choice([lead + "x", lead + "y", "=", ":", "|"])))
            else:
                name = rng.choice(names)
                parts.append(("field", name, kind_of[name]))
        used = set()
        parts = [p if p[0] == "lit" or (p[1] not in used and not used.add(p[1])) else ("lit", lead + "z") for p in parts]
        for _ in range(rng.randint(2, 4)):
            text = []
            for p in parts:
                text.append(p[1] if p[0] == "lit" else "{%s:%s}" % (p[1], value_of(p[2], rng)))
            lines.append(" ".join(text))
    return lines


@pytest.mark.parametrize("seed", range(40))
def test_generated_formats_round_trip(tmp_path, seed):
    rng = random.Random(seed)
    marked = generated_format(rng)
    options = rng.choice([{}, {"unanchored": True}, {"mint_shapes": True}, {"no_mint": True}])
    try:
        built = vesk.infer([], marked=marked, **options)
    except ValueError as e:
        pytest.fail(f"{marked} {options}: {e}")
    assert all(r["shape"] is not None for r in built.rows)
    assert_round_trips(tmp_path, built)


@pytest.mark.parametrize("seed", range(30))
def test_counter_examples_agree_with_the_whole_pattern(tmp_path, seed):
    """Counter-examples are tried branch by branch; the pattern as a whole must agree: a build that
    succeeds matches none of them, and one that fails names a counter-example its pattern matches."""
    rng = random.Random(1000 + seed)
    marked = generated_format(rng)
    plain = [vesk.infer([], marked=[m]).rows[0]["text"] for m in marked]
    # Near misses: lines of the format with one token changed or dropped.
    against = []
    for text in rng.sample(plain, min(4, len(plain))):
        words = text.split(" ")
        k = rng.randrange(len(words))
        if rng.random() < 0.5 and len(words) > 1:
            del words[k]
        else:
            words[k] = rng.choice(["9", "zz", "10.9.9.9", "KB0000001", "1.2.3"])
        if " ".join(words) not in plain:
            against.append(" ".join(words))
    try:
        built = vesk.infer([], marked=marked, against=against)
    except ValueError as e:
        message = str(e)
        assert "still matches counter-example" in message, message
        pattern = message[len("the built pattern `"):message.index("` still matches")]
        n = int(message.split("counter-example ")[1].split(";")[0])
        assert vesk.Pattern(pattern).scan(against[n - 1]), message
        return
    loaded = vesk.Pattern("\\{extract}", lib=write_lib(tmp_path, built))
    for text in against:
        assert not loaded.scan(text), (built.pattern, text)


def test_lib_shapes_lex_the_examples(tmp_path):
    lib = tmp_path / "kb.vesk"
    lib.write_text("shape kb = `KB[0-9]{7}`\n", encoding="utf-8")
    built = vesk.infer(["fix KB1234567 now", "fix KB7654321 now"], fields={"kb": "KB1234567"}, lib=str(lib))
    # The values are one token of the declared shape, named by it rather than minted again.
    assert built.pattern == '^ "fix" (\\{kb}):kb "now" ~<($ .)'
    assert built.declarations == []
    own = write_lib(tmp_path, built)
    loaded = vesk.Pattern("\\{extract}", lib=[str(lib), own])
    assert loaded.records("fix KB7654321 now") == [{"lines": [0], "values": {"kb": "KB7654321"}}]


def test_records_of_marked_lines_and_examples_are_cut_apart():
    built = vesk.infer(["step save", "job 8 begins", "step copy"], marked=["job {id*:7} begins", "step {what:load}"])
    # "step save" follows the marked lines but is read as the first line of the examples: no
    # record is open there, so it belongs to none.
    assert built.records == [{"lines": [0, 1], "values": {"id": "7", "what": "load"}},
                             {"lines": [3, 4], "values": {"id": "8", "what": "copy"}}]
    assert built.rows[2]["values"] == {"id": None, "what": "save"}
