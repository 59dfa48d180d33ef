// What a field build ends in: the pattern it built with the report on it (`Built`), or the
// reason it stopped (`BuildError`). Plain owned values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.h"
#include "infer/build_records.h"
#include "shapes/marks.h"

namespace vesk::engine {
struct Match;
}

namespace vesk::infer::build {

// A field's value where it has one: one text, or every text of a list or repeating field.
struct Value {
    struct Text {
        std::string text;
        bool operator==(const Text&) const = default;
    };
    struct List {
        std::vector<std::string> texts;
        bool operator==(const List&) const = default;
    };
    std::variant<Text, List> value;
    bool operator==(const Value&) const = default;
};

struct Field {
    std::optional<size_t> parent;  // the field whose mark holds this one's, an earlier index
    std::string name;              // full dotted name
    std::string template_ref;      // the field's reference in a report template, e.g. ${ip}
    std::optional<std::string> accessor;
    std::optional<std::string> type;  // as a mark or a fields line wrote it
    bool starts_record = false;
    bool list = false;
    bool repeats = false;
    uint8_t hint = marks::Hint::None;
    bool operator==(const Field&) const = default;

    // The name after its last dot.
    std::string_view key() const;

    // One text as this field reads it: through the accessor chain when there is one. Nothing for
    // an empty text or an empty part; the accessor parser's message when the chain does not parse.
    Result<std::optional<std::string>, std::string> read(std::string_view text) const;
    // The field's value in one match over `input`: its register's text, or every binding's for a
    // list or repeating field. Nothing when the match binds nothing there or reads nothing.
    Result<std::optional<Value>, std::string> value_in(const engine::Match& match, std::string_view input) const;
};

struct Shape {
    std::string pattern;        // the branch's text
    std::vector<size_t> lines;  // rows, ascending
    std::vector<Reach> reach;   // per field
    bool operator==(const Shape&) const = default;
};

struct Row {
    std::optional<size_t> shape;  // none for a line with no token
    std::string text;             // marks removed
    std::vector<std::optional<Value>> values;  // per field
    bool operator==(const Row&) const = default;
};

struct Record {
    std::vector<size_t> lines;  // rows, in row order
    std::vector<std::optional<Value>> values;
    bool operator==(const Record&) const = default;
};

struct Built {
    std::string pattern;  // one branch per shape
    std::vector<Field> fields;
    std::vector<Shape> shapes;
    std::vector<Row> rows;
    std::vector<Record> records;
    std::string name = "extract";
    std::vector<std::string> against;
    std::vector<std::string> declarations;  // minted `shape` lines
    std::vector<std::pair<std::string, std::vector<std::string>>> classes;
    bool unanchored = false;  // bare branches joined by " || ", else anchored joined by " | "
    bool operator==(const Built&) const = default;

    // The build as a pattern file: a header, the minted declarations, one let per shape, the let
    // joining them, the fields line and a test line; every line ends with a line feed.
    std::string file() const;
    // The report template: every field's reference, joined by the two characters \t.
    static std::string format(const std::vector<Field>& fields);
};

// The text as a test-line text: in double quotes, with \" \\ \t \n escaped and nothing else.
std::string quoted(std::string_view text);

// Why a field build stopped. Lines and counter-examples are counted from 0 here and shown from 1.
struct BuildError {
    struct NoTokens {};
    struct NotAName {
        std::string name;
    };
    struct ValueNowhere {
        std::string field, value;
    };
    struct ValueTwice {
        std::string field, value;
        size_t line = 0;
    };
    struct ListUneven {
        std::string field;
        size_t line = 0;
    };
    struct MarkInsidePart {
        std::string field;
        size_t line = 0;
    };
    struct RecordsDiffer {
        std::string field;
        size_t line = 0;
    };
    struct PartUnread {
        std::string field;
        size_t line = 0;
    };
    struct SameText {
        std::string field, other;
        size_t line = 0;
    };
    struct PlacedOtherwise {
        std::string field;
        size_t line = 0;
    };
    struct NotOfType {
        std::string field, value;
        size_t line = 0;
        uint8_t hint = marks::Hint::None;
    };
    struct NotParsed {
        std::string pattern, message;
    };
    struct Unmatched {
        std::string pattern;
        size_t line = 0;
    };
    struct ReadsOtherwise {
        std::optional<Value> stands, read;
        std::string field, pattern;
        size_t line = 0;
    };
    struct CounterMatched {
        std::string pattern;
        size_t counter = 0;
    };
    struct MintRefused {
        std::string declaration, message;
    };
    std::variant<NoTokens, NotAName, ValueNowhere, ValueTwice, ListUneven, MarkInsidePart, RecordsDiffer, PartUnread,
                 SameText, PlacedOtherwise, NotOfType, NotParsed, Unmatched, ReadsOtherwise, CounterMatched, MintRefused>
        error;

    std::string display() const;
};

}  // namespace vesk::infer::build
