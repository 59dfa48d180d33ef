// Byte classes and bounded readers shared by the typed-token recognisers. Every read goes
// through `byte_at`, which answers -1 past the end, so a recogniser never reads beyond its input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vesk::lexer::rb {

constexpr int kEnd = -1;

inline int byte_at(std::string_view b, size_t i) {
    return i < b.size() ? static_cast<unsigned char>(b[i]) : kEnd;
}
constexpr bool is_digit(int c) { return c >= '0' && c <= '9'; }
constexpr bool is_alpha(int c) { return c >= 0 && (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
constexpr bool is_upper(int c) { return c >= 'A' && c <= 'Z'; }
constexpr bool is_lower(int c) { return c >= 'a' && c <= 'z'; }
constexpr bool is_alnum(int c) { return is_digit(c) || is_alpha(c); }
constexpr bool is_word(int c) { return is_alnum(c) || c == '_'; }
constexpr bool is_hex(int c) { return is_digit(c) || (c >= 0 && (c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }
constexpr bool is_hex_letter(int c) { return is_hex(c) && !is_digit(c); }

// End of the maximal run from `i` of bytes that satisfy `pred`.
template <class Pred>
inline size_t run_end(std::string_view b, size_t i, Pred pred) {
    while (i < b.size() && pred(static_cast<unsigned char>(b[i]))) ++i;
    return i;
}
inline size_t digit_run_end(std::string_view b, size_t i) {
    return run_end(b, i, [](int c) { return is_digit(c); });
}
// True when exactly `n` digits stand at `i` (more may follow; callers test the byte after).
inline bool digits_at(std::string_view b, size_t i, size_t n) {
    for (size_t k = 0; k < n; ++k)
        if (!is_digit(byte_at(b, i + k))) return false;
    return true;
}

}  // namespace vesk::lexer::rb
