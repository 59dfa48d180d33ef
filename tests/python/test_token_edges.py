"""Where typed tokens begin and end in running text: addresses with an embedded dotted quad or
at the end of a sentence, readings that would start on the tail of a longer run, library codes
glued to a longer run, ISO date-times with their zones, versions before a full stop, long digit
runs that are not cards, and the exact instant of a timestamp's value."""
import datetime
import random

import pytest

import vesk

UTC = datetime.timezone.utc


@pytest.fixture(autouse=True)
def fixed_clock():
    vesk.set_now(None)
    vesk.set_tz_offset(0)
    yield
    vesk.set_now(None)
    vesk.set_tz_offset(0)


# (pattern, text, the texts of the matches). Each group holds the cases that must now match and
# the near misses around them.
CASES = [
    # An IPv6 address whose last 32 bits are a dotted quad is one token.
    ("\\I", "src ::ffff:1.2.3.4 ok", ["::ffff:1.2.3.4"]),
    ("\\I", "a:b:c:d:e:f:1.2.3.4", ["a:b:c:d:e:f:1.2.3.4"]),
    ("\\I", "[::1.2.3.4]:80", ["::1.2.3.4"]),
    ("\\I{=::ffff:1.2.3.4}", "::ffff:1.2.3.5 ::ffff:1.2.3.4", ["::ffff:1.2.3.4"]),
    ("\\I{=::ffff:102:304}", "::ffff:1.2.3.4", ["::ffff:1.2.3.4"]),
    ("\\I{in: ::ffff:0.0.0.0/96}", "::ffff:10.1.2.3 10.1.2.3", ["::ffff:10.1.2.3"]),
    ("\\I", "::ffff:1.2.3", []),
    ("\\I", "::ffff:1.2.3.256", []),
    ("\\I", "1:2:3:4:5:6:7:1.2.3.4", []),
    ("\\I", "::ffff:1 ok", ["::ffff:1"]),
    # A full stop after an address or a block ends the sentence; one that goes on does not.
    ("\\I", "from 10.0.0.1. Then", ["10.0.0.1"]),
    ("\\C", "route 10.0.0.0/8. Then", ["10.0.0.0/8"]),
    ("\\I", "1.2.3.4.5", []),
    ("\\I", "1.2.3.4.x", []),
    ("\\C", "10.0.0.0/8.1", []),
    # A slash glued to an address with or without a port, as Java writes a peer, is a mark before
    # the address; with a further slash the whole is a path.
    ("\\I", "src: /10.251.105.189:55126", ["10.251.105.189"]),
    ('"/" \\I ":" \\N', "src: /10.251.105.189:55126 ok", ["/10.251.105.189:55126"]),
    ("\\I{in:10.0.0.0/8}", "peer /10.0.0.7, (/10.1.2.3:80)", ["10.0.0.7", "10.1.2.3"]),
    ("\\I", "get /10.0.0.1/index.html", []),
    ("\\I", "get /10.0.0.1:80/x", []),
    ("\\I", "get /10.0.0.1.5", []),
    # No reading starts on the tail of a longer run it would have read.
    ("\\I", "1::2::3", []),
    ("\\I", "a:2:3:4:5:6:7:8:9", []),
    ("\\I", "12345::1", []),
    ("\\I", "1.2.3.4.5.6.7.8", []),
    ("\\{mac}", "03:0e:ed:91:c3:9d:03", []),
    ("\\{mac}", "03-0e-ed-91-c3-9d-03", []),
    ("\\{mac}", "to 03:0e:ed:91:c3:9d now", ["03:0e:ed:91:c3:9d"]),
    ("\\{mac}", "mac:aa:bb:cc:dd:ee:ff", ["aa:bb:cc:dd:ee:ff"]),
    ("\\I", "src:fe80::1 ip=::1", ["fe80::1", "::1"]),
    # A library code does not start inside a longer run of letters and digits.
    ("\\{iban}", "pay 7DE89370400440532013000 now", []),
    ("\\{iban}", "pay DE89370400440532013000 now", ["DE89370400440532013000"]),
    ("\\{isin}", "x 1US0378331005 y", []),
    ("\\{isin}", "x US0378331005 y", ["US0378331005"]),
    ("\\{vin}", "car 71M8GDM9AXKP042788 sold", []),
    ("\\{vin}", "car 1M8GDM9AXKP042788 sold", ["1M8GDM9AXKP042788"]),
    ("\\{btcaddr}", "to 5bc1qar0srrr7xfkvy5l643lydnw9re59gtzzwf5mdq", []),
    ("\\{btcaddr}", "to bc1qar0srrr7xfkvy5l643lydnw9re59gtzzwf5mdq", ["bc1qar0srrr7xfkvy5l643lydnw9re59gtzzwf5mdq"]),
    ("\\{iban}", "pay:DE89370400440532013000", ["DE89370400440532013000"]),
    # An ISO date-time takes its zone; the slash, syslog and bare-time forms keep theirs outside.
    ("\\T", "at 2021-03-04 05:06:07 +0100 ok", ["2021-03-04 05:06:07 +0100"]),
    ("\\T", "2021-03-04T05:06+05:30", ["2021-03-04T05:06+05:30"]),
    ("\\T", "2021-03-04 05:06 +0100", ["2021-03-04 05:06"]),
    ("\\T", "2021-03-04 05:06:07 +01 ok", ["2021-03-04 05:06:07"]),
    ("\\T", "12:34+05:30", ["12:34", "05:30"]),
    ("\\T", "2021/03/04 05:06:07 +0100", ["2021/03/04 05:06:07"]),
    # A syslog stamp keeps a year written after its time.
    ("\\T", "[Sun Dec 04 04:47:44 2005] [notice] x", ["Dec 04 04:47:44 2005"]),
    ("\\T", "Dec  4 04:47:44 2005\n", ["Dec  4 04:47:44 2005"]),
    ("\\T{<2010-01-01}", "[Sun Dec 04 04:47:44 2005] [error] y", ["Dec 04 04:47:44 2005"]),
    ("\\T{<2010-01-01}", "Dec 04 04:47:44 x 2005", []),
    ("\\T", "Oct  5 12:34:56 host 2005", ["Oct  5 12:34:56"]),
    ("\\T", "Oct  5 12:34:56 2005.5", ["Oct  5 12:34:56"]),
    ("\\T", "Oct  5 12:34:56 3005 x", ["Oct  5 12:34:56"]),
    ("\\T", "Oct  5 12:34:56 2005 ms", ["Oct  5 12:34:56"]),
    # A version's identifiers do not take the full stop after them.
    ("\\V", "shipped 1.2.3-rc.1. Next", ["1.2.3-rc.1"]),
    ("\\V{=1.2.3-rc.1}", "shipped 1.2.3-rc.1. Next", ["1.2.3-rc.1"]),
    ("\\V", "v2.0.0+build.7. Done", ["v2.0.0+build.7"]),
    ("\\V", "1.2.3-rc..1", ["1.2.3-rc"]),
    ("\\V", "1.2.3-rc.1.x ok", ["1.2.3-rc.1.x"]),
    # A contiguous digit run is a card only with an issuer's prefix and length.
    ("\\N", "ts 1698847395985 end", ["1698847395985"]),
    ("\\{card}", "ts 1698847395985 end", []),
    ("\\{card}", "card 4111111111111111 ok", ["4111111111111111"]),
    ("\\{card}", "amex 378282246310005", ["378282246310005"]),
    ("\\{card}", "pay 6759649826438453 now", ["6759649826438453"]),  # maestro
    ("\\{card}", "amex 3782822463100005", []),
    ("\\{card}", "4111 1111 1111 1111", ["4111 1111 1111 1111"]),
    # An ISBN-10 may end in x in either case.
    ("\\{isbn}", "isbn 601410500x ok", ["601410500x"]),
    ("\\{isbn}", "isbn 601410500X ok", ["601410500X"]),
    ("\\{isbn}", "isbn 601410501x ok", []),
    # A full stop after an e-mail address ends the sentence, not the domain.
    ("\\E", "write to alice@example.org. Then", ["alice@example.org"]),
    ("\\E", "mail bob.smith+tag@mail.example.co.uk.", ["bob.smith+tag@mail.example.co.uk"]),
    ("\\E{domain=example.org}", "to a@example.org.", ["a@example.org"]),
    ("\\E", "a@b.org.x", []),
    # A path holds an e-mail or IPv6 address in a segment whole; a slash glued to an IPv6 address
    # alone marks it, as one glued to a dotted quad does.
    ("\\L", "see /var/log/alice@example.org/a.log", ["/var/log/alice@example.org/a.log"]),
    ("\\L", "C:\\logs\\alice@example.org\\a.log", ["C:\\logs\\alice@example.org\\a.log"]),
    ("\\L", "/var/mail/bob.smith+tag@example.org/x", ["/var/mail/bob.smith+tag@example.org/x"]),
    ("\\L", "/var/log/2001:db8::1/a.log", ["/var/log/2001:db8::1/a.log"]),
    ("\\I", "/var/log/2001:db8::1/a.log", []),
    ("\\I", "peer /2001:db8::1 up", ["2001:db8::1"]),
    ("\\L", "/var/log/app.log:12", ["/var/log/app.log"]),
    # Eight groups without "::" are an address once a group has three or four characters.
    ("\\I", "dns 2001:4860:4860:0:0:0:0:8888", ["2001:4860:4860:0:0:0:0:8888"]),
    ("\\I", "1:2:3:4:5:6:7:888", ["1:2:3:4:5:6:7:888"]),
    ("\\I", "1:2:3:4:5:6:7:8", []),
]


