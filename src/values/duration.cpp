/*
 * Reads durations such as 1h30m into exact nanoseconds and sizes such as 1.5 KiB into exact bytes.
 * Both readers trim the text, split number from unit by character class, look up a multiplier and
 * return nothing as soon as a part does not fit. A sign is not a number character here, so results
 * are never negative. Durations add up one or more number-unit pairs, while sizes take just one.
 */
#include "values/duration.h"

#include <string>

#include "base/unicode.h"

namespace vesk::typed {

namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit_or_dot(char c) { return (c >= '0' && c <= '9') || c == '.'; }

std::optional<u128> duration_unit(std::string_view unit) {
    struct Unit {
        std::string_view name;
        uint64_t nanos;
    };
    static constexpr Unit UNITS[] = {
        {"ns", 1ULL},
        {"us", 1000ULL},
        {"ms", 1000000ULL},
        {"s", 1000000000ULL},
        {"m", 60000000000ULL},
        {"h", 3600000000000ULL},
        {"d", 86400000000000ULL},
        {"w", 604800000000000ULL},
        {"y", 31536000000000000ULL},  // 365 days
    };
    for (const Unit& u : UNITS)
        if (u.name == unit) return u.nanos;
    return std::nullopt;
}

}  // namespace

std::optional<Decimal> parse_duration(std::string_view text) {
    text = unicode::trim(text);
    if (text.empty()) return std::nullopt;
    // Whole numbers are summed in 128 bits while they fit; the exact digit arithmetic takes over
    // for fractions and for sums that would overflow.
    u128 whole_total = 0;
    std::optional<Decimal> total;
    size_t p = 0;
    while (p < text.size()) {
        // Each pass takes one number and the letters after it; 1h30m gives 3600000000000 +
        // 1800000000000. Units may repeat or come in any order.
        const size_t number_start = p;
        bool has_dot = false;
        while (p < text.size() && is_digit_or_dot(text[p])) has_dot |= text[p++] == '.';
        const size_t unit_start = p;
        while (p < text.size() && is_ascii_letter(text[p])) ++p;
        // A bare number such as 5 is refused, and so is "1h 30m", because the space starts a pass
        // with no number.
        if (unit_start == number_start || p == unit_start) return std::nullopt;
        const std::string_view number_text = text.substr(number_start, unit_start - number_start);
        std::optional<u128> unit = duration_unit(text.substr(unit_start, p - unit_start));
        if (!unit) return std::nullopt;
        // Nineteen digits stay below 2^64, so n cannot wrap. Once total is set it already contains
        // whole_total, so later pairs must go to it.
        if (!has_dot && !total && number_text.size() <= 19) {
            uint64_t n = 0;
            for (char c : number_text) n = n * 10 + static_cast<uint64_t>(c - '0');
            u128 product = 0, sum = 0;
            if (!__builtin_mul_overflow(static_cast<u128>(n), *unit, &product) &&
                !__builtin_add_overflow(whole_total, product, &sum)) {
                whole_total = sum;
                continue;
            }
            total = add_positive(Decimal::from_u128(whole_total), Decimal::times(Decimal::from_u128(n), *unit));
            continue;
        }
        std::optional<Decimal> number = Decimal::parse(number_text);
        if (!number) return std::nullopt;
        if (!total) total = Decimal::from_u128(whole_total);
        total = add_positive(*total, Decimal::times(*number, *unit));
    }
    return total ? std::move(*total) : Decimal::from_u128(whole_total);
}

std::optional<Decimal> parse_bytes(std::string_view text) {
    text = unicode::trim(text);
    size_t p = 0;
    while (p < text.size() && is_digit_or_dot(text[p])) ++p;
    std::optional<Decimal> number = Decimal::parse(text.substr(0, p));
    if (!number) return std::nullopt;
    std::string unit(unicode::trim(text.substr(p)));
    for (char& c : unit)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    u128 multiplier = 0;
    if (unit.empty() || unit == "b") {
        multiplier = 1;
    } else {
        static constexpr std::string_view PREFIXES = "kmgtpe";
        // A lone k is refused, since the prefix needs b or ib after it.
        const size_t power = unit.size() >= 2 ? PREFIXES.find(unit[0]) : std::string_view::npos;
        if (power == std::string_view::npos) return std::nullopt;
        const std::string_view rest = std::string_view(unit).substr(1);
        const u128 step = rest == "b" ? 1000 : rest == "ib" ? 1024 : 0;
        if (step == 0) return std::nullopt;
        multiplier = 1;
        // The index counts from zero, hence <=: 1.5 MiB has power 1, so 1024 is multiplied in
        // twice and the result is 1.5 x 1048576 = 1572864.
        for (size_t i = 0; i <= power; ++i) multiplier *= step;
    }
    return Decimal::times(*number, multiplier);
}

}  // namespace vesk::typed
