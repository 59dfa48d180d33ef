// Windows over a text held in memory: the first N, the last N, or lines A..B (counted from 1), in
// lines or in records of another unit, turned into a half-open byte range of the text. Windows
// never fail for being out of range: a selection past the end gives an empty or shortened window.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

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

// The window of the `line` unit, found by searching line feeds forward (head, range) or backward
// (tail) without building a list of lines. A line takes its closing line feed; a final line feed
// does not start another, empty line.
ByteWindow line_range(std::string_view text, const Select& select);

// The window over records: from the first chosen record's start to the greatest end among the
// chosen ones, plus the line feed right after it when there is one. Nothing chosen gives an
// empty window at the text's end for a tail, at its start otherwise.
//
// The window of another record unit is this over the records that unit cuts the text into; the
// unit-driven entry point joins line_range and record_range once record units exist.
ByteWindow record_range(std::string_view text, const Select& select, std::span<const RecordSpan> records);

}  // namespace vesk::window
