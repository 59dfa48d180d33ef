// Windows over a text held in memory: the first N, the last N, or lines A..B (counted from 1), in
// lines or in records of another unit, turned into a half-open byte range of the text. Windows
// never fail for being out of range: a selection past the end gives an empty or shortened window.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"

namespace vesk::window {

struct Head {
    uint64_t n;
    bool operator==(const Head&) const = default;
};
struct Tail {
    uint64_t n;
    bool operator==(const Tail&) const = default;
};
// Both ends included, numbered from 1; an absent end is the text's start or end.
struct Range {
    std::optional<uint64_t> from;
    std::optional<uint64_t> to;
    bool operator==(const Range&) const = default;
};

struct Select {
    std::variant<Head, Tail, Range> part;
    bool operator==(const Select&) const = default;

    // Reads "A..B", "A..", "..B" or "A". Never yields 0 for an end, nor `from` after `to`. The
    // message quotes the whole text as passed; callers prefix it with the argument's name.
    static Result<Select, std::string> parse_range(std::string_view text);
};

// A half-open byte range [start, end) of a text, start <= end <= the text's length.
struct ByteWindow {
    size_t start = 0;
    size_t end = 0;
    bool operator==(const ByteWindow&) const = default;
};

// One record of a text as a record unit cuts it: its end excludes the line feed that closes it.
struct RecordSpan {
    size_t start = 0;
    size_t end = 0;
};

// The lines of a text without their line feeds; a final line feed does not start an empty line.
std::vector<RecordSpan> lines(std::string_view text);

// A record unit as windows count it. Lines are found by searching line feeds; paragraphs have
// file readers of their own that read only as far as the window needs; every other unit cuts the
// whole text. The cutting itself lives with the record units, a floor above: `records` is their
// cut of a text, required for Paragraph and Other.
struct UnitCut {
    enum class Road : uint8_t { Line, Paragraph, Other };
    Road road = Road::Line;
    std::function<std::vector<RecordSpan>(std::string_view)> records;
};

// Moves every record end that falls inside a UTF-8 character back to that character's start, so
// records of text are whole characters; a record left empty by the move (it lay inside one
// character) is dropped. Cuts of units that weigh bytes (bind, seam, auto ...) land anywhere.
// Only a well-formed sequence counts as a character: a stray continuation byte is cut as it is.
void whole_characters(std::string_view text, std::vector<RecordSpan>& records);

// The same for records given by their consecutive bounds (record i is [at[i], at[i + 1])): each
// bound moves back to its character's start, and a bound that meets the one before (a record
// left empty) is dropped.
void whole_characters(std::string_view text, std::vector<uint32_t>& bounds);

// The window of the `line` unit, found by searching line feeds forward (head, range) or backward
// (tail) without building a list of lines. A line takes its closing line feed; a final line feed
// does not start another, empty line.
ByteWindow line_range(std::string_view text, const Select& select);

// The window over records: from the first chosen record's start to the greatest end among the
// chosen ones, plus the line feed right after it when there is one. Nothing chosen gives an
// empty window at the text's end for a tail, at its start otherwise.
ByteWindow record_range(std::string_view text, const Select& select, std::span<const RecordSpan> records);

// The window of a text under any unit: line_range for lines, record_range over the unit's records
// otherwise.
ByteWindow range_of(std::string_view text, const Select& select, const UnitCut& unit);

}  // namespace vesk::window
