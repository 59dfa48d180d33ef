// The built-in shape library: 75 named entries every pattern can use as `\{name}` (token shapes
// with their check-digit guards, lets, word lists and unit kinds), built once per process into
// one shape set, and the guards themselves.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "shapes/custom.h"

namespace vesk::ast {
struct Pattern;
}

namespace vesk::library {

enum class Form : uint8_t { Shape = 0, Let = 1, WordList = 2, UnitKind = 3 };

using Guard = bool (*)(std::string_view);

// One row of the table; every string and list is static.
struct Entry {
    Form form;
    bool any_case = false;               // word lists: the words match in any case
    Guard check = nullptr;               // token shapes: the optional guard
    std::string_view text;               // token shapes: byte pattern; lets: pattern text
    std::span<const std::string_view> words;  // word lists: the words; unit kinds: the unit symbols
    std::string_view cue;                // unit kinds: the name of the cue let
    std::string_view name;
    std::string_view description;
};

// The 75 rows in table order (the order of declaration, which fixes the ids).
std::span<const Entry> table();
// The row of that name, if any.
const Entry* entry(std::string_view name);

// The built set (library flag set; shapes 128..148, kinds 149..164, 38 lets), built on first
// use, exactly once, and shared read-only afterwards.
const custom::ShapeSet& standard();

// The library let (word lists and cue lets included) of that name, the last first.
const ast::Pattern* let_of(std::string_view name);
// The id of the library token shape of that name, else of its unit kind of that name.
std::optional<uint8_t> id_of(std::string_view name);
// The library shapes and kinds a pattern names (ids 128 and up, first mention first) appended to
// an empty set; none when it names none.
std::optional<custom::ShapeSet> shapes_for(const ast::Pattern& pattern);

// ---- Check-digit guards: candidate token bytes -> whether the check holds -------------------

bool iban_guard(std::string_view token);
bool isbn_guard(std::string_view token);
bool vin_guard(std::string_view token);
bool isin_guard(std::string_view token);
bool gs1_guard(std::string_view token);
bool imei_guard(std::string_view token);
bool ethereum_guard(std::string_view token);
bool bitcoin_guard(std::string_view token);
bool github_token_guard(std::string_view token);
bool dns_label_guard(std::string_view token);

// The hashes the guards compute themselves: Keccak-256 as Ethereum uses it (0x01 padding, not
// SHA3's 0x06) and CRC-32/ISO-HDLC (the CRC of zlib and PNG).
std::array<uint8_t, 32> keccak256(std::string_view bytes);
uint32_t crc32(std::string_view bytes);

}  // namespace vesk::library