@pytest.mark.parametrize("pattern, text, want", CASES)
def test_token_edges(pattern, text, want):
    assert [m.text for m in vesk.Pattern(pattern).scan(text)] == want


@pytest.mark.parametrize(
    "pattern, text, want",
    [
        ("(\\I:a)", "::ffff:1.2.3.4", 0xFFFF_0102_0304),
        ("(\\I:a)", "a:b:c:d:e:f:1.2.3.4", 0x000A_000B_000C_000D_000E_000F_0102_0304),
        ("(\\I:a)", "2001:4860:4860:0:0:0:0:8888", 0x2001_4860_4860_0000_0000_0000_0000_8888),
        ("(\\T:a)", "at 2021-03-04 05:06:07 +0100 ok", datetime.datetime(2021, 3, 4, 4, 6, 7, tzinfo=UTC)),
        ("(\\T:a)", "2021-03-04T05:06+05:30", datetime.datetime(2021, 3, 3, 23, 36, tzinfo=UTC)),
        ("(\\V:a)", "shipped 1.2.3-rc.1. Next", ((1, 2, 3), ("rc", "1"))),
        ("(\\T:a)", "[Sun Dec 04 04:47:44 2005]", datetime.datetime(2005, 12, 4, 4, 47, 44, tzinfo=UTC)),
    ],
)
def test_mended_tokens_read_their_values(pattern, text, want):
    assert vesk.Pattern(pattern).find(text).value("a") == want


