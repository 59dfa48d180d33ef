"""Reading registers by name or reference (Match.group, m[name]) and counting matches by a
rendered key (Pattern.count_by)."""
import collections
import os

import pytest

import vesk

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def log_sample(system):
    for path in (os.path.join(ROOT, "..", "shared", "data", "loghub", system, f"{system}_2k.log"),
                 os.path.join(ROOT, "examples", "data", "sample.log")):
        if os.path.exists(path):
            with open(path, "rb") as f:
                return f.read().decode("utf-8", "replace")
    pytest.skip("no log sample")


# x is bound twice under a repetition, y once; the match names them y, x but the tree x, y.
REPEATED = r"(\W:x)+ \N:y"


@pytest.mark.parametrize("kind", [str, bytes])
@pytest.mark.parametrize("name, expected", [
    ("x", "bb"),                 # a list reads as its last binding
    ("x[0]", "aa"),
    ("x[+1]", "bb"),
    ("x[*]", "aa,bb"),
    ("x:upper", "BB"),
    ("x[*]:first1", "a,b"),
    ("y", "5"),
    ("y[*]", "5"),               # a single text counts as one element
    ("0", "aa bb 5"),
    ("0:first3", "aa "),
    ("1", "bb"),                 # numbers count in the order the pattern binds
    ("1[0]", "aa"),
    ("2", "5"),
])
def test_references_read_the_captures(kind, name, expected):
    text = "aa bb 5 zz"
    m = vesk.Pattern(REPEATED).find(text if kind is str else text.encode())
    want = expected if kind is str else expected.encode()
    assert m[name] == want and type(m[name]) is kind
    assert m.group(name) == want


@pytest.mark.parametrize("name, error, message", [
    ("x[2]", IndexError, None),
    ("y[0]", ValueError, '"y" is bound under no repetition, so it has no index'),
    ("nope", KeyError, 'no register named "nope"'),
    # The unknown register is named before the bad accessor is read.
    ("nope:bogus", KeyError, 'no register named "nope"'),
    ("n\"o[1]", KeyError, 'no register named "n\\"o"'),
    ("x:bogus", ValueError, "reference error at byte 0: unknown accessor ':bogus' (use upper/lower/trim; "
     "firstN/lastN; octetN[-M]; groupN[-M]; scheme/host/port/path/query; user/domain; major/minor/patch; "
     "year/month/day/hour/minute/second; dir/name/ext; value/unit)"),
    ("3", ValueError, "reference error at byte 0: template references ${3} but the pattern binds 2 capture(s)"),
    ("0[1]", ValueError, "reference error at byte 0: ${0} is the whole match and takes no index"),
    ("x[1][2]", ValueError, None),
    ("", ValueError, "reference error at byte 0: empty capture name in ${...}"),
])
def test_reference_errors(name, error, message):
    m = vesk.Pattern(REPEATED).find("aa bb 5")
    with pytest.raises(error) as raised:
        m[name]
    if message is not None:
        got = raised.value.args[0]
        assert got == message
    with pytest.raises(error):
        m.group(name)


def test_dict_keys_win_and_the_dict_is_read_as_it_stands():
    m = vesk.Pattern(r"(\W:x)* \N:y").find("7")
    assert m.captures == {"x": [], "y": "7"}
    assert m["x"] == "" and m["x[*]"] == ""      # an empty list is the empty text
    mb = vesk.Pattern(r"(\W:x)* \N:y").find(b"7")
    assert mb["x"] == b""
    # Python code may change the dict; a key that would also parse as a reference is read as a key.
    m.captures["1:upper"] = "literal"
    m.captures["y"] = ["a", "b"]
    assert m["1:upper"] == "literal"
    assert m["y"] == "b" and m["y[0]"] == "a" and m["2:upper"] == "B"
    m.captures["y"] = 12
    assert m["y"] == 12
    with pytest.raises(TypeError):
        m["y:upper"]
    with pytest.raises(TypeError):
        m[0]


