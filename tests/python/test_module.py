import vesk


def test_import_exposes_version():
    assert vesk.__version__ == "0.2.0"
    assert vesk.version() == "0.2.0"
    assert vesk.__doc__ in (None, "")


def test_namespace_lists_classes_then_functions_in_registration_order():
    names = [n for n in vars(vesk) if not n.startswith("__")]
    assert names == [
        "Pattern", "Match", "Matches", "PatternSet", "StreamScanner", "Built",
        "parse", "escape", "set_now", "set_tz_offset", "templates", "head", "tail", "lines", "files",
        "texture", "read", "infer", "records", "version", "device_available",
    ]


def test_version_refuses_arguments():
    import pytest

    with pytest.raises(TypeError):
        vesk.version(1)


def test_module_functions_without_an_engine():
    import inspect

    import pytest

    assert vesk.device_available() is False
    assert vesk.device_available.__doc__ == "Whether a CUDA device is present for the scans that can use one."
    assert vesk.version.__doc__ == "The engine's version."
    assert str(inspect.signature(vesk.version)) == "()"
    assert str(inspect.signature(vesk.device_available)) == "()"
    with pytest.raises(TypeError) as e:
        vesk.device_available(flag=True)
    assert str(e.value) == "device_available() got an unexpected keyword argument 'flag'"
    # The module adds no exception class of its own.
    assert not [n for n in dir(vesk) if isinstance(getattr(vesk, n), type) and issubclass(getattr(vesk, n), BaseException)]


def test_set_now_and_set_tz_offset():
    import inspect

    import pytest

    assert vesk.set_now(1_700_000_000) is None
    assert vesk.set_now(secs=-5) is None
    assert vesk.set_now(-(2**63)) is None  # the unset value itself
    assert vesk.set_now(None) is None
    assert vesk.set_tz_offset(-(2**31)) is None
    assert vesk.set_tz_offset(2**31 - 1) is None
    assert vesk.set_tz_offset(secs=0) is None
    for call, error, message in [
        (lambda: vesk.set_tz_offset(2**31), OverflowError, "number too large to fit in target type"),
        (lambda: vesk.set_tz_offset(-(2**31) - 1), OverflowError, "number too small to fit in target type"),
        (lambda: vesk.set_tz_offset(2**70), OverflowError, None),  # the interpreter's own text
        (lambda: vesk.set_tz_offset(None), TypeError, "set_tz_offset() argument 'secs' must be int, not NoneType"),
        (lambda: vesk.set_tz_offset(), TypeError, "set_tz_offset() missing required argument 'secs'"),
        (lambda: vesk.set_now(1.0), TypeError, "set_now() argument 'secs' must be int, not float"),
        (lambda: vesk.set_now("1"), TypeError, "set_now() argument 'secs' must be int, not str"),
        (lambda: vesk.set_now(2**63), OverflowError, None),
        (lambda: vesk.set_now(1, 2), TypeError, "set_now() takes 1 positional argument but 2 were given"),
    ]:
        with pytest.raises(error) as e:
            call()
        assert type(e.value) is error
        if message is not None:
            assert str(e.value) == message
    assert " ".join(vesk.set_now.__doc__.split("\n")) == (
        "The instant `now` reads in clock clauses such as `\\T{age<24h}`, as seconds since the epoch; "
        "None reads the wall clock at each scan."
    )
    assert " ".join(vesk.set_tz_offset.__doc__.split("\n")) == (
        "The zone a timestamp written with no zone is read in, as seconds east of UTC."
    )
    assert str(inspect.signature(vesk.set_now)) == "(secs)"
    assert str(inspect.signature(vesk.set_tz_offset)) == "(secs)"


def _literals(escaped):
    """The texts of the double-quoted literals of an escape() result, in order."""
    out, i = [], 0
    while i < len(escaped):
        assert escaped[i] == '"', escaped
        i += 1
        text = []
        while escaped[i] != '"':
            if escaped[i] == "\\":
                i += 1
                assert escaped[i] in '"\\'
            text.append(escaped[i])
            i += 1
        out.append("".join(text))
        i += 1
        if i < len(escaped):
            assert escaped[i] == " " and escaped[i + 1] == '"'
            i += 1
    return out


def test_escape():
    import pytest

    assert vesk.escape("two  words\there") == '"two" "words" "here"'
    assert vesk.escape(text="one\ttwo") == '"one" "two"'
    assert vesk.escape('"') == '"\\""'
    assert vesk.escape("\\") == '"\\\\"'
    assert vesk.escape("") == ""
    assert vesk.escape(" \t\n  ") == ""
    # Whatever the lexer makes of a text, the literals hold every byte but the whitespace, in
    # order, with each double quote and backslash behind a backslash.
    for text in ['say "hi" to C:\\dir\\', 'naïve café 10.0.0.1:80', 'GET /a?b=1 HTTP/1.1 200 "x\\"y"']:
        escaped = vesk.escape(text)
        assert "".join(_literals(escaped)) == "".join(text.split())
        assert escaped.count("\\") == 2 * text.count("\\") + text.count('"')
    for bad in [b"bytes", None, 3]:
        with pytest.raises(TypeError) as e:
            vesk.escape(bad)
        assert str(e.value).startswith("escape() argument 'text' must be str, not ")
    assert vesk.escape.__doc__ == "`text` as a pattern that matches it literally."
