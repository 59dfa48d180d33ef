// Cutting a text into records under a record unit (lines, paragraphs, the whole file, bracket
// blocks, supertokens, the matches of a pattern, and the cuts of the text-structure fields). The
// units and the parse of their names are in lang/record_unit.h.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"
#include "io/window.h"
#include "lang/record_unit.h"
#include "lang/supertoken.h"
#include "token/lexer.h"

namespace vesk::ast {
struct Pattern;
}

namespace vesk::records {

// A record: a byte span of the text, end exclusive.
using Record = window::RecordSpan;

// The records of a text under a unit, in order; an empty text gives none.
std::vector<Record> records(const RecordUnit& unit, std::string_view text);

// Lines without their line feeds; a final line feed does not start an empty line.
std::vector<Record> lines(std::string_view text);

// Maximal runs of non-blank lines (a blank line holds only whitespace bytes).
std::vector<Record> paragraphs(std::string_view text);

// The boundaries 0, each cut below n in the order given, then n; each increasing pair is one
// record. Cuts are expected ascending and are not sorted.
std::vector<Record> between_cuts(std::span<const size_t> cuts, size_t n);

// The k positions (1 .. n − 1) where bytes bind weakest, by their byte-grain bound (ties by
// position), in position order.
std::vector<uint64_t> bind_cuts(std::string_view text, uint64_t k);

// The cuts of the units that read a text-structure field (records_fields.cpp).
std::vector<Record> period_records(std::string_view text);
std::vector<Record> seam_records(std::string_view text);
std::vector<Record> bind_records(std::string_view text, std::optional<double> share);
std::vector<Record> auto_records(std::string_view text);
std::vector<Record> texture_records(std::string_view text);
std::vector<Record> shape_records(std::string_view text);

// The whole text lexed as the record units lex it: no user shapes, blob runs applied.
lexer::TokenList lex_whole(std::string_view text);

// Matched bracket pairs of the lexed text, by start ascending and, at equal starts, end
// descending. A close that does not match the innermost open bracket is ignored.
std::vector<Record> blocks(std::string_view text);

}  // namespace vesk::records
