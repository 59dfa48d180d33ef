"""Typed values as Python objects (what Match.value answers), through `_vesk_probe`."""
import datetime
import decimal

import pytest

import _vesk_probe as probe

UTC = datetime.timezone.utc


@pytest.fixture(autouse=True)
def wall_clock():
    probe.clock(None, 0)
    yield
    probe.clock(None, 0)


@pytest.mark.parametrize(
    "kind, text, unit, want",
    [
        ("Duration", "1500ms", "ns", 1_500_000_000),
        ("Duration", "1500ms", "ms", 1500),
        ("Duration", "1500ms", "s", decimal.Decimal("1.5")),
        ("Number", "12.50", "ns", decimal.Decimal("12.5")),
        ("Number", "12", "ns", 12),
        ("Number", "-9223372036854775808", "ns", -(2**63)),
        ("Number", "9223372036854775808", "ns", decimal.Decimal("9223372036854775808")),
        ("Percent", "50%", "ns", 50),
        ("Money", "-$1,234.50", "ns", decimal.Decimal("1234.5")),  # digits and points alone
        ("ByteSize", "1.5KiB", "ns", 1536),
        ("Ip", "10.0.0.1", "ns", 0x0A000001),
        ("Ip", "ffff::1", "ns", (0xFFFF << 112) | 1),
        ("Cidr", "10.0.0.0/8", "ns", (0x0A000000, 8)),
        ("Version", "v1.2.3-rc.1", "ns", ((1, 2, 3), ("rc", "1"))),
        ("Version", "2.0", "ns", ((2, 0), ())),
        ("Quantity", "5kg", "ms", ("mass", 5000)),  # the unit moves durations only
        ("Timestamp", "2024-01-02T03:04:05Z", "ns", datetime.datetime(2024, 1, 2, 3, 4, 5, tzinfo=UTC)),
        ("Word", "abc", "ns", None),  # no single typed kind
        ("Number", "abc", "ns", None),  # text that does not read
    ],
)
def test_values(kind, text, unit, want):
    got = probe.value(kind, text, unit)
    assert got == want
    assert type(got) is type(want)
    if isinstance(want, tuple):
        assert [type(x) for x in got] == [type(x) for x in want]


def test_duration_in_seconds_is_exact():
    got = probe.value("Duration", "1500ms", "s")
    assert isinstance(got, decimal.Decimal) and str(got) == "1.5"


def test_unit_is_checked():
    with pytest.raises(ValueError) as e:
        probe.value("Number", "1", "h")
    assert str(e.value) == "unit takes 'ns', 'ms' or 's', not \"h\""


def test_timestamps_read_the_clock_and_zone_at_the_call():
    zoneless = "2024-01-02 03:04:05"
    assert probe.value("Timestamp", zoneless) == datetime.datetime(2024, 1, 2, 3, 4, 5, tzinfo=UTC)
    probe.clock(None, 3600)  # read as one hour east of UTC
    assert probe.value("Timestamp", zoneless) == datetime.datetime(2024, 1, 2, 2, 4, 5, tzinfo=UTC)
    # A written zone wins over the default offset.
    assert probe.value("Timestamp", "2024-01-02T03:04:05Z") == datetime.datetime(2024, 1, 2, 3, 4, 5, tzinfo=UTC)
    # A year-less date takes its year from the clock override.
    probe.clock(1_700_000_000, 0)  # 2023-11-14
    syslog = probe.value("Timestamp", "Jan  2 03:04:05")
    assert (syslog.year, syslog.month, syslog.day) == (2023, 1, 2)
    assert probe.value("Timestamp", "Jan  2 03:04:05.25").microsecond == 250000
