// Telephone numbers (international and North-American forms), E.164 calling-code lengths, and
// the fixed digit-group reader that phone and card numbers share.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace vesk::lexer {

// A fixed-layout reading: the digit values read in order and where the reading ended.
struct FixedReading {
    std::array<uint8_t, 19> digits{};
    uint8_t count = 0;
    size_t end = 0;
    std::span<const uint8_t> values() const { return {digits.data(), count}; }
};

// Group layouts (lengths of the digit groups, in order).
inline constexpr std::array<uint8_t, 3> kNorthAmerican334{3, 3, 4};
inline constexpr std::array<uint8_t, 4> kNorthAmerican1334{1, 3, 3, 4};

// Reads `layout` at `start`: groups of exactly the given digit counts, `separator` before every
// group but the first, no digit right after any group. Layouts hold at most 19 digits.
std::optional<FixedReading> fixed_groups(std::string_view bytes, size_t start,
                                         std::span<const uint8_t> layout, char separator);

// Length of the calling code that begins a list of digit values (1, 2 or 3), or none.
std::optional<uint8_t> country_code_len(std::span<const uint8_t> digits);

// The 44 two-digit calling codes.
std::span<const uint8_t> two_digit_calling_codes();

// The digits of an international number: runs of digits joined by single separators.
// More than 15 digits can never make a phone, so collection stops there (`too_long`).
struct DigitRun {
    static constexpr size_t kCap = 16;
    std::array<uint8_t, kCap> digits{};
    std::array<uint32_t, kCap> groups{};
    std::array<char, kCap> separators{};
    uint8_t digit_count = 0;
    uint8_t group_count = 0;
    uint8_t separator_count = 0;
    bool too_long = false;
    size_t end = 0;
};

// Collects the digit run that starts at `start` (a digit must stand there).
DigitRun collect_digit_run(std::string_view bytes, size_t start);

// "+" followed by a calling code and 7 to 15 digits in all; answers the end.
std::optional<size_t> try_phone_international(std::string_view bytes, size_t start);
// 3-3-4 or 1-3-3-4 digit groups joined by "-"; answers the end.
std::optional<size_t> try_phone_north_american(std::string_view bytes, size_t start);

}  // namespace vesk::lexer
