"""Pattern.redact: masks, keep fields, windows, the input's type, and the errors of keep= and mask=."""
import inspect
import os
import random
import re

import pytest

import vesk

import log_samples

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


def test_values_inside_longer_tokens_are_masked():
    cases = [
        (r"\I", 'msg="from 10.0.0.1" and http://10.1.1.1/ x /10.251.105.189:55126 y 10.2.2.2', "pseudonym",
         'msg="from IP_1" and http://IP_2/ x /IP_3:55126 y IP_4'),
        (r"\{uuid}", '"GET /servers/123e4567-e89b-12d3-a456-426614174000 HTTP/1.1" 200', "pseudonym",
         '"GET /servers/UUID_1 HTTP/1.1" 200'),
        (r"\I", "connection from 62.99.164.82 (62.99.164.82.sh.interxion.inode.at)", "pseudonym",
         "connection from IP_1 (IP_1.sh.interxion.inode.at)"),
        (r"\E", "[Account xpc_ben@163.com@https://caldav.163.com/] user=a@b.org,", "*",
         "[Account " + "*" * 15 + "@https://caldav.163.com/] user=*******,"),
        (r"\I", "hdfs://10.10.34.11:9000/pjhe/logs", "[IP]", "hdfs://[IP]:9000/pjhe/logs"),
    ]
    for pattern, text, mask, expected in cases:
        assert vesk.Pattern(pattern).redact(text, mask=mask) == expected, (pattern, text)
    # Bytes in, bytes out; windows redact inside tokens too.
    assert vesk.Pattern(r"\I").redact(b'a "10.0.0.1"\nb "10.0.0.2"\n', tail=1) == b'b "********"\n'


# An e-mail or IPv6 address inside a path, a quoted path or a file URL, or at the end of a
# sentence: (pattern, text, mask, redacted text).
ADDRESSES_IN_PATHS = [
    (r"\E", "/var/log/alice@example.org/a.log", "*", "/var/log/*****************/a.log"),
    (r"\E", 'open "/home/alice@example.org"', "*", 'open "/home/*****************"'),
    (r"\E", r"C:\logs\alice@example.org\a.log", "*", r"C:\logs\*****************\a.log"),
    (r"\E", "/var/mail/bob.smith+tag@example.org/x", "[E]", "/var/mail/[E]/x"),
    (r"\E", "/var/log/alice@example.org-2024/a.log", "[E]", "/var/log/[E]-2024/a.log"),
    (r"\I", "/var/log/2001:db8::1/a.log", "*", "/var/log/***********/a.log"),
    (r"\I", "/2001:db8::1", "*", "/***********"),
    (r"\I", "file:///logs/::ffff:10.1.2.3.txt", "*", "file:///logs/***************.txt"),
    (r"\I", "/srv/a-::ffff:10.1.2.3.txt", "[I]", "/srv/a-[I].txt"),
    (r"\I", "/srv/a_::ffff:10.1.2.3.log.1", "[I]", "/srv/a_[I].log.1"),
    (r"\E", "write to alice@example.org. Then", "*", "write to *****************. Then"),
    (r"\E", "mail bob.smith+tag@mail.example.co.uk.", "*", "mail " + "*" * 32 + "."),
    (r"\E", "bob.smith+tag@mail.example.co.uk wrote to /srv/bob.smith+tag@mail.example.co.uk/ and "
             "bob.smith+tag@mail.example.co.uk.", "pseudonym", "EMAIL_1 wrote to /srv/EMAIL_1/ and EMAIL_1."),
    (r"\E | \I", "/a/alice@example.org/2001:db8::1/b http://h/alice@example.org", "pseudonym",
     "/a/EMAIL_1/IP_1/b http://h/EMAIL_1"),
]


@pytest.mark.parametrize("pattern, text, mask, want", ADDRESSES_IN_PATHS)
def test_addresses_in_paths_and_at_sentence_ends_are_masked_whole(pattern, text, mask, want):
    assert vesk.Pattern(pattern).redact(text, mask=mask) == want


