// The character reader of byte patterns. It differs from the lossy decoder on purpose: overlong
// forms are accepted as the value they spell, and a position that does not decode is simply no
// character (the atom does not match there).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vesk::bytepat {

struct DecodedChar {
    char32_t cp;
    uint32_t len;
};

inline std::optional<DecodedChar> decode_char(std::string_view w, size_t p) {
    const size_t n = w.size();
    if (p >= n) return std::nullopt;
    const uint8_t lead = static_cast<uint8_t>(w[p]);
    uint32_t len;
    char32_t cp;
    if (lead < 0x80) return DecodedChar{lead, 1};
    if (lead >= 0xC2 && lead <= 0xDF) {
        len = 2;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        len = 3;
        cp = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        len = 4;
        cp = lead & 0x07;
    } else {
        return std::nullopt;
    }
    if (n - p < len) return std::nullopt;
    for (uint32_t i = 1; i < len; ++i) {
        const uint8_t b = static_cast<uint8_t>(w[p + i]);
        if (b < 0x80 || b > 0xBF) return std::nullopt;
        cp = (cp << 6) | (b & 0x3F);
    }
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return std::nullopt;
    return DecodedChar{cp, len};
}

}  // namespace vesk::bytepat