def test_bytes_results_are_reencoded_after_accessors():
    m = vesk.Pattern(r"\W:w").find("straße".encode())
    assert m["w:upper"] == "STRASSE".encode()
    bad = vesk.Pattern(r"\W .* \W").find(b"ab \xff cd")
    # A reference reads text: invalid UTF-8 comes back as U+FFFD, with or without accessors.
    assert bad.text == b"ab \xff cd"
    assert bad["0"] == "ab \ufffd cd".encode()
    assert bad["0:first4"] == "ab \ufffd".encode()


def test_references_agree_with_captures_on_a_real_log():
    text = log_sample("OpenSSH")
    p = vesk.Pattern(r"\W:verb \W:what \I:ip")
    matches = p.scan(text)
    assert matches
    for m in matches:
        for i, name in enumerate(p.capture_names(), 1):
            assert m[name] == m.captures[name] == m[str(i)] == m[name + "[*]"]
        assert m["ip:octet1-2"] == ".".join(m.captures["ip"].split(".")[:2])


# ---- count_by -------------------------------------------------------------------------------


def test_count_by_orders():
    p = vesk.Pattern(r"\W")
    text = "b a ab a ab"
    assert p.count_by("${0}", text) == [("a", 2), ("ab", 2), ("b", 1)]
    assert p.count_by("${0}", text, order="count") == [("a", 2), ("ab", 2), ("b", 1)]
    assert p.count_by("${0}", "z z y x x x", "count") == [("x", 3), ("z", 2), ("y", 1)]
    # Keys compare by their bytes: upper case before lower, ASCII before the rest.
    assert [k for k, _ in p.count_by("${0}", "é b B")] == ["B", "b", "é"]


def test_count_by_keys():
    p = vesk.Pattern(r"\W:w")
    assert p.count_by("${0}", "1 2 3") == []
    assert p.count_by("k", "one two three") == [("k", 3)]
    assert p.count_by("${line}/${col}/${path}${rule}", "a b") == [("0/0/", 2)]
    assert p.count_by("${start}-${end}", "ab cd") == [("0-2", 1), ("3-5", 1)]
    # Offsets are bytes into the whole input, also inside a window and for a str.
    assert p.count_by("${start}", "é x\ny z", lines="2") == [("5", 1), ("7", 1)]
    assert p.count_by("${start}", "é x\ny z", head=1) == [("0", 1), ("3", 1)]
    # A register named line is a report field in a key.
    assert vesk.Pattern(r"\W:line").count_by("${line}|${1}", "q") == [("0|q", 1)]
    rows = vesk.Pattern(r"(\W:r)+").count_by("${r[*]:upper}", b"ab cd\n\xff ef")
    assert rows == [("AB,CD", 1), ("EF", 1)] and all(type(k) is str for k, _ in rows)


@pytest.mark.parametrize("args, kwargs, error, message", [
    (("${0}", "x", "Key"), {}, ValueError, "order takes 'key' or 'count', not \"Key\""),
    (("${nope}", "x"), {}, ValueError,
     "key error at byte 0: template references ${nope} but the pattern binds no such capture"),
    (("ab${0:first0}", "x"), {}, ValueError,
     "key error at byte 2: first0 names no characters; write firstN with N at least 1"),
    (("${@kind.x}", "x"), {}, ValueError, "key error at byte 0: ${@kind} states one value and takes no .x after it"),
    (("${0}", 3), {}, TypeError, "the input must be a str or bytes"),
    ((3, "x"), {}, TypeError, "count_by() argument 'key' must be str, not int"),
    (("${0}", "x"), {"head": 1, "tail": 1}, ValueError, "head=, tail= and lines= each name the part read; give one"),
    # The input and the window are checked before the order, the order before the key.
    (("${nope}", 3, "Key"), {}, TypeError, "the input must be a str or bytes"),
    (("${nope}", "x", "Key"), {"head": 1, "tail": 1}, ValueError,
     "head=, tail= and lines= each name the part read; give one"),
    (("${nope}", "x", "Key"), {}, ValueError, "order takes 'key' or 'count', not \"Key\""),
])
def test_count_by_errors(args, kwargs, error, message):
    with pytest.raises(error) as raised:
        vesk.Pattern(r"\W").count_by(*args, **kwargs)
    assert str(raised.value) == message