# A path glued to its key (key=value, key:value), and an IPv6 address glued to a name by "_" as a
# dotted quad may be: (pattern, text, mask, redacted text).
GLUED_VALUES = [
    (r"\L", "cwd=/home/alice/src ok", "*", "cwd=*************** ok"),
    (r"\L", "KSPathExistenceChecker path=/Users/xpc/Library/Google x", "pseudonym",
     "KSPathExistenceChecker path=PATH_1 x"),
    (r"\L", "Error Path:/home/curi/.zookeeper Error:KeeperErrorCode", "[P]", "Error Path:[P] Error:KeeperErrorCode"),
    (r"\L", "java.class.path=/etc/zk/conf:/usr/share/java/jline.jar ok", "pseudonym",
     "java.class.path=PATH_1:PATH_2 ok"),
    (r"\L", "Extract jar:file:/D:/hadoop/share/x.jar!/webapps to", "pseudonym", "Extract jar:file:PATH_1!/webapps to"),
    (r"\L", "fe80::/10 x=/a https://h/p?next=/home/a", "*", "fe80::/10 x=/a https://h/p?next=/home/a"),
    (r"\I", "x 2001:db8::17_x y 10.0.0.1_x", "*", "x ************_x y ********_x"),
    (r"\I", "/x/2001:db8:1fc::17_old/", "*", "/x/****************_old/"),
    (r"\I", "x 2001:db8::17_x y", "pseudonym", "x IP_1_x y"),
    (r"\I", "x 2001:db8::17_x /x/2001:db8:1fc::17_old/", "shape", "x 0000:aa0::00_x /x/0000:aa0:0aa::00_old/"),
]


@pytest.mark.parametrize("pattern, text, mask, want", GLUED_VALUES)
def test_paths_after_a_key_and_addresses_before_an_underscore_are_masked(pattern, text, mask, want):
    p = vesk.Pattern(pattern)
    once = p.redact(text, mask=mask)
    assert once == want
    assert p.redact(once, mask=mask) == once


# A path a key glues on with "=" or ":" (not a URL's "://"): what a reader could still pick out.
PATH_AFTER_KEY = re.compile(r"(?:=|(?<=\w):)/[\w.-]+/[\w./-]*")


def test_no_path_after_a_key_survives_in_public_logs():
    # The Mac, Thunderbird and Zookeeper samples keep user names in paths after a key
    # (path=/Users/xpc/..., [file=/etc/xinetd.d/...], Path:/home/curi/...).
    found = find_loghub()
    if not found:
        pytest.skip("no public log samples beside the checkout")
    seen = 0
    p = vesk.Pattern(r"\L")
    for name in ("Mac", "Thunderbird", "Zookeeper"):
        with open(os.path.join(found, name, f"{name}_2k.log"), encoding="utf-8", errors="replace") as f:
            text = f.read()
        seen += len(PATH_AFTER_KEY.findall(text))
        for mask in ("*", "pseudonym"):
            out = p.redact(text, mask=mask)
            assert PATH_AFTER_KEY.findall(out) == [], (name, mask, PATH_AFTER_KEY.findall(out)[:5])
    assert seen > 0


def test_shape_covers_every_letter_and_digit():
    assert vesk.Pattern(r"\W \W").redact("user Иван", mask="shape") == "aaaa aaaa"
    assert vesk.Pattern(r".+").redact("Zoë paid ١٢٣ at 東京", mask="shape") == "aaa aaaa 000 aa aa"


# A combining mark after a word is a token of its own, so a match ends before the accent of its
# last letter: masked, the letter takes its marks with it; unmasked (kept, or punctuation under
# the shape mask) it keeps them, and a mark with no letter before it stays as it is.
MARKS = [
    (r"\W", "cafe\u0301 ok", "shape", "aaaa aa"),
    (r"\W", "cafe\u0301\u0323 ok", "shape", "aaaa aa"),              # several marks
    (r"\W", "cafe\u0301", "shape", "aaaa"),                           # at the text's end
    (r"\N", "12\u0301 x", "shape", "00 x"),                           # after a digit
    (r"\W", "\u0301abc", "shape", "\u0301aaa"),                        # at the text's start
    (r"\W", "e\u0301", "shape", "a"),
    (r".", "cafe\u0301 ok", "shape", "aaaa aa"),                       # the mark a match of its own too
    (r"\N \P", "12.\u0301 x", "shape", "00.\u0301 x"),                 # punctuation keeps its mark
    (r"\W", "cafe\u0301", "*", "*****"),                               # one per character, as inside a match
    (r"\W", "cafe\u0301 ok", "[X]", "[X] [X]"),
    (r"\W", "cafe\u0301 cafe\u0301 tea", "pseudonym", "WORD_1 WORD_1 WORD_2"),
    (r"\W", 'say "cafe\u0301" now', "shape", 'aaa "aaaa" aaa'),         # inside a quoted string
]


@pytest.mark.parametrize("pattern, text, mask, want", MARKS)
def test_a_combining_mark_goes_with_its_letter(pattern, text, mask, want):
    p = vesk.Pattern(pattern)
    assert p.redact(text, mask=mask) == want
    assert p.redact(text.encode(), mask=mask) == want.encode()


def test_a_kept_letter_keeps_its_mark():
    p = vesk.Pattern(r"\W:a \W:b")
    assert p.redact("tea cafe\u0301 ok", keep="b", mask="shape") == "aaa cafe\u0301 ok"
    assert p.redact("tea cafe\u0301 ok", keep="b:last2", mask="*") == "******fe\u0301 ok"
    assert p.redact("tea cafe\u0301 ok", keep="a", mask="shape") == "tea aaaa ok"


