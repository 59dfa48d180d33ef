// Field marks: a field as a `fields` line of a pattern file writes it, and the type hint its
// bracketed type names. Shape sets store them; the mark reader and the field build use them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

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

}  // namespace vesk::infer::marks
