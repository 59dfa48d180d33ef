// Small ASCII tests shared by readers that work on token text.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include "base/stdmsg.h"

namespace vesk::ascii {

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

inline char to_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

// No byte of 0x80 or above.
inline bool all_ascii(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// A non-empty run of ASCII digits and nothing else.
inline bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!is_digit(c)) return false;
    return true;
}

// An unsigned 64-bit decimal: an optional "+", then ASCII digits only. Returns the standard
// integer-reading message on failure and leaves `out` untouched.
inline std::optional<std::string_view> read_u64(std::string_view text, uint64_t& out) {
    if (text.empty()) return stdmsg::int_empty;
    size_t i = text[0] == '+' ? 1 : 0;
    if (i == text.size()) return stdmsg::int_invalid_digit;
    uint64_t v = 0;
    bool overflow = false;
    for (; i < text.size(); ++i) {
        if (!is_digit(text[i])) return stdmsg::int_invalid_digit;
        const uint64_t digit = static_cast<uint64_t>(text[i] - '0');
        if (v > (std::numeric_limits<uint64_t>::max() - digit) / 10) overflow = true;
        v = v * 10 + digit;
    }
    if (overflow) return stdmsg::int_too_large;
    out = v;
    return std::nullopt;
}

}  // namespace vesk::ascii
