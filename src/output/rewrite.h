// The template language that writes text out of a match (replacements, report templates, single
// register references, accessor chains) and the accessors that narrow or re-case what it reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.h"
#include "token/token.h"

namespace vesk::rewrite {

// One part of a text: a URL's host, an address's octets, a version's minor number... A small
// value, copied freely; `n` and `m` carry the count or the 1-based range where the kind has one.
struct Accessor {
    enum class Kind : uint8_t {
        Upper, Lower, Trim, First, Last, Octet, Group, Scheme, Host, Port, Path, Query, User,
        Domain, Major, Minor, Patch, Date, Dir, Name, Ext, Value, Unit,
    };
    Kind kind = Kind::Trim;
    uint64_t n = 0;  // First/Last: the character count; Octet/Group: from; Date: the part (0 year .. 5 second)
    uint64_t m = 0;  // Octet/Group: to

    // The byte range of the part within `text`; nothing when absent or empty. Upper and Lower
    // locate nothing: they re-case and are applied by `apply_all` only.
    std::optional<std::pair<size_t, size_t>> locate(std::string_view text) const;

    bool operator==(const Accessor&) const = default;
};

using Chain = std::vector<Accessor>;

// Applies each accessor to the result of the one before; an absent part becomes the empty text.
std::string apply_all(std::span<const Accessor> chain, std::string_view text);

// A URL part (0 scheme, 1 host, 2 port, 3 path, 4 query) or a path part (0 dir, 1 name, 2 ext);
// empty when absent.
std::string url_part(std::string_view text, unsigned part);
std::string path_field(std::string_view text, unsigned part);

// The accessors that name a part of a token of this kind, with their written names.
std::vector<std::pair<std::string, Accessor>> accessors_locating(token::TokenKind kind);

// A field of a report line; only count_by gives some of them values.
struct ReportField {
    enum class Kind : uint8_t { Path, Line, Col, Start, End, Pattern, Rule, Severity, Message, Fix };
    Kind kind = Kind::Path;

    // Nothing unless `name` is exactly one of the ten written (lower-case) names.
    static std::optional<ReportField> parse(std::string_view name);
    bool operator==(const ReportField&) const = default;
};

struct TemplateError {
    std::string message;
    size_t offset = 0;  // byte offset into the UTF-8 text that was read
};

// What one reference reads.
struct WholeField {};
struct NamedField {
    std::string name;
};
struct IndexedField {
    std::string name;
    uint64_t index = 0;
};
struct EveryField {
    std::string name;
};
using Field = std::variant<WholeField, NamedField, IndexedField, EveryField>;

struct Reference {
    Field field;
    Chain accessors;
};

// The parts a template parses into, rendered in order.
namespace part {
struct Literal {
    std::string text;
};
struct Whole {
    Chain accessors;
};
struct Named {
    std::string name;
    Chain accessors;
};
struct Indexed {
    std::string name;
    Chain accessors;
    uint64_t index = 0;
};
struct Every {
    std::string name;
    Chain accessors;
};
struct Report {
    Chain accessors;
    ReportField field;
};
struct Reading {
    std::optional<uint64_t> index;
    std::string axis;
    std::optional<std::string> key;
    Chain accessors;
};
}  // namespace part

using Part = std::variant<part::Literal, part::Whole, part::Named, part::Indexed, part::Every,
                          part::Report, part::Reading>;

struct Template {
    std::vector<Part> parts;

    // `report` admits report fields and axis readings. ${N} names the N-th capture name (from 1).
    static Result<Template, TemplateError> parse_full(std::string_view text,
                                                      std::span<const std::string> capture_names,
                                                      bool report);
};

// The index a name carries: none, one binding, or every binding ([*]).
struct NoIndex {};
struct EveryIndex {};
using Index = std::variant<NoIndex, uint64_t, EveryIndex>;

struct SplitName {
    std::string base;
    Index index;
};

// One reference's text without `${` and `}`; every error carries `offset`.
Result<Reference, TemplateError> parse_field(std::string_view text, size_t offset,
                                             std::span<const std::string> capture_names);
Result<SplitName, TemplateError> split_index(std::string_view name, size_t offset);
Result<Chain, TemplateError> parse_accessors(std::string_view text, size_t offset);
// The text after `octet` or `group`: N or N-M with 1 <= N <= M.
Result<std::pair<uint64_t, uint64_t>, TemplateError> parse_range(std::string_view text, size_t offset);
// The text after `first` or `last` (`word`): a count of at least 1.
Result<uint64_t, TemplateError> parse_count(std::string_view text, std::string_view word, size_t offset);

}  // namespace vesk::rewrite
