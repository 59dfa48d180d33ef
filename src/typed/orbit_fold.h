// Fold and Case forms of text, fast: per-code-point mappings of the Basic Multilingual Plane are
// computed once through the Unicode facade, a block of 256 code points at a time on first need,
// and texts are then mapped character by character. Texts whose mapping depends on context (a
// capital sigma, whose lower case depends on its place in the word) or that leave the BMP take
// the facade's whole-text road.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vesk::orbit {

// Compatibility decomposition, marks (Mn, Mc, Me) removed, then the full lower-case mapping.
// Invalid UTF-8 is read lossily, each maximal invalid subpart as U+FFFD.
std::string fold_text(std::string_view text);

// The full lower-case mapping; invalid UTF-8 read lossily.
std::string lower_text(std::string_view text);

// What a byte search folding ASCII letters (`byte_simd::find_folded`) must look for to find every
// token the literal matches under Case: the literal in lower case, when it is ASCII and holds no
// 'k'. Only one character beyond ASCII lowercases into ASCII, the Kelvin sign (to 'k'), so a
// token that lowercases to an ASCII literal without a 'k' is one of its ASCII case variants.
// None for any other literal.
std::optional<std::string> case_search_needle(std::string_view literal);

// The Kelvin sign in UTF-8.
inline constexpr std::string_view KELVIN_SIGN = "\xE2\x84\xAA";

// The same needle where a 'k' is allowed too: exact over a text that holds no Kelvin sign, which
// the search must then check (`prefilter::ByteReader::holds_kelvin_sign`).
std::optional<std::string> case_search_needle_unless_kelvin(std::string_view literal);

// The facade's whole-text roads, which the tables must agree with.
std::string fold_text_slow(std::string_view text);
std::string lower_text_slow(std::string_view text);

}  // namespace vesk::orbit
