/*
 * Tests the readers that turn text into dates, times, zones, durations and byte sizes, and the
 * step from a civil reading to an epoch instant. Most cases are rows of text and expected
 * rendering, where "none" stands for a refusal, so values and refusals compare alike. The partial
 * readers take a start index and report where they stopped, while parse_civil refuses a text with
 * anything left over. The epoch tests pass the clock and default offset as arguments; the clock
 * test writes the process-wide settings and puts them back. A seeded random run at the end checks
 * ranges instead of exact values.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <random>

#include "values/civil.h"
#include "values/duration.h"

namespace test_civil {

using namespace vesk::typed;

namespace {

// A compact view of a reading for table tests: "none", or the fields that the form sets.
std::string shown(const std::optional<Civil>& c) { return c ? c->debug() : "none"; }

// For texts that must read. Throwing ends the test with the offending text in the message, instead
// of dereferencing an empty optional.
Civil civil(const char* text) {
    std::optional<Civil> c = parse_civil(text);
    if (!c) throw std::runtime_error(std::string("test text does not read: ") + text);
    return *c;
}

// 2021-01-01T00:00:00Z
constexpr int64_t NEW_YEAR_2021 = 1609459200;

// Nanoseconds are printed without padding, so ".1" means one nanosecond and ".500000000" half a
// second. They count forward from the second even before 1970: "-1.250000000" is three quarters of
// a second before the epoch.
std::string instant(const std::optional<std::pair<int64_t, uint32_t>>& e) {
    return e ? std::to_string(e->first) + "." + std::to_string(e->second) : "none";
}

std::string opt_dec(const std::optional<Decimal>& d) { return d ? d->display() : "none"; }

}  // namespace

TEST(ParseCivil, DebugFormNamesAllTenFields) {
    // Fraction digits past the ninth are cut off, not rounded, and Z gives an offset of 0, which
    // is distinct from no zone.
    EXPECT_EQ(civil("2021-03-04T05:06:07.123456789123Z").debug(),
              "Civil { year: Some(2021), month: 3, day: 4, hour: 5, minute: 6, second: 7, nanos: 123456789, "
              "has_date: true, has_time: true, zone: Some(0) }");
    EXPECT_EQ(civil("Jan  5 10:00:00").debug(),
              "Civil { year: None, month: 1, day: 5, hour: 10, minute: 0, second: 0, nanos: 0, "
              "has_date: true, has_time: true, zone: None }");
    // Without a date, month and day stay 0, so has_date must be consulted before they are used.
    // The minus sign covers the whole offset: -00:30 is -1800.
    EXPECT_EQ(civil("23:59:60-00:30").debug(),
              "Civil { year: None, month: 0, day: 0, hour: 23, minute: 59, second: 60, nanos: 0, "
              "has_date: false, has_time: true, zone: Some(-1800) }");
    EXPECT_EQ(civil("2020-02-29").debug(),
              "Civil { year: Some(2020), month: 2, day: 29, hour: 0, minute: 0, second: 0, nanos: 0, "
              "has_date: true, has_time: false, zone: None }");
}

TEST(ParseCivil, SyslogForm) {
    // The day may be padded with a space, bare or padded with a zero, and the month name may be in
    // any case.
    for (const char* text : {"Jan  5 10:00:00", "Jan 5 10:00:00", "jan 05 10:00:00", "JAN 05 10:00:00"}) {
        std::optional<Civil> c = parse_civil(text);
        ASSERT_TRUE(c.has_value()) << text;
        EXPECT_FALSE(c->year.has_value());
        EXPECT_EQ(c->month, 1);
        EXPECT_EQ(c->day, 5);
        EXPECT_EQ(c->hour, 10);
        EXPECT_TRUE(c->has_date && c->has_time);
    }
    EXPECT_EQ(civil("Feb 29 12:00:00").day, 29);  // no year to check against
    // The fraction is scaled to nine digits, so ".5" gives 500000000.
    EXPECT_EQ(civil("Dec 31 23:59:59.5+01").nanos, 500000000u);
    // The double space is allowed before a one-digit day but not before the time. Feb 30 fails
    // even without a year because no year has it, while Feb 29 passes.
    for (const char* text : {"Jan 32 10:00:00", "Jan 5", "Jan 5 ", "Janx 5 10:00:00", "Jan 5  10:00:00",
                             "Jan 123 10:00:00", "Feb 30 10:00:00", "Jan 0 10:00:00", "Jan 5 10:00:00 "})
        EXPECT_EQ(shown(parse_civil(text)), "none") << text;
}

TEST(ParseCivil, SyslogFormWithItsYear) {
    // A year after the time is the stamp's year.
    for (const char* text : {"Dec 04 04:47:44 2005", "Dec  4 04:47:44 2005", "DEC 4 04:47:44 2005"}) {
        std::optional<Civil> c = parse_civil(text);
        ASSERT_TRUE(c.has_value()) << text;
        EXPECT_EQ(c->year, std::optional<int32_t>(2005)) << text;
        EXPECT_EQ(c->month, 12);
        EXPECT_EQ(c->day, 4);
        EXPECT_EQ(c->second, 44);
        // The clock says 2021, and inference would place a yearless December date in 2020; getting
        // 2005 shows that the written year wins.
        EXPECT_EQ(instant(c->epoch(NEW_YEAR_2021, 0)), "1133671664.0") << text;
    }
    // With both present, the zone comes directly after the time and the year comes last.
    EXPECT_EQ(civil("Dec 04 04:47:44+01 2005").zone, std::optional<int32_t>(3600));
    // The year is checked against the date; nothing else may follow it.
    for (const char* text : {"Feb 29 12:00:00 2005", "Dec 04 04:47:44 20055", "Dec 04 04:47:44 205",
                             "Dec 04 04:47:44  2005", "Dec 04 04:47:44 2005 ", "Dec 04 04:47:44 x"})
        EXPECT_EQ(shown(parse_civil(text)), "none") << text;
    // Counterpart of the refused 2005 row: 2004 is a leap year.
    EXPECT_EQ(civil("Feb 29 12:00:00 2004").day, 29);
}

TEST(ParseCivil, AccessLogForm) {
    Civil c = civil("10/Oct/2000:13:55:36 -0700");
    EXPECT_EQ(c.year, 2000);
    EXPECT_EQ(c.month, 10);
    EXPECT_EQ(c.day, 10);
    EXPECT_EQ(c.second, 36);
    // Seven hours west: -(7 x 3600) = -25200.
    EXPECT_EQ(c.zone, -25200);
    EXPECT_EQ(civil("10/oct/2000:13:55:36").zone, std::nullopt);
    // A date without a time is refused in this form, as are a three-digit year, a space in place
    // of the colon before the hour, and a zone with a colon.
    for (const char* text : {"10/Oct/2000", "10/Foo/2000:13:55:36", "31/Feb/2000:13:55:36",
                             "10/Oct/2000:13:55:36 -07:00", "10/Oct/200:13:55:36", "10/Oct/2000 13:55:36"})
        EXPECT_EQ(shown(parse_civil(text)), "none") << text;
}

TEST(ParseCivil, IsoAndSlashForms) {
    EXPECT_EQ(shown(parse_civil("2021-02-29")), "none");
    EXPECT_TRUE(parse_civil("2020-02-29").has_value());
    EXPECT_EQ(shown(parse_civil("1900-02-29")), "none");  // divisible by 100, not by 400
    EXPECT_TRUE(parse_civil("2000-02-29").has_value());
    // A lower-case t separates as well, and missing seconds read as 0.
    Civil t = civil("2021-03-04t05:06");
    EXPECT_EQ(t.hour, 5);
    EXPECT_EQ(t.minute, 6);
    EXPECT_EQ(t.second, 0);
    // After a space the zone must be four digits without a colon; the colon form has to touch the
    // time, as the two lines below show.
    EXPECT_EQ(shown(parse_civil("2021-03-04 05:06:07 +01:00")), "none");
    EXPECT_EQ(civil("2021-03-04 05:06:07 +0100").zone, 3600);
    EXPECT_EQ(civil("2021-03-04 05:06:07+01:00").zone, 3600);
    // A separator with no time behind it makes the whole text fail instead of falling back to the
    // date.
    EXPECT_EQ(shown(parse_civil("2021-03-04 ")), "none");
    EXPECT_EQ(shown(parse_civil("2021-03-04X05:06")), "none");
    EXPECT_EQ(shown(parse_civil("2021-13-04")), "none");
    EXPECT_EQ(shown(parse_civil("")), "none");
    // 25 cannot be a month, so the first number is taken as the month here.
    Civil s = civil("12/25/2021 08:00:00Z");
    EXPECT_EQ(s.month, 12);
    EXPECT_EQ(s.day, 25);
    EXPECT_EQ(s.zone, 0);
    EXPECT_EQ(civil("2021/04/05").day, 5);
}

TEST(ParseTime, Table) {
    struct Case {
        const char* text;
        const char* expect;  // "h:m:s.nanos zone end" or none
    };
    // The zone is shown in seconds east, or "-" when none was read. The last number is the index
    // just past the text consumed.
    auto show = [](const std::optional<TimeRead>& t) -> std::string {
        if (!t) return "none";
        return std::to_string(t->hour) + ":" + std::to_string(t->minute) + ":" + std::to_string(t->second) + "." +
               std::to_string(t->nanos) + " " + (t->zone ? std::to_string(*t->zone) : "-") + " " +
               std::to_string(t->end);
    };
    // A suffix that does not read as a zone is left unread and is no error: "10:30:00+24:00" gives
    // the time, no zone and end 8. A lone dot after the seconds is left in the same way. Fraction
    // digits past the ninth are dropped from the value but still consumed, hence end 21 for the
    // row with twelve digits.
    const Case cases[] = {
        {"23:59:60", "23:59:60.0 - 8"},
        {"24:00", "none"},
        {"23:59:61", "none"},
        {"23:60:00", "none"},
        {"12:60", "none"},
        {"10:30:5", "10:30:0.0 - 5"},  // the seconds need two digits: the time ends before ":"
        {"10:30.", "10:30:0.0 - 5"},   // no fraction without seconds
        {"10:30:05.", "10:30:5.0 - 8"},
        {"10:30:05.1", "10:30:5.100000000 - 10"},
        {"10:30:05.000000001999", "10:30:5.1 - 21"},
        {"10:30Z", "10:30:0.0 0 6"},
        {"10:30:00+05", "10:30:0.0 18000 11"},
        {"10:30:00+0530", "10:30:0.0 19800 13"},
        {"10:30:00-00:30", "10:30:0.0 -1800 14"},
        {"10:30:00+24:00", "10:30:0.0 - 8"},
        {"10:30:00+05:3", "10:30:0.0 - 8"},
        {"10:30:00 +0530", "10:30:0.0 19800 14"},
        {"10:30:00 +05:30", "10:30:0.0 - 8"},
        {"10:30:00 +05", "10:30:0.0 - 8"},
        {"1:30", "none"},
        {"", "none"},
    };
    for (const Case& c : cases) EXPECT_EQ(show(parse_time(c.text, 0)), c.expect) << c.text;
    // parse_time accepts the front of these two texts, but the unread ":5" and "." make
    // parse_civil refuse them.
    EXPECT_EQ(shown(parse_civil("10:30:5")), "none");
    EXPECT_EQ(shown(parse_civil("10:30.")), "none");
    EXPECT_TRUE(parse_civil("23:59:60").has_value());
}

TEST(ParseZone, Table) {
    // Renders as offset@end, where end is an index into the whole text and not a length: "x-0100"
    // read from 1 ends at 6.
    auto show = [](const char* text, size_t at) -> std::string {
        std::optional<ZoneRead> z = parse_zone(text, at);
        return z ? std::to_string(z->seconds_east) + "@" + std::to_string(z->end) : "none";
    };
    EXPECT_EQ(show("+05", 0), "18000@3");
    EXPECT_EQ(show("+0530", 0), "19800@5");
    EXPECT_EQ(show("-00:30", 0), "-1800@6");
    EXPECT_EQ(show("+24:00", 0), "none");
    // Bad or missing minutes after a colon refuse the zone as a whole; it does not shrink to
    // "+05".
    EXPECT_EQ(show("+05:60", 0), "none");
    EXPECT_EQ(show("+05:", 0), "none");
    EXPECT_EQ(show("+5", 0), "none");
    EXPECT_EQ(show("z", 0), "0@1");
    EXPECT_EQ(show("x-0100", 1), "-3600@6");
    // One leading space is accepted before the four-digit form but not before Z.
    EXPECT_EQ(show(" -0100", 0), "-3600@6");
    EXPECT_EQ(show(" Z", 0), "none");
    // Starting at the end of the text is allowed and finds nothing.
    EXPECT_EQ(show("Z", 1), "none");
}

TEST(SlashDate, Table) {
    // The y, m and d numbers tell which of the three written fields, counted from 0, held the
    // year, month and day. They are how a caller can see which order was chosen.
    auto show = [](const char* text) -> std::string {
        std::optional<SlashDate> d = slash_date(text, 0);
        if (!d) return "none";
        return std::to_string(d->year) + "-" + std::to_string(d->month) + "-" + std::to_string(d->day) + " @" +
               std::to_string(d->end) + " y" + std::to_string(d->year_index) + "m" + std::to_string(d->month_index) +
               "d" + std::to_string(d->day_index);
    };
    EXPECT_EQ(show("03/04/2021"), "2021-4-3 @10 y2m1d0");   // day-first wins
    EXPECT_EQ(show("12/25/2021"), "2021-12-25 @10 y2m0d1");  // month 25 is invalid
    EXPECT_EQ(show("25/12/2021"), "2021-12-25 @10 y2m1d0");
    // A letter may follow the date, but another digit may not: "1/2/20211" is refused rather than
    // read as 2021.
    EXPECT_EQ(show("1/2/2021x"), "2021-2-1 @8 y2m1d0");
    EXPECT_EQ(show("2021/04/05"), "2021-4-5 @10 y0m1d2");
    // Neither order works, since there is no month 31.
    EXPECT_EQ(show("31/31/2021"), "none");
    // Year-first dates need two-digit months and days, unlike the year-last form, which takes
    // "1/2/2021".
    EXPECT_EQ(show("2021/4/05"), "none");
    EXPECT_EQ(show("1/2/20211"), "none");
    EXPECT_EQ(show("2021/04/051"), "none");
    // The fallback order does not help: day-first fails because 2021 has no 29 February, and
    // month-first because there is no month 29.
    EXPECT_EQ(show("29/02/2021"), "none");
    EXPECT_EQ(show("02/29/2020"), "2020-2-29 @10 y2m0d1");
    EXPECT_EQ(show("123/1/2021"), "none");
}

TEST(SmallReaders, FixedDigitsMonthsAndValidDates) {
    EXPECT_EQ(fixed_digits("2021", 0, 4)->value, 2021u);
    // The end is an index into the text, start plus count: 1 + 3 = 4.
    EXPECT_EQ(fixed_digits("x123", 1, 3)->end, 4u);
    EXPECT_FALSE(fixed_digits("12", 0, 3).has_value());
    EXPECT_FALSE(fixed_digits("1a", 0, 2).has_value());
    // A start beyond the text yields nothing instead of reading out of range.
    EXPECT_FALSE(fixed_digits("12", 5, 2).has_value());
    EXPECT_TRUE(month_abbrev("dEc"));
    // The four-letter "Sept" is taken besides the three-letter names.
    EXPECT_TRUE(month_abbrev("Sept"));
    EXPECT_FALSE(month_abbrev("de"));
    EXPECT_FALSE(month_abbrev("dex"));
    // With no year to check against, 29 February passes; whether the day exists is settled later,
    // when epoch picks a year.
    EXPECT_TRUE(valid_date(std::nullopt, 2, 29));
    EXPECT_FALSE(valid_date(2023, 2, 29));
    EXPECT_TRUE(valid_date(2024, 2, 29));
    EXPECT_FALSE(valid_date(2024, 4, 31));
    EXPECT_FALSE(valid_date(2024, 0, 1));
    EXPECT_FALSE(valid_date(2024, 13, 1));
    EXPECT_FALSE(valid_date(2024, 1, 0));
}

TEST(Epoch, InstantsWithYearsAndZones) {
    EXPECT_EQ(instant(civil("1970-01-01").epoch(0, 0)), "0.0");
    // The arguments of epoch are the current time and the default offset in seconds east. The 3600
    // has no effect here because the text carries Z.
    EXPECT_EQ(instant(civil("2021-01-01T00:00:00Z").epoch(0, 3600)), std::to_string(NEW_YEAR_2021) + ".0");
    // A zone on the text wins over the default offset; without one the default applies.
    EXPECT_EQ(instant(civil("2021-01-01T01:00:00+01:00").epoch(0, -7200)), std::to_string(NEW_YEAR_2021) + ".0");
    // Local time minus the offset gives the instant: 01:00 less 3600 seconds is midnight.
    EXPECT_EQ(instant(civil("2021-01-01T01:00:00").epoch(0, 3600)), std::to_string(NEW_YEAR_2021) + ".0");
    // The seconds are floored and the fraction is added on top: -1 + 0.25 = -0.75.
    EXPECT_EQ(instant(civil("1969-12-31 23:59:59.25").epoch(0, 0)), "-1.250000000");
    // Year 0 is an ordinary year here, and instants far before 1970 come out negative.
    EXPECT_EQ(instant(civil("0000-03-01").epoch(0, 0)), "-62162035200.0");
    EXPECT_EQ(instant(civil("2000-02-29 12:00:00").epoch(0, 0)), "951825600.0");
    // 13:55:36 at seven hours west is 20:55:36 UTC.
    EXPECT_EQ(instant(civil("10/Oct/2000:13:55:36 -0700").epoch(0, 0)), "971211336.0");
    EXPECT_EQ(instant(civil("10:00:00").epoch(0, 0)), "none");  // a bare time is no instant
}

// Without a year, the date is first placed in the year of now. If that puts it more than one day
// ahead, it moves to the previous year, so a late December stamp read on New Year's Day lands in
// the year just ended.
TEST(Epoch, YearInferenceForSyslogDates) {
    const int64_t now = NEW_YEAR_2021;
    const int64_t day = 86400;
    // Dec 31 23:00 goes to 2020: an hour before now.
    EXPECT_EQ(instant(civil("Dec 31 23:00:00").epoch(now, 0)), std::to_string(now - 3600) + ".0");
    // Twelve hours ahead stays in 2021.
    EXPECT_EQ(instant(civil("Jan 1 12:00:00").epoch(now, 0)), std::to_string(now + 12 * 3600) + ".0");
    // Exactly one day ahead is still allowed; one second more is not.
    EXPECT_EQ(instant(civil("Jan 2 00:00:00").epoch(now, 0)), std::to_string(now + day) + ".0");
    // One second past the limit, so the year drops to 2020. The step back is 366 days because the
    // span from 2 January 2020 to 2 January 2021 contains a 29 February.
    EXPECT_EQ(instant(civil("Jan 2 00:00:01").epoch(now, 0)),
              std::to_string(now + day + 1 - 366 * day) + ".0");  // 2020 is a leap year
    // Thirty-six hours ahead: 2020-01-02 12:00.
    EXPECT_EQ(instant(civil("Jan 2 12:00:00").epoch(now, 0)), std::to_string(now + day + day / 2 - 366 * day) + ".0");
    // 29 February without a year: the previous year when it is a leap year, else no instant.
    const int64_t mid_2021 = NEW_YEAR_2021 + 180 * day;
    // 951782400 is midnight on 29 February 2000. Twenty years of 365 days plus 5 leap days lead to
    // the same date in 2020.
    EXPECT_EQ(instant(civil("Feb 29 00:00:00").epoch(mid_2021, 0)), std::to_string(951782400 + 20 * 365 * day + 5 * day) + ".0");
    const int64_t mid_2022 = mid_2021 + 365 * day;
    // The search goes back one year and stops: neither 2022 nor 2021 has the date, and 2020 is not
    // tried.
    EXPECT_EQ(instant(civil("Feb 29 00:00:00").epoch(mid_2022, 0)), "none");
    // In a leap year, 29 February of that year.
    const int64_t mid_2020 = NEW_YEAR_2021 - 180 * day;
    EXPECT_EQ(instant(civil("Feb 29 00:00:00").epoch(mid_2020, 0)), std::to_string(951782400 + 20 * 365 * day + 5 * day) + ".0");
    // Before 1970 the year of now is read with floor division.
    EXPECT_EQ(instant(civil("Dec 31 00:00:00").epoch(-1, 0)), std::to_string(-day) + ".0");
    // A zone moves the instant, and the future test uses the placed instant.
    EXPECT_EQ(instant(civil("Jan 2 01:00:00+01:00").epoch(now, 0)), std::to_string(now + day) + ".0");
}

// Near the ends of the 64-bit range, a yearless date may have no representable instant. The rule
// is that epoch then returns nothing, and that whatever it does return stays within the bound
// checked below.
TEST(Epoch, ExtremeClocksGiveNoInstantRatherThanOverflow) {
    const int64_t lo = std::numeric_limits<int64_t>::min();
    const int64_t hi = std::numeric_limits<int64_t>::max();
    for (int64_t now : {lo, lo + 1, hi, hi - 1}) {
        for (const char* text : {"Jan 1 00:00:00", "Dec 31 23:59:60", "Feb 29 00:00:00"}) {
            // An offset of one second less than a day west pushes each instant 86399 seconds
            // later, which is why the bound adds that amount to the one-day allowance.
            std::optional<std::pair<int64_t, uint32_t>> e = civil(text).epoch(now, -86399);
            // The difference is formed in 128 bits because in 64 it could overflow itself, for
            // instance with now at the minimum and an instant after 1970.
            if (e) {
                // When an instant exists it is no more than one day after now.
                EXPECT_LE(static_cast<__int128>(e->first) - now, 86400 + 86399) << text;
            }
        }
    }
}

TEST(ElapsedNanos, ExactAges) {
    // The age is now minus the instant: 100 - 99.5 seconds is 500000000 nanoseconds. An instant in
    // the future gives a negative age.
    EXPECT_EQ(elapsed_nanos(100, 99, 500000000).display(), "500000000");
    EXPECT_EQ(elapsed_nanos(100, 101, 0).display(), "-1000000000");
    EXPECT_EQ(elapsed_nanos(100, 100, 0).display(), "0");
    // Zero must not carry a sign, or "-0" could differ from "0".
    EXPECT_FALSE(elapsed_nanos(100, 100, 0).neg);
    EXPECT_EQ(elapsed_nanos(100, 100, 1).display(), "-1");
    const int64_t lo = std::numeric_limits<int64_t>::min();
    const int64_t hi = std::numeric_limits<int64_t>::max();
    // The widest gap is 2^64 - 1 seconds, which fits no signed 64-bit integer even before the
    // factor of 10^9, so the result is an exact decimal.
    EXPECT_EQ(elapsed_nanos(hi, lo, 0).display(), "18446744073709551615000000000");
    EXPECT_EQ(elapsed_nanos(lo, hi, 999999999).display(), "-18446744073709551615999999999");
}

TEST(Clock, OverrideAndOffsetReachTheReading) {
    // Both settings are shared by the whole process; the test relies on finding them at their
    // defaults.
    EXPECT_EQ(NOW_OVERRIDE.load(), NOW_UNSET);
    EXPECT_EQ(TZ_OFFSET.load(), 0);
    // Taken before the reading, so that a second ticking over in between cannot fail the
    // comparison.
    const int64_t before = wall_clock_seconds();
    ClockReading wall = read_clock();
    EXPECT_GE(wall.now, before);
    EXPECT_GT(wall.now, NEW_YEAR_2021);
    NOW_OVERRIDE.store(42);
    TZ_OFFSET.store(-3600);
    EXPECT_EQ(read_clock(), (ClockReading{42, -3600}));
    // A provider asks its source once and keeps the answer.
    struct Counter {
        int calls = 0;
    } counter;
    ClockProvider lazy(
        [](const void* ctx) {
            // The context arrives as a const pointer. Casting that away is defined because the
            // counter itself is not a const object.
            ++const_cast<Counter*>(static_cast<const Counter*>(ctx))->calls;
            return read_clock();
        },
        &counter);
    // Building the provider does not ask the source; the first get does.
    EXPECT_EQ(counter.calls, 0);
    EXPECT_EQ(lazy.get().now, 42);
    // Changing the override after the first get must not show, so repeated gets on one provider
    // agree on the time.
    NOW_OVERRIDE.store(43);
    EXPECT_EQ(lazy.get().now, 42);
    EXPECT_EQ(counter.calls, 1);
    ClockProvider fixed(ClockReading{7, 8});
    EXPECT_EQ(fixed.get(), (ClockReading{7, 8}));
    // Puts the defaults back for later tests. The checks above are EXPECT and not ASSERT, so a
    // failed one still lets control reach this point.
    NOW_OVERRIDE.store(NOW_UNSET);
    TZ_OFFSET.store(0);
}

TEST(Duration, Table) {
    struct Case {
        const char* text;
        const char* expect;
    };
    // Results are nanoseconds, and a year counts as 365 days. Units may repeat and come in any
    // order: "1s1h" is 3601 seconds. Outer spaces are ignored, but inner spaces, signs, upper-case
    // units and numbers without a unit are refused.
    const Case cases[] = {
        {"1h30m", "5400000000000"}, {"1.5s", "1500000000"}, {"1y", "31536000000000000"}, {" 250ms ", "250000000"},
        {"1m1m", "120000000000"},   {"1s1h", "3601000000000"}, {".5us", "500"},     {"0.0000000001ns", "0.0000000001"},
        {"1h 30m", "none"},         {"1H", "none"},            {"-5s", "none"},     {"5", "none"},
        {"s", "none"},              {"", "none"},              {"1..2s", "none"},   {"1sec", "none"},
        {"1h30", "none"},           {"5 s", "none"},           {"1µs", "none"},
    };
    for (const Case& c : cases) EXPECT_EQ(opt_dec(parse_duration(c.text)), c.expect) << c.text;
}

TEST(Duration, SumsPast128BitsStayExact) {
    // Whole pairs are summed in 128 bits until they would overflow; the sum must not wrap there.
    const std::string nines = "9999999999999999999";
    // One pair is about 3.15 x 10^35 nanoseconds, computed apart from the parser to build the
    // expected sum.
    const Decimal pair = Decimal::times(*Decimal::parse(nines), 31536000000000000ULL);
    Decimal expect = Decimal::from_i64(0);
    std::string text;
    for (int i = 1; i <= 4000; ++i) {
        text += nines + "y";
        expect = add_positive(expect, pair);
        // 2^128 is about 3.403 x 10^38, so 1079 pairs still fit and the 1080th overflows. Checking
        // both sides of that step, and points far from it, catches a sum that wraps.
        if (i == 1 || i == 1000 || i == 1079 || i == 1080 || i == 4000) {
            EXPECT_EQ(opt_dec(parse_duration(text)), expect.display()) << i << " pairs";
        }
    }
    // A fractional pair must join exactly both after the overflow, as here, and before it, as in
    // the next line.
    EXPECT_EQ(opt_dec(parse_duration(text + "1.5ns")), add_positive(expect, *Decimal::parse("1.5")).display());
    EXPECT_EQ(opt_dec(parse_duration("0.5s" + text)), add_positive(expect, *Decimal::parse("500000000")).display());
}

TEST(Duration, HugeButExact) {
    std::string text(400, '9');
    text += "y";
    std::optional<Decimal> d = parse_duration(text);
    // Stops the test here on a refusal, because the next line dereferences the result.
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->integer.size(), 417u);  // 10^400 x 3.1536e16, less a little
}

TEST(ByteSize, Table) {
    struct Case {
        const char* text;
        const char* expect;
    };
    // KB counts in thousands and KiB in 1024s, so "1.5KB" is 1500 and "0.5 mib" is 524288. Unlike
    // durations, units ignore case, a space may precede them, and a bare number counts as bytes. A
    // prefix without its b, as in "1k", is refused.
    const Case cases[] = {
        {"1.5KB", "1500"},   {"1KiB", "1024"},    {"1 kib", "1024"},    {"2 GiB", "2147483648"},
        {"5", "5"},          {"5 b", "5"},        {"5B", "5"},          {"1eb", "1000000000000000000"},
        {"1EiB", "1152921504606846976"},          {"0.5 mib", "524288"}, {" 3 tb ", "3000000000000"},
        {"1k", "none"},      {"1ib", "none"},     {"-1kb", "none"},     {"1 bytes", "none"},
        {"kb", "none"},      {"1 kkb", "none"},   {"1.2.3kb", "none"},  {"", "none"},
        {"1 zb", "none"},    {"1 k b", "none"},
    };
    for (const Case& c : cases) EXPECT_EQ(opt_dec(parse_bytes(c.text)), c.expect) << c.text;
}

// The fixed seed makes each run try the same texts. Besides the range checks, epoch is called with
// arbitrary 64-bit clocks and offsets from -86400 to 86400; its result is dropped, as the call
// just has to return.
TEST(CivilReaders, RandomTextsGiveValidReadingsOrNone) {
    // Digits, separators, zone marks and the letters of Jan, Feb and Oct, so that some random
    // texts come close to real forms.
    const std::string alphabet = "0123456789:/-+. TtZzJanFebOctx";
    std::mt19937_64 rng(77);
    for (int i = 0; i < 50000; ++i) {
        std::string text;
        const size_t len = rng() % 30;
        for (size_t k = 0; k < len; ++k) text.push_back(alphabet[rng() % alphabet.size()]);
        if (std::optional<Civil> c = parse_civil(text)) {
            ASSERT_TRUE(c->has_date || c->has_time) << text;
            ASSERT_LE(c->hour, 23) << text;
            ASSERT_LE(c->minute, 59) << text;
            ASSERT_LE(c->second, 60) << text;
            ASSERT_LT(c->nanos, 1000000000u) << text;
            if (c->has_date) {
                // Passes the optional year on, so a yearless 29 February counts as valid here too.
                ASSERT_TRUE(valid_date(c->year, c->month, c->day)) << text;
            }
            if (c->zone) {
                ASSERT_LT(std::abs(*c->zone), 86400) << text;
            }
            (void)c->epoch(static_cast<int64_t>(rng()), static_cast<int32_t>(rng() % 172801) - 86400);
        }
        // Includes the index equal to the size, so each reader is also started at the very end,
        // and for an empty text too.
        for (size_t at = 0; at <= text.size(); ++at) {
            if (std::optional<TimeRead> t = parse_time(text, at)) {
                // An end past the text would put a caller that resumes from it out of range.
                ASSERT_LE(t->end, text.size());
            }
            if (std::optional<SlashDate> d = slash_date(text, at)) {
                ASSERT_LE(d->end, text.size());
            }
            if (std::optional<ZoneRead> z = parse_zone(text, at)) {
                ASSERT_LE(z->end, text.size());
            }
        }
        // Neither grammar accepts a minus sign, so a negative result would be a reader error.
        if (std::optional<Decimal> d = parse_duration(text)) {
            ASSERT_FALSE(d->neg) << text;
        }
        if (std::optional<Decimal> b = parse_bytes(text)) {
            ASSERT_FALSE(b->neg) << text;
        }
    }
}

}  // namespace test_civil
