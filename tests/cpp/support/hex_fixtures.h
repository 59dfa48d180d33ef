// A 32-byte digest as lower-case hex, shared by the checksum and guard suites.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace fixtures {

inline std::string hex(const std::array<uint8_t, 32>& d) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (uint8_t b : d) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

}  // namespace fixtures
