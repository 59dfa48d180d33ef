// Record units: the names of the ways a text is cut into records (lines, paragraphs, the whole
// file, bracket blocks, supertokens, the matches of a pattern, the cuts of the text-structure
// fields) and the parse of those names. The cutting itself lives with the scans (scan/records.h);
// the unit sits here, below the shape sets, because a rule of a shape file holds one.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.h"
#include "lang/supertoken.h"

namespace vesk::ast {
struct Pattern;
}

namespace vesk::records {

struct RecordUnit {
    struct Line {};
    struct Paragraph {};
    struct File {};
    struct Period {};
    struct Seam {};
    struct Bind {
        std::optional<double> share;  // 0..100; absent for plain "bind"
    };
    struct Auto {};
    struct Texture {};
    struct Shape {};
    struct Unit {
        std::optional<supertoken::Role> role;  // absent: every supertoken
    };
    struct Block {};
    // Built from a rule's record-start / record-span fields only; never parsed from a name.
    struct RecordStart {
        std::shared_ptr<const ast::Pattern> pattern;
    };
    struct RecordSpan {
        std::shared_ptr<const ast::Pattern> pattern;
    };

    // The alternatives' order is the unit's tag (Line 0 ... RecordSpan 12).
    std::variant<Line, Paragraph, File, Period, Seam, Bind, Auto, Texture, Shape, Unit, Block, RecordStart,
                 RecordSpan>
        kind;

    uint8_t tag() const { return static_cast<uint8_t>(kind.index()); }

    // Reads a unit's name: exact and case-sensitive, "bind:Q" with a share 0..100 and
    // "unit:ROLE" with a supertoken role.
    static Result<RecordUnit, std::string> parse(std::string_view text);
};

}  // namespace vesk::records
