// Token magnitude: the size of a token on one logarithmic scale, from its text's length
// (log2 of the byte count) or from the number it spells (log10 of its absolute value).
#pragma once

#include <array>
#include <string_view>

namespace vesk::magnitude {

// Entry 0 is 0, entry n (1..256) is log2(n) in single precision. Built on first use.
const std::array<float, 257>& log2_of_length();

// By length: log2 of the byte count. By value: log10 of the absolute value of the number the
// text spells (decimal integer, "_" separators, 0x hexadecimal, or a decimal float), 0 when it
// spells none, or zero, or not-a-number.
float token_magnitude(bool by_length, std::string_view text);

}  // namespace vesk::magnitude
