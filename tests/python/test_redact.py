"""Pattern.redact: masks, keep fields, windows, the input's type, and the errors of keep= and mask=."""
import inspect

import pytest

import vesk

LOGIN = r'"user" \W:user "from" \I:ip'
LOG = ("user alice from 10.0.0.1 ok\n"
       "user bob from 10.0.0.2 ok\n"
       "user alice from 10.0.0.1 retry\n")


def test_masks_and_keep_fields():
    p = vesk.Pattern(LOGIN)
    line = "user alice from 10.0.0.1 ok"
    assert p.redact(line) == "*" * 24 + " ok"
    assert p.redact(line, keep="ip") == "*" * 16 + "10.0.0.1 ok"
    assert p.redact(line, keep="user, ip:octet1-2") == "*****alice******10.0**** ok"
    assert p.redact(line, keep="user", mask="[X]") == "[X]alice[X] ok"
    assert p.redact(line, mask="shape") == "aaaa aaaaa aaaa 00.0.0.0 ok"
    assert p.redact(line, mask="Shape") == "Shape ok"
    assert p.redact(line, mask="**") == "** ok"
    assert p.redact("user zoë from 10.0.0.1", keep="ip", mask="é") == "é" * 14 + "10.0.0.1"


def test_pseudonyms_name_equal_texts_alike_within_one_call():
    p = vesk.Pattern(r"\I:ip")
    assert p.redact(LOG, mask="pseudonym") == LOG.replace("10.0.0.1", "IP_1").replace("10.0.0.2", "IP_2")
    # A second call numbers afresh.
    assert p.redact("at 10.0.0.2", mask="pseudonym") == "at IP_1"
    both = vesk.Pattern(r"\E | \I")
    assert both.redact("a@b.org then 10.0.0.9 then a@b.org", mask="pseudonym") == "EMAIL_1 then IP_1 then EMAIL_1"


def test_pseudonyms_number_many_values_in_first_seen_order():
    # The plain road: number each distinct address by first sight with a dict.
    addresses = [f"10.{i % 7}.{i % 251}.{i % 13}" for i in range(3000)]
    text = " ".join(addresses)
    numbers = {}
    for a in addresses:
        numbers.setdefault(a, len(numbers) + 1)
    expected = " ".join(f"IP_{numbers[a]}" for a in addresses)
    assert vesk.Pattern(r"\I").redact(text, mask="pseudonym") == expected


def test_keep_fields_that_name_nothing_leave_the_match_masked():
    p = vesk.Pattern(r'\W:a (\N:n)? \W:b')
    assert p.redact("xx 12 yy", keep="n") == "***12***"
    assert p.redact("xx yy", keep="n") == "*****"  # n took no part
    for empty in ("", " , ", ",,"):
        assert p.redact("xx 12 yy", keep=empty) == "********"
    assert vesk.Pattern(r"\U:u").redact("http://h/x https://h:81/", keep="u:port", mask="#") == "#" * 10 + " " + "#" * 10 + "81#"


def test_windows_and_types():
    p = vesk.Pattern(LOGIN)
    assert p.redact(LOG, keep="user", head=1) == "*****alice" + "*" * 14 + " ok\n"
    assert p.redact(LOG, keep="user", lines="2..2", mask="-") == "-----bob" + "-" * 14 + " ok\n"
    assert p.redact("nothing to see\nhere\n", tail=1) == "here\n"
    out = p.redact(LOG.encode(), keep="user", tail=1)
    assert out == b"*****alice" + b"*" * 14 + b" retry\n"
    # Keep fields over bytes that are not UTF-8 keep nothing.
    w = vesk.Pattern(r"(\W . \W):w")
    assert w.redact(b"ab\xffcd ab-cd", keep="w") == b"*" * 5 + b" ab-cd"  # the first masked whole, the second kept


def test_errors():
    p = vesk.Pattern(r"\W:x")
    cases = [
        (lambda: p.redact(3), TypeError, "the input must be a str or bytes"),
        (lambda: p.redact("a", keep="x:upper"), ValueError,
         "keep= error at byte 0: `:upper` transforms the text rather than slicing it, so it names nothing to keep in place"),
        (lambda: p.redact("a", keep=" x:trim|lower"), ValueError,
         "keep= error at byte 1: `:lower` transforms the text rather than slicing it, so it names nothing to keep in place"),
        (lambda: p.redact("a", mask=""), ValueError, "mask= the mask is empty; give a character or a token"),
    ]
    for call, exc, message in cases:
        with pytest.raises(exc) as e:
            call()
        assert str(e.value) == message
    with pytest.raises(ValueError, match=r"^keep= error at byte 3: "):
        p.redact("a", keep="x, nope")
    with pytest.raises(TypeError):
        p.redact("a", keep=3)
    with pytest.raises(TypeError):
        p.redact("a", mask=None)


def test_signature():
    params = inspect.signature(vesk.Pattern.redact).parameters
    assert list(params) == ["self", "input", "keep", "mask", "head", "tail", "lines", "unit"]
    assert params["mask"].default == "*" and params["keep"].kind is inspect.Parameter.KEYWORD_ONLY
    assert '`"card:last4, ip:octet1-2"` left where they stand.' in " ".join(vesk.Pattern.redact.__doc__.split("\n"))
