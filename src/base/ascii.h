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

// A blank inside a line: what a line anchor reads over between a token and its line's end.
inline bool line_blank(unsigned char c) { return c == '\t' || c == '\f' || c == '\r' || c == ' '; }

// Whether the bytes before `token_start`, read backwards over blanks, reach the input's start or a
// line feed: the token opens its line.
inline bool line_start_before(std::string_view bytes, uint32_t token_start) {
    for (size_t i = token_start < bytes.size() ? token_start : bytes.size(); i > 0; --i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i - 1]);
        if (c == '\n') return true;
        if (!line_blank(c)) return false;
    }
    return true;
}

// Whether the bytes from `token_end`, read forwards over blanks, reach the input's end or a line
// feed: the token ends its line.
inline bool line_end_after(std::string_view bytes, uint32_t token_end) {
    for (size_t i = token_end; i < bytes.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c == '\n') return true;
        if (!line_blank(c)) return false;
    }
    return true;
}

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
