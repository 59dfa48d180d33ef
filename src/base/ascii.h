// Small ASCII tests shared by readers that work on token text.
#pragma once

#include <string_view>

namespace vesk::ascii {

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A non-empty run of ASCII digits and nothing else.
inline bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!is_digit(c)) return false;
    return true;
}

}  // namespace vesk::ascii