def test_count_by_agrees_with_counting_scanned_matches():
    text = log_sample("OpenSSH")
    p = vesk.Pattern(r"\W:what \W \I:ip")
    matches = p.scan(text)
    assert matches
    expected = collections.Counter(f"{m['what:lower']} {m['ip:octet1-3']}" for m in matches)
    rows = p.count_by("${what:lower} ${ip:octet1-3}", text, order="count")
    assert dict(rows) == expected
    assert [c for _, c in rows] == sorted(expected.values(), reverse=True)
    assert sum(c for _, c in rows) == len(matches)
    starts = p.count_by("${start}", text.encode())
    assert sorted(int(k) for k, _ in starts) == [m.byte_start for m in matches]
    assert [k for k, _ in starts] == sorted(str(m.byte_start) for m in matches)   # keys sort as text


ACCESSOR_CASES = [
    ("héllo", "last2", "lo"),
    ("héllo", "first2", "hé"),
    ("straße", "upper", "STRASSE"),
    ("ÉCOLE", "lower|first1", "é"),
    ("h:8x", "host", "h:8x"),
    ("/only/path?q", "host|upper", ""),
    ("/only/path?q", "path", "/only/path"),
    ("sc://h:8080/a/b?x=1#f", "port", "8080"),
    ("sc://h:8080/a/b?x=1#f", "query", "x=1#f"),
    ("a@b@c", "domain", "b@c"),
    (r"C:\dir/file.txt", "name", "dir/file.txt"),
    ("archive.tar.gz", "ext", "gz"),
    ("15/Mar/2024:10:20:30", "year", "2024"),
    ("15/03/2024", "month", "03"),
    ("2024-03-15T10:20", "second", "00"),
    ("2024-03-15", "hour", ""),
    ("10.0.0", "octet2-3", "0.0"),
    ("2001:db8::1", "group2", "db8"),
    ("ver1.2.3-rc1", "major", "ver1"),
    ("-3.5\u00a0km", "value", "-3.5"),
    ("5 kg", "unit", "kg"),
]


@pytest.mark.parametrize("text, chain, expected", ACCESSOR_CASES)
def test_accessors_read_alike_from_str_and_bytes(text, chain, expected):
    # The whole input is one match, so `0` reads exactly `text`.
    whole = vesk.Pattern(r".+")
    m, mb = whole.find(text), whole.find(text.encode())
    assert m.text == text
    assert m["0:" + chain] == expected
    assert mb["0:" + chain] == expected.encode()
    assert whole.count_by("${0:" + chain + "}", text) == [(expected, 1)]


def test_key_error_offsets_count_utf8_bytes():
    p = vesk.Pattern(r"\W:x")
    with pytest.raises(ValueError, match=r"^key error at byte 2: unterminated \$\{\.\.\.\}$"):
        p.count_by("é${x", "a")
    with pytest.raises(ValueError, match=r"^key error at byte 7: unknown escape \\q"):
        p.count_by("€${x}\\q", "a")


@pytest.fixture
def fixed_clock():
    vesk.set_now(1_797_292_800)    # 2026-12-15T00:00:00Z
    vesk.set_tz_offset(0)
    yield
    vesk.set_now(None)
    vesk.set_tz_offset(0)