def test_no_mark_outlives_its_masked_letter():
    # Every token masked: under the shape mask no mark may follow a letter or digit the mask
    # wrote, and the character mask leaves no mark at all.
    rng = random.Random(7)
    marks = ["\u0301", "\u0308", "\u0323", "\u0301\u0308"]
    words = ["cafe", "naive", "12", "x", "Zoe", "東", ".", "-", "a1"]
    for _ in range(300):
        text = "".join(rng.choice(words) + (rng.choice(marks) if rng.random() < 0.5 else "") + rng.choice([" ", "\n", ""])
                       for _ in range(rng.randint(1, 8)))
        shaped = vesk.Pattern(r".").redact(text, mask="shape")
        assert not re.search(r"[a0][\u0300-\u036f]", shaped), (text, shaped)
        starred = vesk.Pattern(r".").redact(text, mask="*")
        assert not re.search(r"[\u0300-\u036f]", starred), (text, starred)


def find_loghub():
    found = log_samples.loghub()
    return str(found) if found else None


# Regular expressions, the independent road: what a reader of the redacted log could still pick out.
OCTET = r"(?:25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)"
SURVIVORS = {
    r"\I": [re.compile(rf"(?<![\w.]){OCTET}(?:\.{OCTET}){{3}}(?![\w]|\.\d)"),
            re.compile(r"(?<![\w:.])(?:[0-9a-fA-F]{1,4}:){7}[0-9a-fA-F]{1,4}(?![\w:])|"
                       r"(?<![\w:.])(?:[0-9a-fA-F]{1,4}:){1,6}:(?:[0-9a-fA-F]{1,4}(?::[0-9a-fA-F]{1,4})*)?(?![\w:])")],
    r"\{uuid}": [re.compile(r"(?<![0-9a-fA-F-])[0-9a-fA-F]{8}(?:-[0-9a-fA-F]{4}){3}-[0-9a-fA-F]{12}(?![0-9a-fA-F-])")],
    r"\E": [re.compile(r"(?<![\w.+-])[\w.+-]+@[A-Za-z0-9-]+(?:\.[A-Za-z0-9-]+)*\.[A-Za-z]{2,}(?!\w)")],
    r"\{card}": [re.compile(r"(?<!\d)(?:4\d{15}|5[1-5]\d{14}|3[47]\d{13})(?!\d)")],
}


def luhn(digits):
    total = 0
    for i, d in enumerate(int(c) for c in reversed(digits)):
        total += d if i % 2 == 0 else (d * 2 - 9 if d > 4 else d * 2)
    return total % 10 == 0


def survivors(kind, text):
    found = [m.group() for rx in SURVIVORS[kind] for m in rx.finditer(text)]
    return [f for f in found if kind != r"\{card}" or luhn(f)]


def log_texts():
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "data", "loghub_excerpt.log"),
              encoding="utf-8") as f:
        yield "excerpt", f.read()
    found = find_loghub()
    if found:
        for name in sorted(os.listdir(found)):
            for log in sorted(os.listdir(os.path.join(found, name))):
                with open(os.path.join(found, name, log), encoding="utf-8", errors="replace") as f:
                    yield log, f.read()


@pytest.mark.parametrize("kind", list(SURVIVORS))
def test_no_value_of_the_kind_survives_in_public_logs(kind):
    # Lines of the public log samples (tests/python/data holds an excerpt with every way a value
    # hides inside a longer token; the whole samples are read too where they sit beside the checkout).
    p = vesk.Pattern(kind)
    values = 0
    for name, text in log_texts():
        values += len(survivors(kind, text))
        for mask in ("[X]", "pseudonym", "*"):
            out = p.redact(text, mask=mask)
            assert survivors(kind, out) == [], (name, mask, survivors(kind, out)[:5])
        # A second pass finds nothing left to mask, inside tokens or out.
        assert p.redact(out) == out, name
    assert values > 0


@pytest.mark.parametrize("mask", ["*", "[X]", "pseudonym", "shape"])
def test_redacting_twice_changes_nothing(mask):
    # redact(redact(x)) == redact(x): a first pass that leaves part of a value, or masks a value's
    # tail so that its head reads as a value of its own, shows here as a second pass that masks
    # more. Over the public log samples and every text of the cases above.
    texts = [text for _, text in log_texts()] + [text for _, text, _, _ in ADDRESSES_IN_PATHS + GLUED_VALUES]
    for pattern in (r"\E | \I", r"\E", r"\I", r"\L"):
        p = vesk.Pattern(pattern)
        for text in texts:
            once = p.redact(text, mask=mask)
            assert p.redact(once, mask=mask) == once, (pattern, text[:80])
