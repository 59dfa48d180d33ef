// Quantities: a number with a unit (5 kg, 3.2GHz, -40 °C). The unit table, the byte-level
// recogniser the lexer and the byte accelerators use, and the readers that turn a quantity text
// into an exact value in its family's base unit.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "token/token.h"
#include "values/decimal.h"

namespace vesk::quantity {

// 30 families; the tag is the position.
enum class Family : uint8_t {
    Mass, Length, Area, Volume, Temperature, Time, Frequency, Data, DataRate, Ratio,
    Voltage, Current, Power, Resistance, Energy, Charge, Capacitance, Inductance, Pressure, Force,
    Torque, Speed, Throughput, Angle, LuminousFlux, Illuminance, Amount, Level, PowerLevel, Resolution,
};
inline constexpr unsigned FAMILY_COUNT = 30;
// "Mass", "DataRate", ...
const char* family_name(Family f);

// One row: a number x in this unit is x * mantissa * 10^exponent + offset in the base unit.
struct UnitDef {
    std::string_view symbol;
    std::string_view offset;  // decimal text, "0" for most rows
    typed::u128 mantissa;
    int32_t exponent;
    Family family;
};

inline constexpr size_t UNIT_COUNT = 273;
extern const std::array<UnitDef, UNIT_COUNT> UNITS;

// Where the lexer may read a symbol after a number.
enum class Reach : uint8_t {
    Free,   // glued to the number or after one separator
    Glued,  // only glued ("5m" is five metres, "5 m" is not a quantity)
    Never,  // never by the lexer (C, F, H, K); the readers still accept it
};
Reach reach_of(std::string_view symbol);

struct Table {
    // By first byte: (row, reach), longest symbol first, equal lengths in table order.
    std::array<std::vector<std::pair<uint16_t, Reach>>, 256> by_first;
    std::unordered_map<std::string_view, uint16_t> by_symbol;

    // The symbols as a trie over their bytes: one walk from an offset, no longer than the
    // longest symbol, meets every symbol that stands there, however many share its first byte.
    static constexpr uint16_t NO_ROW = UINT16_MAX;
    static constexpr size_t MAX_SYMBOL_BYTES = 16;
    struct TrieNode {
        uint16_t row = NO_ROW;  // the symbol ending here
        Reach reach = Reach::Free;
        std::vector<std::pair<unsigned char, uint32_t>> next;  // by byte, ascending
    };
    std::vector<TrieNode> trie{TrieNode{}};  // node 0 is the root
    size_t longest = 0;                      // bytes of the longest symbol

    // The first one or two bytes of every symbol, so that a word no symbol begins with (most
    // words after a number) is turned away before the walk: one bit per byte pair.
    std::array<bool, 256> one_byte{};  // a symbol of this one byte
    std::array<uint64_t, 65536 / 64> two_bytes{};  // a longer symbol begins with this pair
    bool may_begin(unsigned char b0, int b1) const {
        if (one_byte[b0]) return true;
        if (b1 < 0) return false;
        const size_t pair = size_t{b0} << 8 | static_cast<size_t>(b1);
        return (two_bytes[pair >> 6] >> (pair & 63)) & 1;
    }
};

// Builds the lookup table over `rows` (row numbers index `rows`); a repeated symbol is an
// invariant failure "one unit per symbol: {}".
Table build_table(std::span<const UnitDef> rows);

// The process's table over UNITS, built once on first use.
struct LazyTable {
    const Table& operator*() const;
    const Table* operator->() const { return &**this; }
};
namespace table {
inline constexpr LazyTable TABLE{};
}

struct Quantity {
    typed::Decimal number;  // as written, sign included
    typed::Decimal base;    // in the family's base unit
    std::string unit;       // as written
    Family family;

    // `Quantity { number: Decimal { ... }, base: Decimal { ... }, unit: "kg", family: Mass }`
    std::string debug() const;
    bool operator==(const Quantity&) const = default;
};

// The byte length of the unit symbol at `p`, longest first; `spaced` when a separator preceded
// it (then Glued symbols are not tried). The symbol must not run on into a word character.
std::optional<size_t> symbol_len(std::string_view input, size_t p, bool spaced);
// End of a quantity (optional sign, number, optional separator, unit symbol) starting at `p`.
std::optional<size_t> recognize(std::string_view input, size_t p);
// (number text with its sign, unit text); not trimmed, the unit not checked.
std::optional<std::pair<std::string_view, std::string_view>> split(std::string_view text);
// A quantity of the unit table, else a duration (Time) or byte size (Data) text.
std::optional<Quantity> parse(std::string_view text);
// The reading for a token of the given kind: Percent, ByteSize and Duration tokens use their own
// readers (the unit text is not checked against the table); any other kind reads as `parse`.
std::optional<Quantity> parse_as(token::TokenKind kind, std::string_view text);
// x in `unit`, exactly, in the family's base unit.
typed::Decimal unit_value(const typed::Decimal& x, const UnitDef& unit);

// Which reader a token kind selects (what parse_as decides from the kind).
enum class ReadAs : uint8_t { Percent, ByteSize, Duration, Quantity };
std::optional<Quantity> parse_read_as(ReadAs how, std::string_view text);

}  // namespace vesk::quantity
