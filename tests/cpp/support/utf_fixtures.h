// UTF-8 text written as UTF-16 or UTF-32 in either byte order (surrogate pairs for supplementary
// characters in UTF-16), for the encoding and file-window suites.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/utf8.h"

namespace fixtures {

inline std::string utf_units(std::string_view utf8_text, int width, bool big_endian) {
    std::string out;
    auto put = [&](uint32_t u) {
        for (int i = 0; i < width; ++i) {
            const int shift = big_endian ? 8 * (width - 1 - i) : 8 * i;
            out.push_back(static_cast<char>((u >> shift) & 0xFF));
        }
    };
    size_t i = 0;
    while (i < utf8_text.size()) {
        auto d = vesk::utf8::decode_one_lossy(utf8_text, i);
        i += d.len;
        if (width == 2 && d.cp >= 0x10000) {
            put(0xD800 + ((d.cp - 0x10000) >> 10));
            put(0xDC00 + ((d.cp - 0x10000) & 0x3FF));
        } else {
            put(d.cp);
        }
    }
    return out;
}

inline std::string utf16(std::string_view utf8_text, bool big_endian) { return utf_units(utf8_text, 2, big_endian); }
inline std::string utf32(std::string_view utf8_text, bool big_endian) { return utf_units(utf8_text, 4, big_endian); }

}  // namespace fixtures
