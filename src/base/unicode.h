// The Unicode facade over ICU. ASCII inputs take fast paths so hot loops reach ICU only for
// non-ASCII code points.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vesk::unicode {

bool is_alphabetic(char32_t cp);
bool is_white_space(char32_t cp);
bool is_grapheme_extend(char32_t cp);
// A Mark general category (Mn, Mc, Me).
bool is_mark(char32_t cp);
// Not a control, format, surrogate, private-use or unassigned code point, nor a line, paragraph
// or non-ASCII space separator.
bool is_printable(char32_t cp);
bool is_alphanumeric(char32_t cp);  // Alphabetic or a Numeric general category (Nd, Nl, No)
bool is_numeric(char32_t cp);
// The Uppercase and Lowercase binary properties (wider than the Lu and Ll categories).
bool is_uppercase(char32_t cp);
bool is_lowercase(char32_t cp);

// ICU's general category code (UCharCategory values).
int general_category(char32_t cp);

// Compatibility decomposition (NFKD) of UTF-8 text; invalid UTF-8 is read lossily.
std::string nfkd(std::string_view text);
// Full lower-case mapping (SpecialCasing included, no locale), UTF-8 in and out.
std::string to_lower_full(std::string_view text);
// Full upper-case mapping (one character may become several: ß becomes SS).
std::string to_upper_full(std::string_view text);
// Full case folding.
std::string fold_case(std::string_view text);
// Trim leading and trailing White_Space code points.
std::string_view trim(std::string_view text);

}  // namespace vesk::unicode
