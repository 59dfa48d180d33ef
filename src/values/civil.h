// Calendar date-times as written in logs, instants, the age of an instant, and the process-wide
// clock override and default zone offset that instants depend on.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "values/decimal.h"

namespace vesk::typed {

// A date-time as written.
struct Civil {
    std::optional<int32_t> year;  // absent for a syslog date or a bare time
    uint8_t month = 0;            // 1..12; 0 when no date was written
    uint8_t day = 0;              // 1..31; 0 when no date was written
    uint8_t hour = 0;
    uint8_t minute = 0;
    uint8_t second = 0;  // 0..60: a leap second is accepted
    uint32_t nanos = 0;  // the first nine fraction digits of the seconds
    bool has_date = false;
    bool has_time = false;
    std::optional<int32_t> zone;  // seconds east of UTC, when written

    // Seconds since 1970 and nanoseconds. None without a date; a date without a year takes its
    // year from `now` (at most one day into the future). A written zone wins over the default.
    std::optional<std::pair<int64_t, uint32_t>> epoch(int64_t now, int32_t default_offset) const;
    // The year `epoch` places the date in: the written one, or the one taken from `now`. None
    // where `epoch` gives none, so a year read from a stamp always agrees with its instant.
    std::optional<int64_t> placed_year(int64_t now, int32_t default_offset) const;

    std::string debug() const;
    bool operator==(const Civil&) const = default;
};

struct TimeRead {
    std::optional<int32_t> zone;
    uint32_t nanos = 0;
    uint8_t hour = 0;
    uint8_t minute = 0;
    uint8_t second = 0;
    size_t end = 0;  // just past what was read
};

struct ZoneRead {
    int32_t seconds_east = 0;
    size_t end = 0;
};

struct SlashDate {
    int32_t year = 0;
    uint8_t month = 0;
    uint8_t day = 0;
    size_t end = 0;
    // Which written component (0, 1 or 2) holds each of year, month and day.
    uint8_t year_index = 0;
    uint8_t month_index = 0;
    uint8_t day_index = 0;
};

struct FixedDigits {
    uint32_t value = 0;
    size_t end = 0;
};

// The five written forms: syslog, access log, ISO date (with time), slash date (with time), bare
// time. The whole text must be consumed; nothing is trimmed.
std::optional<Civil> parse_civil(std::string_view text);
std::optional<TimeRead> parse_time(std::string_view text, size_t at);
std::optional<ZoneRead> parse_zone(std::string_view text, size_t at);
// Without a year February has 29 days.
bool valid_date(std::optional<int32_t> year, uint32_t month, uint32_t day);
std::optional<SlashDate> slash_date(std::string_view text, size_t at);
// Exactly `count` (2, 3 or 4) ASCII digits at `at`.
std::optional<FixedDigits> fixed_digits(std::string_view text, size_t at, size_t count);
// The first three bytes name a month in any ASCII case.
bool month_abbrev(std::string_view text);
// The month (1..12) the first three bytes name, or 0.
uint8_t month_of_abbrev(std::string_view text);
// (now - seconds) x 10^9 - nanos, exact: the age of an instant, negative in the future.
Decimal elapsed_nanos(int64_t now, int64_t seconds, uint32_t nanos);

// Days from 1970-01-01 to a proleptic Gregorian date (negative before it).
int64_t days_from_civil(int64_t year, uint32_t month, uint32_t day);

// Process-wide settings. Written only by the Python module's setters; read with relaxed loads
// when a scan is prepared (and by the time orbit group at each use).
inline constexpr int64_t NOW_UNSET = INT64_MIN;
inline std::atomic<int64_t> NOW_OVERRIDE{NOW_UNSET};
inline std::atomic<int32_t> TZ_OFFSET{0};

// The wall clock in whole seconds since 1970, truncated toward zero and saturated.
int64_t wall_clock_seconds();

// The pair a scan fixes when it starts: now (the override, else the wall clock) and the default
// zone offset.
struct ClockReading {
    int64_t now = 0;
    int32_t tz_offset = 0;
    bool operator==(const ClockReading&) const = default;
};
ClockReading read_clock();

// Hands the scan's clock pair to clause evaluation. It asks its source at most once and remembers
// the answer, so a predicate test that never needs the clock never reads it.
class ClockProvider {
public:
    using Source = ClockReading (*)(const void* context);
    // A provider that answers a pair fixed in advance.
    explicit ClockProvider(ClockReading fixed) : cached_(fixed) {}
    // A provider that asks `source(context)` on first use.
    ClockProvider(Source source, const void* context) : source_(source), context_(context) {}

    ClockReading get() {
        if (!cached_) cached_ = source_ != nullptr ? source_(context_) : read_clock();
        return *cached_;
    }

private:
    Source source_ = nullptr;
    const void* context_ = nullptr;
    std::optional<ClockReading> cached_;
};

}  // namespace vesk::typed
