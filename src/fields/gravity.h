// Gravity readings: for every unit of a text at one grain (byte, significant token or
// supertoken), how surprising it is after the units before it (strain) and how strongly the
// units on either side of the cut before it belong together (bound), both in bits, learnt from
// the text itself; and classes of unit types that keep the same company.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lang/ast.h"
#include "token/token.h"

namespace vesk::gravity {

inline constexpr uint16_t NO_CLASS = 16;

// The number of earlier units a unit is compared with, by grain.
uint64_t lag_span(ast::Grain grain);

// The lag tables of one text and grain. Types are the compact ids of the types that occur (a
// type that never occurs has no pairs, so leaving it out changes no reading or class); `lags`
// is the number of lags counted.
struct Field {
    uint64_t type_count = 0;  // compact types
    uint64_t lags = 0;
    uint64_t span = 0;  // the grain's lag span
    std::vector<uint32_t> counts;  // [d − 1][a][b]
    std::vector<uint32_t> before;  // [d − 1][a]
    std::vector<uint32_t> after;   // [d − 1][b]
    std::vector<uint64_t> pairs;   // [d − 1]
    std::vector<float> surprise;   // [d − 1][a][b]; filled for the pairs the text holds

    size_t at(uint64_t d, uint64_t a, uint64_t b) const { return ((d - 1) * type_count + a) * type_count + b; }
};

// Classes 0..15 (16: none) per compact type, from the lag tables.
std::vector<uint16_t> type_classes(const Field& field);

struct DenseTypes {
    std::vector<uint32_t> ids;  // one per key
    uint64_t type_count = 0;
    std::map<std::string, uint32_t> map;  // the kept keys
};

// The 255 most frequent keys (ties by text) get ids 0..254; rarer keys share id 255.
DenseTypes dense_types(std::span<const std::string> keys);

// The byte grain's `bound` readings a block of positions at a time, for a reader that must not
// hold a reading per byte. A bound reads lags 1 to 8 only, and each lag's table is counted alone,
// so the tables of those eight, counted once over the whole text, are Readings::read's own; a
// block's pair terms are then looked up once each and summed per position in its order.
class ByteBonds {
public:
    explicit ByteBonds(std::string_view text);

    // out[u − from] = Readings::read(Byte, text, {}).bound[u], for from ≤ u < to ≤ the text's size.
    void read(uint64_t from, uint64_t to, std::vector<float>& out);

private:
    std::string_view text_;
    std::vector<uint32_t> compact_of_;  // per byte value
    Field field_;
    std::vector<float> terms_;  // [d − 1][i − first]: −surprise of the pair (i, i + d)
};

struct Readings {
    std::vector<std::pair<uint64_t, uint64_t>> spans;  // per unit; empty at the byte grain
    std::vector<uint32_t> types;
    std::vector<float> strain, bound;
    std::vector<uint16_t> classes;  // per type id
    std::vector<float> strain_sorted, bound_sorted;
    std::map<std::string, uint32_t> type_ids;
    ast::Grain grain = ast::Grain::Byte;

    // The tokens are the lex of the same text (unused at the byte grain).
    static Readings read(ast::Grain grain, std::string_view text, std::span<const token::Token> tokens);

    // The unit at a byte position: the byte itself; the token starting exactly there; the
    // supertoken holding it.
    std::optional<size_t> unit_at(uint64_t position) const;

    size_t units() const { return types.size(); }
};

}  // namespace vesk::gravity
