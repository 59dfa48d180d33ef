// Exact signed decimals of unbounded length: the one number type of every typed value.
// A value is two ASCII digit strings and a sign, always in canonical form, so field equality is
// value equality. All arithmetic works digit by digit; no floating point, no binary big integers.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::typed {

using u128 = unsigned __int128;

struct Decimal {
    bool neg = false;
    std::string integer = "0";  // the integer digits ("int" in the debug form)
    std::string frac;           // the fraction digits, no trailing zero

    // The canonical value of a sign and two ASCII digit strings.
    static Decimal normalized(bool neg, std::string integer, std::string frac);
    // Strict reader: optional sign, digits, optional full stop and digits; trimmed.
    static std::optional<Decimal> parse(std::string_view text);
    static Decimal from_u128(u128 v);
    static Decimal from_i64(int64_t v);
    static std::strong_ordering compare(const Decimal& a, const Decimal& b);
    // The value times 10^k, exact.
    static Decimal shift(const Decimal& d, int32_t k);
    // The value times n, exact.
    static Decimal times(const Decimal& d, u128 n);

    bool is_zero() const { return integer == "0" && frac.empty(); }
    // Number of digits held: integer plus fraction.
    size_t digit_count() const { return integer.size() + frac.size(); }

    // `Decimal { neg: false, int: "12", frac: "5" }`
    std::string debug() const;
    // The plain text: "-12.5", "0", "0.001".
    std::string display() const;

    bool operator==(const Decimal&) const = default;
    friend std::strong_ordering operator<=>(const Decimal& a, const Decimal& b) { return compare(a, b); }
};

// Lenient reader for numbers inside token texts: drops "$", "%", "," and "_", reads 0x
// hexadecimal and an e/E exponent within ±1000000. A reading whose canonical form would hold
// more than `LENIENT_MAX_DIGITS` digits is refused: one scanned token such as 1e999999 must not
// grow into a million-digit string.
inline constexpr size_t LENIENT_MAX_DIGITS = 4096;
std::optional<Decimal> lenient_decimal(std::string_view text);

// The sum of the two magnitudes (signs ignored), non-negative.
Decimal add_positive(const Decimal& a, const Decimal& b);
// |a| - |b| for |a| >= |b| (signs ignored), non-negative.
Decimal sub_magnitude(const Decimal& a, const Decimal& b);
// The exact signed sum, built from the two magnitude operations.
Decimal add_signed(const Decimal& a, const Decimal& b);
// The value with its sign flipped (zero stays non-negative).
Decimal negated(const Decimal& d);

}  // namespace vesk::typed
