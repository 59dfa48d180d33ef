// Cutting a text into records under a record unit (lines, paragraphs, the whole file, bracket
// blocks, supertokens, the matches of a pattern, and the cuts of the text-structure fields). The
// units and the parse of their names are in lang/record_unit.h.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"
#include "fields/seam.h"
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

// The boundaries of records that follow one another without gaps: 0, each cut, then the text's
// size, so record i is [at[i], at[i + 1]); empty for an empty text. Four bytes a record where a
// Record takes sixteen: the field units cut a log every few bytes.
using Bounds = std::vector<uint32_t>;

// The records between consecutive bounds.
std::vector<Record> records_between(std::span<const uint32_t> bounds);

// The bounds of the units whose records follow one another (seam, bind, bind:Q, auto); nullopt
// for any other unit. Their fields are read a block of positions at a time, so beside the bounds
// the cutting holds a few bytes per position of one block (seam::cuts_by_blocks,
// gravity::ByteBonds); `block` is that block's size, a test knob.
std::optional<Bounds> consecutive_bounds(const RecordUnit& unit, std::string_view text,
                                         uint64_t block = seam::READING_BLOCK);

// The k positions (1 .. n − 1) where bytes bind weakest, by their byte-grain bound (ties by
// position), handed to `take` in position order. The bounds are read a block at a time, three
// times: the high half of the k-th weakest bound's order key, its low half, then the cuts.
void bind_cuts(std::string_view text, uint64_t k, const std::function<void(uint64_t)>& take,
               uint64_t block = seam::READING_BLOCK);

// The same cuts gathered in a list.
std::vector<uint64_t> bind_cuts(std::string_view text, uint64_t k);

// The cuts of the units that read a text-structure field (records_fields.cpp).
std::vector<Record> period_records(std::string_view text);
Bounds seam_bounds(std::string_view text, uint64_t block = seam::READING_BLOCK);
Bounds bind_bounds(std::string_view text, std::optional<double> share, uint64_t block = seam::READING_BLOCK);
Bounds auto_bounds(std::string_view text, uint64_t block = seam::READING_BLOCK);
std::vector<Record> texture_records(std::string_view text);
std::vector<Record> shape_records(std::string_view text);

// The whole text lexed as the record units lex it: no user shapes, blob runs applied.
lexer::TokenList lex_whole(std::string_view text);

// Matched bracket pairs of the lexed text, by start ascending and, at equal starts, end
// descending. A close that does not match the innermost open bracket is ignored.
std::vector<Record> blocks(std::string_view text);

}  // namespace vesk::records