def test_a_timestamp_value_keeps_its_second():
    # Seven fraction digits used to round up through a float into the next second.
    cases = [
        ("2021-03-04T05:06:07.9999999Z", datetime.datetime(2021, 3, 4, 5, 6, 7, 999999, tzinfo=UTC)),
        ("2021-03-04T05:06:07.123456789Z", datetime.datetime(2021, 3, 4, 5, 6, 7, 123456, tzinfo=UTC)),
        ("2021-03-04T05:06:07.0000009Z", datetime.datetime(2021, 3, 4, 5, 6, 7, tzinfo=UTC)),
        ("1969-12-31T23:59:59.9999999Z", datetime.datetime(1969, 12, 31, 23, 59, 59, 999999, tzinfo=UTC)),
        ("2262-04-11T23:47:16.854775807Z", datetime.datetime(2262, 4, 11, 23, 47, 16, 854775, tzinfo=UTC)),
    ]
    for text, want in cases:
        got = vesk.Pattern("(\\T:t)").find(text).value("t")
        assert got == want, text
        # The value and a predicate on the same instant agree.
        later = (want + datetime.timedelta(microseconds=1)).strftime("%Y-%m-%dT%H:%M:%S.%fZ")
        assert vesk.Pattern("\\T{<" + later + "}").find(text) is not None, text


# Lines where an e-mail or IPv6 address stands in a path, a quoted path, a file URL or at a
# sentence end.
EDGE_LINES = [
    "see /var/log/alice@example.org/a.log ok", 'open "/home/alice@example.org" x', r"C:\logs\alice@example.org\a.log",
    "/var/log/2001:db8::1/a.log", "peer /2001:db8::1 up", "mail bob.smith+tag@mail.example.co.uk.",
    "/var/mail/bob.smith+tag@example.org/x", "file:///logs/::ffff:10.1.2.3.txt", "/srv/a-::ffff:10.1.2.3.txt y",
    "write to alice@example.org. Then", "/var/log/app.log:12 /repo@v1.2",
]


def test_edge_lines_scan_alike_whole_line_by_line_and_streamed():
    # The whole text is large enough to be lexed in parallel pieces and to take the route rungs;
    # each line alone is lexed serially; a stream sees it in small random chunks. All three must
    # find the same tokens.
    rng = random.Random(11)
    lines = [" ".join(rng.choice(EDGE_LINES) for _ in range(rng.randint(1, 4))) for _ in range(4000)]
    text = "\n".join(lines) + "\n"
    data = text.encode()
    assert len(data) > 65536
    for source in [".", r"\E", r"\I", r"\L", r"\L \P"]:
        p = vesk.Pattern(source)
        whole = [m.span() for m in p.scan(text)]
        by_line, at = [], 0
        for line in lines:
            by_line += [(m.start + at, m.end + at) for m in p.scan(line)]
            at += len(line) + 1
        assert whole == by_line, source
        s = vesk.StreamScanner(p)
        streamed, i = [], 0
        while i < len(data):
            n = rng.randint(1, 80)
            streamed += s.push(data[i:i + n])
            i += n
        assert streamed + s.finish() == [m.span() for m in p.scan(data)], source
