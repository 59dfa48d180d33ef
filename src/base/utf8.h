// UTF-8 helpers: the one lossy decoder (one U+FFFD per maximal invalid subpart), strict
// validation with the standard error texts, and encoding of code points.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::utf8 {

struct Decoded {
    char32_t cp;  // U+FFFD for an invalid subpart
    size_t len;   // bytes consumed, at least 1
};

// Decodes the code point at `pos` (pos < text.size()). An invalid or truncated sequence yields
// U+FFFD and consumes its maximal invalid subpart.
Decoded decode_one_lossy(std::string_view text, size_t pos);

// The whole text with every maximal invalid subpart replaced by U+FFFD.
std::string decode_lossy(std::string_view text);

struct Utf8Error {
    size_t valid_up_to;
    std::optional<size_t> error_len;  // none: the input ends inside a sequence
    std::string display() const;
};

// None when the text is valid UTF-8.
std::optional<Utf8Error> validate(std::string_view text);
inline bool is_valid(std::string_view text) { return !validate(text).has_value(); }

void append(std::string& out, char32_t cp);
// Writes the 1 to 4 bytes of `cp` at `out` and returns how many.
size_t encode_to(char* out, char32_t cp);
std::string encode(char32_t cp);

// Number of code points (lossy: an invalid subpart counts as one).
size_t count_code_points(std::string_view text);

}  // namespace vesk::utf8
