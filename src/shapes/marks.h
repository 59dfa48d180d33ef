// Example marks and field marks. An example text writes each value a field takes in place as a
// mark, `{name:text}` (optionally `{[type]name:text}`, and `{name*:text}` for a field that begins
// a record); the readers here take the marks out, leaving the plain text and where each value
// stands. A field mark is a field as a `fields` line of a pattern file writes it, and the hint is
// the type a mark or a field mark names. Shape files and format inference share all of them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace vesk::infer::marks {

// The type a mark gives a field: codes 0..11 name the twelve known types, 255 none.
struct Hint {
    enum : uint8_t {
        Int = 0,
        Double = 1,
        Bool = 2,
        Char = 3,
        String = 4,
        DateTime = 5,
        TimeSpan = 6,
        Guid = 7,
        Version = 8,
        IpAddress = 9,
        MailAddress = 10,
        Uri = 11,
        None = 255,
    };

    // The hint a type name gives ("Int32", " system.int32 ", "System.Net.IPAddress"...): trimmed,
    // ASCII lower-cased, one "system." prefix dropped; None when no type has that name.
    static uint8_t parse(std::string_view type_name);
    // The word messages print for a hint ("int", "double", ...); empty for None.
    static std::string_view name(uint8_t hint);
};

struct FieldMark {
    std::string name;                     // full dotted name, without the star
    std::optional<std::string> type;      // the bracketed type text as written
    std::optional<std::string> accessor;  // trimmed
    bool starred = false;                 // the field begins a record
    uint8_t hint = Hint::None;

    // "{", "[type]" when typed, the name, "*" when starred, ":accessor" when present, "}".
    std::string written() const;
    bool operator==(const FieldMark&) const = default;
};

// One mark read from a text.
struct Mark {
    std::optional<uint32_t> parent;  // the enclosing mark, an earlier index of the same Marked
    std::string name;                // the key as written
    std::optional<std::string> type;  // the bracketed type text as written
    uint32_t start = 0;               // byte offsets into the Marked's text, start < end
    uint32_t end = 0;
    bool starred = false;
    uint8_t hint = Hint::None;
    bool operator==(const Mark&) const = default;
};

// A text with its marks taken out: the plain text, and the marks in the order they opened.
struct Marked {
    std::string text;
    std::vector<Mark> marks;
    bool operator==(const Marked&) const = default;
};

// A failed reading: the message and the column (characters from 1) it is about.
struct MarkError {
    std::string message;
    uint32_t column = 0;
    bool operator==(const MarkError&) const = default;
};

// A failed reading of a text of several lines: the line (from 0) and the column within it.
struct LineMarkError {
    uint32_t line = 0;
    std::string message;
    uint32_t column = 0;
    bool operator==(const LineMarkError&) const = default;
};

struct Scanned {
    Marked marked;
    std::vector<uint32_t> braces;  // per mark, the byte offset of its `{` in the source text
};

// The marks of a `fields` line after its let name: `{name}`, `{[type]name}`, `{name*}`,
// `{name:accessor}` and their combinations, separated by white space or nothing. A bad mark is
// "column {}: {}" with the column (characters from 1) where the mark, or the stray character,
// begins; a text with no mark is "a fields line names at least one field".
Result<std::vector<FieldMark>, std::string> read_field_marks(std::string_view text);

// Reads the marks of one text. `\{`, `\}` and `\\` write the character; any other backslash stays.
Result<Scanned, MarkError> scan(std::string_view text);
// `scan` without the brace offsets.
Result<Marked, MarkError> parse(std::string_view text);
// Reads a text that may span lines into one Marked per non-blank line; a mark spanning lines is
// copied to each line it has text on, and a starred mark spanning lines hands its star to the
// first mark inside it, which must stand on its first non-blank line.
Result<std::vector<Marked>, LineMarkError> parse_lines(std::string_view text);
// The line (line feeds before the offset) and column (characters since the last one, plus one)
// of a byte offset that falls on a character boundary.
LineMarkError line_column(std::string_view text, size_t offset, std::string message);

}  // namespace vesk::infer::marks
