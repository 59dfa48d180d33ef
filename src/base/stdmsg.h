// Standard message texts that several modules share, and the debug form of a string.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vesk::stdmsg {

// Integer parsing.
inline constexpr std::string_view int_empty = "cannot parse integer from empty string";
inline constexpr std::string_view int_invalid_digit = "invalid digit found in string";
inline constexpr std::string_view int_too_large = "number too large to fit in target type";
inline constexpr std::string_view int_too_small = "number too small to fit in target type";

// Float parsing.
inline constexpr std::string_view float_empty = "cannot parse float from empty string";
inline constexpr std::string_view float_invalid = "invalid float literal";

// UTF-8 validation: `len` is the length of the invalid sequence, `index` where valid text ends.
std::string utf8_invalid_sequence(size_t len, size_t index);
std::string utf8_incomplete(size_t index);

// An operating-system error: "{strerror} (os error {n})".
std::string io_error(int errnum);

// A string in double quotes with \" \\ \n \r \t \0 escaped and non-printable characters as \u{hex}.
// Invalid UTF-8 is read lossily (each maximal invalid subpart shows as U+FFFD).
std::string debug_quote(std::string_view text);

// A character in single quotes with the same escapes (\' in place of \"): 'a', '\n', '\u{301}'.
std::string debug_quote_char(char32_t c);

}  // namespace vesk::stdmsg