def test_month_name_stamps_count_by_year_and_month(fixed_clock):
    # A syslog stamp spells its month and leaves out its year; the key reads both as the stamp's
    # value knows them, so June and July stay apart.
    text = log_sample("Linux")
    p = vesk.Pattern(r"^ \T:ts \W:host")
    matches = p.scan(text)
    assert matches
    expected = collections.Counter(
        f"{m.value('ts').year}-{m.value('ts').month:02} {m['host']}" for m in matches)
    rows = p.count_by("${ts:year}-${ts:month} ${host}", text)
    assert rows == sorted(expected.items())
    assert len({key[:7] for key, _ in rows}) > 1


@pytest.mark.parametrize("stamp, year, month", [
    ("Jun 14 15:16:01", "2026", "06"),
    ("Dec 31 23:59:59", "2025", "12"),          # more than a day ahead of now: the year before
    ("Dec 04 04:47:44 2005", "2005", "12"),     # ctime writes the year after the time
    ("08/Jul/2024:07:21:35 +0100", "2024", "07"),
])
def test_month_name_stamp_accessors_agree_with_value(fixed_clock, stamp, year, month):
    m = vesk.Pattern(r"\T:ts").find(f"at {stamp} ok")
    assert m["ts"] == stamp
    assert (m["ts:year"], m["ts:month"]) == (year, month)
    assert (m.value("ts").year, m.value("ts").month) == (int(year), int(month))
    assert vesk.Pattern(r"\T:ts").find(f"at {stamp} ok".encode())["ts:month"] == month.encode()


def test_date_keys_group_and_sort_by_date_whatever_the_stamp_form(fixed_clock):
    # The same day written ISO, syslog (a one-digit day after two blanks), day-first with slashes
    # and as an access-log stamp is one key, and the keys sort by date.
    p = vesk.Pattern(r"\T:ts")
    assert p.count_by("${ts:year}-${ts:month}-${ts:day}", "2026-07-03T10:00:00Z\nJul  3 11:00:00\n") == [
        ("2026-07-03", 2)]
    text = ("a 2026-07-03T10:00:00Z\nb Jul  3 11:00:00\nc 3/7/2026 12:00\nd [03/Jul/2026:13:00:00 +0100]\n"
            "e Jul 14 09:00:00\nf 2026-06-30 08:00\ng Dec  1 00:00:00\n")
    rows = p.count_by("${ts:year}-${ts:month}-${ts:day}", text)
    assert rows == [("2026-06-30", 1), ("2026-07-03", 4), ("2026-07-14", 1), ("2026-12-01", 1)]
    # Each key is the date of the stamp's value (the clock's zone is UTC and every stamp here
    # writes its own day in it).
    expected = collections.Counter(f"{v.year:04}-{v.month:02}-{v.day:02}" for v in (m.value("ts") for m in p.scan(text)))
    assert rows == sorted(expected.items())
    # Hours, minutes and seconds are two digits in every form; a time without seconds is at :00.
    times = p.count_by("${ts:hour}:${ts:minute}:${ts:second}", "Jul  3 09:05:00 x 2026-07-03T09:05Z y 09:05 z")
    assert times == [("09:05:00", 3)]
    m = p.find("at Jul  3 09:05:07 ok")
    assert [m["ts:" + k] for k in ("year", "month", "day", "hour", "minute", "second")] == [
        "2026", "07", "03", "09", "05", "07"]
    assert p.find(b"at Jul  3 09:05:07 ok")["ts:day"] == b"03"


def test_located_date_parts_read_the_text(fixed_clock):
    # keep= and format inference name a part of the token's text: the day as the stamp writes it.
    p = vesk.Pattern(r"\T:ts")
    assert p.redact("at Jul  3 11:00:00 ok", keep="ts:day") == "at *****3********* ok"
    assert p.redact("at 3/7/2026 11:00 ok", keep="ts:month") == "at **7*********** ok"
    b = vesk.infer([], marked=["Jul  {d:3} 11:00:00 host a", "Jul {d:14} 11:00:00 host b"])
    assert [r["values"]["d"] for r in b.rows] == ["3", "14"]
