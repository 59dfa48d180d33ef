#include "token/timestamp_recog.h"

#include <array>

#include "base/narrow.h"
#include "token/quantity.h"
#include "token/recog_bytes.h"
#include "values/civil.h"

namespace vesk::lexer {

using namespace rb;

namespace {

constexpr uint32_t month_number(const char (&name)[4]) {
    return static_cast<uint32_t>(name[0]) << 16 | static_cast<uint32_t>(name[1]) << 8 | static_cast<uint32_t>(name[2]);
}

bool is_month_name(uint32_t name) {
    switch (name) {
        case month_number("jan"): case month_number("feb"): case month_number("mar"):
        case month_number("apr"): case month_number("may"): case month_number("jun"):
        case month_number("jul"): case month_number("aug"): case month_number("sep"):
        case month_number("oct"): case month_number("nov"): case month_number("dec"):
            return true;
        default:
            return false;
    }
}

// The three bytes at s folded to lower case as one number: one switch instead of a dozen
// comparisons.
uint32_t folded_name(std::string_view bytes, size_t s) {
    uint32_t name = 0;
    for (int k = 0; k < 3; ++k) name = name << 8 | (static_cast<unsigned char>(bytes[s + k]) | 0x20u);
    return name;
}

// A year written after a syslog time, as ctime and web servers' error logs write it: one space and
// four digits of a year of the last or this century, not going on as a number, a word, a time or
// a quantity with its unit (2048 bytes).
size_t with_year_after(std::string_view bytes, size_t time_end) {
    const size_t y = time_end + 1;
    if (byte_at(bytes, time_end) != ' ' || !digits_at(bytes, y, 4)) return time_end;
    const bool century = (bytes[y] == '1' && bytes[y + 1] == '9') || (bytes[y] == '2' && bytes[y + 1] == '0');
    const int after = byte_at(bytes, y + 4);
    if (!century || is_word(after) || after == '.' || after == ':' || after == '-' || after == '/') return time_end;
    if (after == ' ' && quantity::recognize(bytes, y)) return time_end;
    return y + 4;
}

// A slash date may be followed by " ", "T" or "t" and a time (no space before its zone).
size_t with_optional_time(std::string_view bytes, size_t date_end) {
    const int sep = byte_at(bytes, date_end);
    if (sep == ' ' || sep == 'T' || sep == 't') {
        if (auto t = try_time(bytes, date_end + 1, false)) return *t;
    }
    return date_end;
}

std::optional<size_t> syslog_stamp(std::string_view bytes, size_t s) {
    size_t day = s + 4;
    if (byte_at(bytes, day) == ' ') ++day;
    if (!is_digit(byte_at(bytes, day))) return std::nullopt;
    unsigned value = static_cast<unsigned>(bytes[day] - '0');
    size_t after = day + 1;
    if (is_digit(byte_at(bytes, after))) {
        value = value * 10 + static_cast<unsigned>(bytes[after] - '0');
        ++after;
    }
    if (value < 1 || value > 31 || byte_at(bytes, after) != ' ') return std::nullopt;
    const size_t time_start = after + 1;
    auto t = try_time(bytes, time_start, false);
    if (!t || *t - time_start < 8) return std::nullopt;  // the seconds are required
    return with_year_after(bytes, *t);
}

std::optional<size_t> access_log_stamp(std::string_view bytes, size_t s) {
    if (!digits_at(bytes, s, 2) || byte_at(bytes, s + 2) != '/') return std::nullopt;
    if (s + 3 > bytes.size() || !typed::month_abbrev(bytes.substr(s + 3))) return std::nullopt;
    if (byte_at(bytes, s + 6) != '/' || !digits_at(bytes, s + 7, 4) || byte_at(bytes, s + 11) != ':')
        return std::nullopt;
    const size_t time_start = s + 12;
    auto t = try_time(bytes, time_start, true);
    if (!t || *t - time_start < 8) return std::nullopt;
    return t;
}

}  // namespace

bool syslog_head(std::string_view bytes, size_t start) {
    const size_t s = start;
    if (s + 3 > bytes.size()) return false;
    if (!is_month_name(folded_name(bytes, s)) || byte_at(bytes, s + 3) != ' ') return false;
    const int next = byte_at(bytes, s + 4);
    return is_digit(next) || (next == ' ' && is_digit(byte_at(bytes, s + 5)));
}

std::optional<size_t> try_time(std::string_view bytes, size_t start, bool zone_after_space) {
    const size_t p = start;
    if (!digits_at(bytes, p, 2) || byte_at(bytes, p + 2) != ':' || !digits_at(bytes, p + 3, 2))
        return std::nullopt;
    const size_t n = bytes.size();
    if (!(p + 7 < n && bytes[p + 5] == ':' && digits_at(bytes, p + 6, 2))) {
        // Without seconds no zone is read.
        if (is_digit(byte_at(bytes, p + 5))) return std::nullopt;
        return p + 5;
    }
    size_t end = p + 8;
    if (p + 9 < n && bytes[p + 8] == '.' && is_digit(byte_at(bytes, p + 9)))
        end = digit_run_end(bytes, p + 9);
    if (is_digit(byte_at(bytes, end))) return std::nullopt;
    if (auto z = zone_end(bytes, end, zone_after_space)) return z;
    return end;
}

std::optional<size_t> zone_end(std::string_view bytes, size_t start, bool zone_after_space) {
    const size_t q = start;
    const int c = byte_at(bytes, q);
    size_t end;
    if (c == 'Z' || c == 'z') {
        end = q + 1;
    } else if ((c == '+' || c == '-') && digits_at(bytes, q + 1, 2)) {
        if (byte_at(bytes, q + 3) == ':' && digits_at(bytes, q + 4, 2))
            end = q + 6;
        else if (digits_at(bytes, q + 3, 2))
            end = q + 5;
        else
            end = q + 3;
    } else if (c == ' ' && zone_after_space) {
        const int sign = byte_at(bytes, q + 1);
        if ((sign != '+' && sign != '-') || !digits_at(bytes, q + 2, 4)) return std::nullopt;
        end = q + 6;
    } else {
        return std::nullopt;
    }
    const int after = byte_at(bytes, end);
    if (is_alnum(after) || after == '.' || after == ':') return std::nullopt;
    return end;
}

std::optional<size_t> try_iso_date(std::string_view bytes, size_t start) {
    const size_t s = start;
    if (!digits_at(bytes, s, 4) || byte_at(bytes, s + 4) != '-' || !digits_at(bytes, s + 5, 2) ||
        byte_at(bytes, s + 7) != '-' || !digits_at(bytes, s + 8, 2) || is_digit(byte_at(bytes, s + 10)))
        return std::nullopt;
    // An ISO date-time takes its zone as the value reader reads it: a blank and +HHMM after the
    // seconds, or any zone right after the minutes. Left outside, the zone would be lost from
    // the instant (and `+05:30` would lex as a time of its own).
    const size_t date_end = s + 10;
    const int sep = byte_at(bytes, date_end);
    if (sep != ' ' && sep != 'T' && sep != 't') return date_end;
    const size_t time_start = date_end + 1;
    const auto t = try_time(bytes, time_start, true);
    if (!t) return date_end;
    if (*t == time_start + 5) {
        if (auto z = zone_end(bytes, *t, false)) return z;
    }
    return t;
}

std::optional<size_t> try_timestamp(std::string_view bytes, size_t start, size_t word_end) {
    const size_t s = start;
    const int c = byte_at(bytes, s);
    const int at_w = byte_at(bytes, word_end);
    const bool digit_gate = is_digit(c) && (at_w == '-' || at_w == '/' || at_w == ':');
    const bool word_gate = is_alpha(c) && word_end - start == 3 && at_w == ' ';
    if (!digit_gate && !word_gate) return std::nullopt;

    // Only a syslog head starts with a letter; the other forms start with digits and are told
    // apart by the length of that first run and the byte ending it.
    if (word_gate) {
        if (!syslog_head(bytes, start)) return std::nullopt;
        return syslog_stamp(bytes, s);
    }
    const size_t len = word_end - start;
    if (len == 2 && at_w == '/') {
        if (auto t = access_log_stamp(bytes, s)) return t;
    }
    if (len == 4 && at_w == '-') {
        if (auto t = try_iso_date(bytes, start)) return t;
    }
    if (at_w == '/' && len <= 4) {
        if (auto d = typed::slash_date(bytes, start)) return with_optional_time(bytes, d->end);
    }
    if (len != 2 || at_w != ':') return std::nullopt;
    return try_time(bytes, start, false);
}

}  // namespace vesk::lexer
