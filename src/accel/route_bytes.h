// Small byte tests the byte reader and the byte routes share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "token/byte_simd.h"

namespace vesk::prefilter::route_bytes {

inline uint8_t at(std::string_view t, size_t i) { return static_cast<uint8_t>(t[i]); }
inline bool is_letter(uint8_t b) { return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z'); }
inline bool is_letter_or_underscore(uint8_t b) { return is_letter(b) || b == '_'; }

// An '_' right after a letter: a typed token may end on that letter ("5ms_error",
// "...:00Z_error", "a@b.io_x") and a Word start at the '_', so only the reader can tell.
inline bool underscore_after_letter(std::string_view t, size_t s) {
    return s > 0 && at(t, s) == '_' && is_letter(at(t, s - 1));
}

// Whether the byte before `s` alone shows that no token starts at `s`: one inside a run of word
// bytes that opened on a letter or '_', short of an '_' after a letter.
inline bool no_token_starts_after(std::string_view t, size_t s) {
    return s > 0 && is_letter_or_underscore(at(t, s - 1)) && !underscore_after_letter(t, s);
}

// Bytes beside a number that may make it part of a longer token.
inline bool glues_to_number(uint8_t b) {
    return is_letter(b) || byte_simd::is_digit(b) || b >= 0x80 || (b != 0 && std::strchr("#$%+,-./:_", b) != nullptr);
}

// The next occurrence of the needle at or after `from`; `folded`, of the folded needle with ASCII
// letters in either case.
inline std::optional<size_t> find_from(std::string_view text, std::string_view needle, size_t from,
                                       bool folded = false) {
    if (from > text.size()) return std::nullopt;
    const auto f = folded ? byte_simd::find_folded(text.substr(from), needle) : byte_simd::find(text.substr(from), needle);
    if (!f) return std::nullopt;
    return from + *f;
}

}  // namespace vesk::prefilter::route_bytes
