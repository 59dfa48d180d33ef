// Check-digit primitives: SHA-256 for base58check addresses, the bech32 checksum polynomial,
// and the Luhn test used by card numbers and several library guards.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace vesk::checksum {

// SHA-256 of the bytes, in the standard big-endian digest order.
std::array<uint8_t, 32> sha256(std::string_view bytes);

// The bech32 residue over already expanded 5-bit values (the caller expands the human-readable
// part). 1 means a valid bech32 checksum, 0x2bc830a3 a valid bech32m one.
uint32_t bech32_polymod(std::span<const uint8_t> values);

// The same, expanding the human-readable part first: its bytes >> 5, one 0, its bytes & 31,
// then the data values (checksum included).
uint32_t bech32_polymod(std::string_view hrp, std::span<const uint8_t> data);

inline constexpr uint32_t BECH32_CONST = 1;
inline constexpr uint32_t BECH32M_CONST = 0x2bc830a3;

// The Luhn test over ASCII digits: from the rightmost digit leftwards every second digit is
// doubled (9 taken off a doubled value above 9); the sum must be a multiple of 10. An empty
// text or any byte that is not a digit fails.
bool luhn_valid(std::string_view digits);

}  // namespace vesk::checksum
