/*
 * Reads timestamps in several written shapes into a Civil and places them on the epoch time line.
 * The small readers take a text and a position and return what they read with the index after it,
 * or nothing; parse_civil picks the shape and decides whether the whole text was used. A Civil may
 * lack year, date, time or zone. Civil::epoch fills in a missing year and zone from the `now` and
 * default offset it is given, which read_clock can supply, and uses the day arithmetic here to
 * reach seconds.
 */
#include "values/civil.h"

#include <chrono>
#include <limits>

#include "base/narrow.h"

namespace vesk::typed {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
// This and byte_at answer false past the end, so the readers can probe ahead without checking
// lengths first.
bool digit_at(std::string_view text, size_t at) { return at < text.size() && is_digit(text[at]); }
bool byte_at(std::string_view text, size_t at, char c) { return at < text.size() && text[at] == c; }

// 2024 and 2000 are leap years, 1900 is not. Only remainders of zero are tested, so negative years
// work as well.
bool is_leap(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Without a year, February gets 29 days, so that a stamp for 29 February is not refused before its
// year is known. Any month number not listed yields 31, so the caller has to check the month
// itself.
uint32_t month_length(std::optional<int64_t> year, uint32_t month) {
    switch (month) {
        case 2:
            return !year || is_leap(*year) ? 29 : 28;
        case 4:
        case 6:
        case 9:
        case 11:
            return 30;
        default:
            return 31;
    }
}

bool valid_date_wide(std::optional<int64_t> year, uint32_t month, uint32_t day) {
    return month >= 1 && month <= 12 && day >= 1 && day <= month_length(year, month);
}

// Division in C++ truncates toward zero, which would put the second before 1970 on day 0. Here -1
// / 86400 gives 0 with a remainder and opposite signs, so the result becomes -1.
int64_t floor_div(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// The proleptic Gregorian year holding the given day count since 1970-01-01.
int64_t year_of_days(int64_t z) {
    // Moves day zero to 1 March of year 0. With years starting in March the leap day comes last
    // and does not disturb the month arithmetic. For day 0 the steps give era 4, year 369 of the
    // era and month 1, hence 369 + 1600 + 1 = 1970.
    z += 719468;
    // An era is 400 years, or 146097 days. The adjustment for negative values makes the division
    // round down, so the day within the era is never negative.
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    // Takes out the leap days before dividing by 365; otherwise they would add up and push late
    // days of the era into the following year.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t month = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the March-based year that began the year before, so they get
    // one year back.
    return yoe + era * 400 + (month <= 2 ? 1 : 0);
}

// Seconds since 1970 in UTC for this date in the given year, or nothing when the date does not
// exist in it or the sum overflows. A second of 60 carries over: 23:59:60 is 86400 seconds into
// the day, the next midnight.
std::optional<int64_t> instant_in_year(int64_t year, const Civil& c, int32_t offset) {
    // Checked again although the date passed when it was read: 29 February without a year is
    // accepted there but may not exist in this year.
    if (!valid_date_wide(year, c.month, c.day)) return std::nullopt;
    int64_t secs = 0;
    if (__builtin_mul_overflow(days_from_civil(year, c.month, c.day), int64_t{86400}, &secs)) return std::nullopt;
    const int64_t in_day = int64_t{c.hour} * 3600 + int64_t{c.minute} * 60 + int64_t{c.second};
    if (__builtin_add_overflow(secs, in_day, &secs)) return std::nullopt;
    // The offset counts seconds east of UTC, so it is subtracted: 12:00 at +02:00 is 10:00 UTC.
    if (__builtin_sub_overflow(secs, int64_t{offset}, &secs)) return std::nullopt;
    return secs;
}

constexpr const char* MONTHS[12] = {"jan", "feb", "mar", "apr", "may", "jun",
                                    "jul", "aug", "sep", "oct", "nov", "dec"};

// A time reader that must end exactly at the end of the text.
std::optional<TimeRead> time_to_end(std::string_view text, size_t at) {
    std::optional<TimeRead> t = parse_time(text, at);
    if (!t || t->end != text.size()) return std::nullopt;
    return t;
}

Civil with_time(Civil c, const TimeRead& t) {
    c.hour = t.hour;
    c.minute = t.minute;
    c.second = t.second;
    c.nanos = t.nanos;
    c.zone = t.zone;
    c.has_time = true;
    return c;
}

// Expects the month name and the blank after it to be checked by the caller, so the day starts at
// index 4.
std::optional<Civil> syslog_form(std::string_view text, uint8_t month) {
    // A day below ten may be padded with a blank: in "Sep  1 12:00:00" the day is at 5, in "Sep 12
    // 12:00:00" at 4.
    size_t p = text.size() > 4 && text[4] == ' ' ? 5 : 4;
    uint32_t day = 0;
    size_t blank = 0;
    if (digit_at(text, p) && digit_at(text, p + 1) && byte_at(text, p + 2, ' ')) {
        day = static_cast<uint32_t>((text[p] - '0') * 10 + (text[p + 1] - '0'));
        blank = p + 2;
    } else if (digit_at(text, p) && byte_at(text, p + 1, ' ')) {
        day = static_cast<uint32_t>(text[p] - '0');
        blank = p + 1;
    } else {
        return std::nullopt;
    }
    // Not time_to_end, because a year may still follow the time.
    std::optional<TimeRead> t = parse_time(text, blank + 1);
    if (!t) return std::nullopt;
    // A year written after the time, as ctime writes it, is the stamp's year.
    std::optional<int32_t> year;
    if (t->end != text.size()) {
        // In "Sep  1 12:00:00 2026" the time ends at 15, and the four year digits must run from 16
        // to the end of the text.
        const std::optional<FixedDigits> y = fixed_digits(text, t->end + 1, 4);
        if (!byte_at(text, t->end, ' ') || !y || y->end != text.size()) return std::nullopt;
        year = static_cast<int32_t>(y->value);
    }
    // Waits until the year is known, so that 29 February is judged by it when one is written.
    if (!valid_date(year, month, day)) return std::nullopt;
    Civil c;
    c.year = year;
    c.month = month;
    c.day = static_cast<uint8_t>(day);
    c.has_date = true;
    return with_time(c, *t);
}

// Works on fixed columns: in "01/Sep/2026:12:00:00 +0000" the day is at 0, the year at 7, the
// colon at 11 and the time at 12. The caller has checked both slashes and the month name.
std::optional<Civil> access_log_form(std::string_view text, uint8_t month) {
    std::optional<FixedDigits> day = fixed_digits(text, 0, 2);
    std::optional<FixedDigits> year = fixed_digits(text, 7, 4);
    if (!day || !year || !byte_at(text, 11, ':')) return std::nullopt;
    std::optional<TimeRead> t = time_to_end(text, 12);
    if (!t) return std::nullopt;
    const int32_t y = static_cast<int32_t>(year->value);
    if (!valid_date(y, month, day->value)) return std::nullopt;
    Civil c;
    c.year = y;
    c.month = month;
    c.day = static_cast<uint8_t>(day->value);
    c.has_date = true;
    return with_time(c, *t);
}

struct DateRead {
    int32_t year;
    uint8_t month;
    uint8_t day;
    size_t end;
};

// Takes only the first ten characters; judging what follows is left to the caller.
std::optional<DateRead> iso_date(std::string_view text) {
    std::optional<FixedDigits> y = fixed_digits(text, 0, 4);
    std::optional<FixedDigits> m = fixed_digits(text, 5, 2);
    std::optional<FixedDigits> d = fixed_digits(text, 8, 2);
    if (!y || !m || !d || !byte_at(text, 4, '-') || !byte_at(text, 7, '-')) return std::nullopt;
    const int32_t year = static_cast<int32_t>(y->value);
    if (!valid_date(year, m->value, d->value)) return std::nullopt;
    return DateRead{year, static_cast<uint8_t>(m->value), static_cast<uint8_t>(d->value), 10};
}

}  // namespace

// The inverse of the day arithmetic in year_of_days, with the same March-based year. For
// 1970-01-01 it gets year 1969, era 4, year 369 of the era and day 306, hence 584388 + 135080 -
// 719468 = 0. It does not check the date; instant_in_year does so first.
int64_t days_from_civil(int64_t year, uint32_t month, uint32_t day) {
    const int64_t y = year - (month <= 2 ? 1 : 0);
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t mp = month > 2 ? month - 3 : month + 9;
    const int64_t doy = (153 * mp + 2) / 5 + day - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

bool valid_date(std::optional<int32_t> year, uint32_t month, uint32_t day) {
    return valid_date_wide(year ? std::optional<int64_t>(*year) : std::nullopt, month, day);
}

std::optional<FixedDigits> fixed_digits(std::string_view text, size_t at, size_t count) {
    // Written as a subtraction after the first test, so a large position can neither wrap around
    // nor reach past the end.
    if (at > text.size() || text.size() - at < count) return std::nullopt;
    uint32_t value = 0;
    for (size_t i = 0; i < count; ++i) {
        const char c = text[at + i];
        if (!is_digit(c)) return std::nullopt;
        value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    return FixedDigits{value, at + count};
}

uint8_t month_of_abbrev(std::string_view text) {
    if (text.size() < 3) return 0;
    // Setting bit 0x20 lower-cases ASCII letters, and no byte other than a letter becomes one this
    // way. Only three characters are compared, so "September" gives 9 too; callers check what
    // comes after them.
    const char lower[3] = {static_cast<char>(text[0] | 0x20), static_cast<char>(text[1] | 0x20),
                           static_cast<char>(text[2] | 0x20)};
    for (int i = 0; i < 12; ++i)
        if (std::string_view(lower, 3) == MONTHS[i]) return static_cast<uint8_t>(i + 1);
    return 0;
}

bool month_abbrev(std::string_view text) { return month_of_abbrev(text) != 0; }

// Returns seconds east of UTC: "+05:30" is 5 * 3600 + 30 * 60 = 19800 and "-0800" is -28800. Hours
// may stand alone, as in "+05", but a colon must be followed by two digits.
std::optional<ZoneRead> parse_zone(std::string_view text, size_t at) {
    if (at >= text.size()) return std::nullopt;
    const char c = text[at];
    if (c == 'Z' || c == 'z') return ZoneRead{0, at + 1};
    if (c == '+' || c == '-') {
        std::optional<FixedDigits> hh = fixed_digits(text, at + 1, 2);
        if (!hh) return std::nullopt;
        uint32_t mm = 0;
        size_t end = at + 3;
        if (byte_at(text, at + 3, ':')) {
            std::optional<FixedDigits> m = fixed_digits(text, at + 4, 2);
            if (!m) return std::nullopt;
            mm = m->value;
            end = at + 6;
        } else if (std::optional<FixedDigits> m = fixed_digits(text, at + 3, 2)) {
            mm = m->value;
            end = at + 5;
        }
        if (hh->value > 23 || mm > 59) return std::nullopt;
        const int32_t secs = static_cast<int32_t>(hh->value * 3600 + mm * 60);
        return ZoneRead{c == '-' ? -secs : secs, end};
    }
    if (c == ' ' && at + 1 < text.size() && (text[at + 1] == '+' || text[at + 1] == '-')) {
        // Only +HHMM may follow a blank, as access logs write it.
        std::optional<ZoneRead> z = parse_zone(text, at + 1);
        // A sign and four digits end at at + 6. "+05" would end at at + 4 and "+05:30" at at + 7,
        // so both are refused here. The character after the blank is a sign, so the call goes no
        // deeper than one level.
        if (!z || z->end != at + 6) return std::nullopt;
        return z;
    }
    return std::nullopt;
}

// Hours and minutes are required; seconds, fraction and zone are taken when they are well formed.
// What cannot be read is left in place and `end` stops before it, so callers that need the whole
// text compare `end` with its size.
std::optional<TimeRead> parse_time(std::string_view text, size_t at) {
    std::optional<FixedDigits> hour = fixed_digits(text, at, 2);
    if (!hour || !byte_at(text, at + 2, ':')) return std::nullopt;
    std::optional<FixedDigits> minute = fixed_digits(text, at + 3, 2);
    if (!minute) return std::nullopt;
    TimeRead t;
    size_t end = at + 5;
    uint32_t second = 0;
    if (byte_at(text, end, ':')) {
        if (std::optional<FixedDigits> s = fixed_digits(text, end + 1, 2)) {
            second = s->value;
            end = s->end;
            // A dot counts only with a digit after it; otherwise it stays unread.
            if (byte_at(text, end, '.') && digit_at(text, end + 1)) {
                ++end;
                // The first digit is worth 100000000 nanoseconds: ".25" gives 200000000 +
                // 50000000. After nine digits the division brings the scale to 0, so further
                // digits are consumed but add nothing.
                uint32_t scale = 100000000;
                while (digit_at(text, end)) {
                    t.nanos += static_cast<uint32_t>(text[end] - '0') * scale;  // past the ninth: ignored
                    scale /= 10;
                    ++end;
                }
            }
        }
    }
    // A second of 60 is allowed for leap seconds, while hour 24 is refused.
    if (hour->value > 23 || minute->value > 59 || second > 60) return std::nullopt;
    t.hour = static_cast<uint8_t>(hour->value);
    t.minute = static_cast<uint8_t>(minute->value);
    t.second = static_cast<uint8_t>(second);
    if (std::optional<ZoneRead> z = parse_zone(text, end)) {
        t.zone = z->seconds_east;
        end = z->end;
    }
    t.end = end;
    return t;
}

// Tries year/month/day, then day/month/year, then month/day/year. "03/04/2026" is therefore 3
// April; "04/13/2026" has no month 13 and becomes 13 April. The last three values returned give
// the places of year, month and day in the text, counted from 0.
std::optional<SlashDate> slash_date(std::string_view text, size_t at) {
    {
        std::optional<FixedDigits> y = fixed_digits(text, at, 4);
        std::optional<FixedDigits> m = fixed_digits(text, at + 5, 2);
        std::optional<FixedDigits> d = fixed_digits(text, at + 8, 2);
        if (y && m && d && byte_at(text, at + 4, '/') && byte_at(text, at + 7, '/') && !digit_at(text, at + 10)) {
            const int32_t year = static_cast<int32_t>(y->value);
            if (valid_date(year, m->value, d->value))
                return SlashDate{year, static_cast<uint8_t>(m->value), static_cast<uint8_t>(d->value), at + 10, 0, 1, 2};
        }
    }
    // One or two digits, "/", one or two digits, "/", four digits not followed by a digit.
    auto one_or_two = [&](size_t p, uint32_t& value) -> size_t {
        // Returns how many digits were read, 0 for none, so the caller can step over them.
        if (!digit_at(text, p)) return 0;
        value = static_cast<uint32_t>(text[p] - '0');
        if (!digit_at(text, p + 1)) return 1;
        value = value * 10 + static_cast<uint32_t>(text[p + 1] - '0');
        return 2;
    };
    uint32_t first = 0, second = 0;
    size_t p = at;
    const size_t n1 = one_or_two(p, first);
    if (n1 == 0 || !byte_at(text, p + n1, '/')) return std::nullopt;
    p += n1 + 1;
    const size_t n2 = one_or_two(p, second);
    if (n2 == 0 || !byte_at(text, p + n2, '/')) return std::nullopt;
    p += n2 + 1;
    std::optional<FixedDigits> y = fixed_digits(text, p, 4);
    // A fifth digit means that this is not a four-digit year.
    if (!y || digit_at(text, y->end)) return std::nullopt;
    const int32_t year = static_cast<int32_t>(y->value);
    if (valid_date(year, second, first))
        return SlashDate{year, static_cast<uint8_t>(second), static_cast<uint8_t>(first), y->end, 2, 1, 0};
    if (valid_date(year, first, second))
        return SlashDate{year, static_cast<uint8_t>(first), static_cast<uint8_t>(second), y->end, 2, 0, 1};
    return std::nullopt;
}

std::optional<Civil> parse_civil(std::string_view text) {
    if (text.size() >= 4 && text[3] == ' ') {
        // Once a month name has matched, the result of that form is final and no other shape is
        // tried. The same holds for the access log form below.
        if (const uint8_t month = month_of_abbrev(text)) return syslog_form(text, month);
    }
    // The length test makes sure that three characters are left for the month name at index 3.
    if (digit_at(text, 0) && digit_at(text, 1) && byte_at(text, 2, '/') && text.size() >= 6 && byte_at(text, 6, '/')) {
        if (const uint8_t month = month_of_abbrev(text.substr(3))) return access_log_form(text, month);
    }
    std::optional<DateRead> date = iso_date(text);
    if (!date) {
        if (std::optional<SlashDate> s = slash_date(text, 0)) date = DateRead{s->year, s->month, s->day, s->end};
    }
    if (date) {
        Civil c;
        c.year = date->year;
        c.month = date->month;
        c.day = date->day;
        c.has_date = true;
        if (date->end == text.size()) return c;
        // In range, since a date that ends the text has already returned.
        const char sep = text[date->end];
        if (sep != ' ' && sep != 'T' && sep != 't') return std::nullopt;
        std::optional<TimeRead> t = time_to_end(text, date->end + 1);
        if (!t) return std::nullopt;
        return with_time(c, *t);
    }
    // A time alone is accepted too, but without a date placed_year and epoch give nothing for it.
    std::optional<TimeRead> t = time_to_end(text, 0);
    if (!t) return std::nullopt;
    return with_time(Civil{}, *t);
}

// A zone written in the stamp wins over the default offset. A written year is only checked, not
// moved, even when it lies far in the future.
std::optional<int64_t> Civil::placed_year(int64_t now, int32_t default_offset) const {
    if (!has_date) return std::nullopt;
    const int32_t offset = zone ? *zone : default_offset;
    if (year) {
        if (!instant_in_year(*year, *this, offset)) return std::nullopt;
        return *year;
    }
    // A date without a year is placed in now's year (UTC), or the year before when that puts it
    // more than a day into the future or the date does not exist in now's year.
    int64_t y = year_of_days(floor_div(now, 86400));
    // Steps back one year at most: 29 February seen in 2025 goes to 2024, but seen in 2026 it
    // finds no place and gives nothing.
    if (!valid_date_wide(y, month, day)) --y;
    std::optional<int64_t> secs = instant_in_year(y, *this, offset);
    if (!secs) return std::nullopt;
    // On 1 January 2026, "Dec 31" would lie almost a year ahead and so becomes 2025. A stamp up to
    // one day ahead keeps its year. The wider type keeps the subtraction from overflowing.
    if (static_cast<__int128>(*secs) - now > 86400) {
        --y;
        // The earlier year may lack the date: on 1 February 2024, 29 February is too far ahead and
        // 2023 has none.
        if (!instant_in_year(y, *this, offset)) return std::nullopt;
    }
    return y;
}

std::optional<std::pair<int64_t, uint32_t>> Civil::epoch(int64_t now, int32_t default_offset) const {
    const std::optional<int64_t> y = placed_year(now, default_offset);
    if (!y) return std::nullopt;
    // Uses the same choice of zone as placed_year, which it must, since the year was picked with
    // that offset.
    std::optional<int64_t> secs = instant_in_year(*y, *this, zone ? *zone : default_offset);
    if (!secs) return std::nullopt;
    return std::make_pair(*secs, nanos);
}

std::string Civil::debug() const {
    auto opt = [](const std::optional<int32_t>& v) {
        return v ? "Some(" + std::to_string(*v) + ")" : std::string("None");
    };
    std::string out = "Civil { year: " + opt(year);
    out += ", month: " + std::to_string(month);
    out += ", day: " + std::to_string(day);
    out += ", hour: " + std::to_string(hour);
    out += ", minute: " + std::to_string(minute);
    out += ", second: " + std::to_string(second);
    out += ", nanos: " + std::to_string(nanos);
    out += ", has_date: ";
    out += has_date ? "true" : "false";
    out += ", has_time: ";
    out += has_time ? "true" : "false";
    out += ", zone: " + opt(zone) + " }";
    return out;
}

// Age of an instant as an exact count of nanoseconds, negative when it lies after `now`: with now
// 10, seconds 8 and nanos 500000000 the result is 1500000000. The difference of two 64-bit values
// times 10^9 still fits in 128 bits.
Decimal elapsed_nanos(int64_t now, int64_t seconds, uint32_t nanos) {
    const __int128 age = (static_cast<__int128>(now) - seconds) * 1000000000 - nanos;
    // The decimal is built from an unsigned magnitude and the sign is set separately; an age of
    // zero stays non-negative.
    const u128 magnitude = age < 0 ? u128{0} - static_cast<u128>(age) : static_cast<u128>(age);
    Decimal d = Decimal::from_u128(magnitude);
    d.neg = age < 0;
    return d;
}

int64_t wall_clock_seconds() {
    using namespace std::chrono;
    // Whole seconds truncated toward zero; duration_cast truncates, and int64 nanoseconds from
    // the system clock cannot leave the 64-bit range of seconds.
    const auto since = system_clock::now().time_since_epoch();
    return static_cast<int64_t>(duration_cast<seconds>(since).count());
}

// Takes the current time and the zone offset together in one value. NOW_UNSET marks the absence of
// an override, so that number cannot itself be set as the time.
ClockReading read_clock() {
    const int64_t override_now = NOW_OVERRIDE.load(std::memory_order_relaxed);
    ClockReading r;
    r.now = override_now != NOW_UNSET ? override_now : wall_clock_seconds();
    r.tz_offset = TZ_OFFSET.load(std::memory_order_relaxed);
    return r;
}

}  // namespace vesk::typed
