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
#include "base/chunked_text.h"
#include "engine/result.h"
#include "io/edit.h"
#include "scan/compiled.h"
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
    // locate nothing: they re-case and are applied by `apply_all` only. A date field is the
    // digits the stamp writes there, as written (the "3" of `Jul  3 11:00:00`); one it does not
    // write in digits (a month name, a year left out) has no range here. `apply_all` reads every
    // date field as the stamp's value instead.
    std::optional<std::pair<size_t, size_t>> locate(std::string_view text) const;

    bool operator==(const Accessor&) const = default;
};

using Chain = std::vector<Accessor>;

// Applies each accessor to the result of the one before; an absent part becomes the empty text.
// A date part reads the stamp's value, the same way whatever the stamp's form: the year in four
// digits (the year the value is placed in when the stamp leaves it out), the month, day, hour,
// minute and second in two, so that templates and keys group and sort by date. What templates,
// keys and register references read.
std::string apply_all(std::span<const Accessor> chain, std::string_view text);
// The same, but every accessor, date parts included, narrows the text to the part `locate`
// names: what a field found as a part of a token's text reads back (format inference, and the
// fields and records of a pattern), so that it reads the text it was found as.
std::string apply_located(std::span<const Accessor> chain, std::string_view text);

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

// ---- Rendering at matches -----------------------------------------------------------------------
// Every text a reference reads is the input's bytes over a span, decoded as UTF-8 with each
// invalid sequence replaced by U+FFFD, then passed through the reference's accessors; literal
// parts are copied as they stand. A register the match does not know, did not bind or bound to no
// tokens writes nothing: every name was resolved when the template was parsed, so rendering never
// fails. Each function is pure over its arguments and appends to `out` only, so workers may render
// one shared template at different matches concurrently, one buffer each. A span outside `input`
// is an invariant failure.

// The position of the register `name` among the match's own names; none when it has no names or
// not this one.
std::optional<size_t> register_of(const engine::Match& m, std::string_view name);
// Every binding of a register bound under a repetition; null when the match keeps none for it.
const std::vector<engine::Span>* bindings_of(const engine::Match& m, std::string_view name);

// The template at one match found in `input` (offsets of the match are offsets into `input`).
// Registers are found by name among the match's own register names, so the order those names come
// in does not matter; ${N} was turned into a name at parse time.
void render(const Template& t, const engine::Match& match, std::string_view input, std::string& out);
std::string render(const Template& t, const engine::Match& match, std::string_view input);

// The template at a bare span, for a template that reads no register: the span is the whole
// match and every register reference writes nothing.
void render_span(const Template& t, engine::Span span, std::string_view input, std::string& out);

// The values report fields take where a report template is rendered at a match without a report
// line (count_by's keys): start and end are byte offsets into the whole input, line and col read
// "0", every other field the empty text. Axis readings write nothing.
struct ReportAt {
    uint64_t start = 0;
    uint64_t end = 0;
};
void render_report(const Template& t, const engine::Match& match, std::string_view input, const ReportAt& at,
                   std::string& out);

// ---- Rewriting: a template in place of every match --------------------------------------------
// A template of literal text alone is spliced without rendering anything per match; one that
// reads no register is rendered at the bare spans, with no capture pass; one that reads a register
// pays the capture pass, and the pass that keeps every binding only when some reference carries
// an index. The pattern's declared shapes, when it lexes under them, apply throughout.

// Every part is literal text (an empty template too).
bool is_constant(const Template& t);
// Some reference reads a register, not only the whole match.
bool reads_registers(const Template& t);
// Some register reference carries an index: one binding ([N]) or every binding ([*]).
bool reads_lists(const Template& t);

// The input with every match replaced by the template rendered at it.
std::string rewrite(const compiled::CompiledPattern& p, const Template& t, std::string_view input);
// The rewritten input of `rewrite`, made in chunks.
base::ChunkedText rewrite_chunked(const compiled::CompiledPattern& p, const Template& t, std::string_view input);
// The same for the first `n` matches only.
std::string rewrite_n(const compiled::CompiledPattern& p, const Template& t, std::string_view input, size_t n);
// One edit per match, in match order, rendered on the calling thread.
std::vector<files::Edit> edits(const compiled::CompiledPattern& p, const Template& t, std::string_view input);

// The input with each item's byte range replaced by the template rendered at that item. Items are
// ascending, non-overlapping and inside the input (anything else is an invariant failure). From
// PARALLEL_SPLICE_FROM items on, and with two CPUs or more, the render runs on the scheduler's
// workers, one buffer per item; every road gives the same bytes.
std::string splice_parallel(std::string_view input, std::span<const engine::Span> items, const Template& t);
std::string splice_parallel(std::string_view input, std::span<const engine::Match> items, const Template& t);

inline constexpr size_t PARALLEL_SPLICE_FROM = 1024;

// How a splice of `items` renders with `cpus` CPUs available (0: the count could not be had).
enum class SpliceRoad : uint8_t { Constant, Serial, Parallel };
SpliceRoad splice_road(const Template& t, size_t items, size_t cpus);
// The fewest items a parallel leaf renders: at least 64, and about four leaves per CPU.
size_t splice_min_leaf(size_t items, size_t cpus);
// The splices above with the CPU count given rather than asked of the system.
std::string splice_with(std::string_view input, std::span<const engine::Span> items, const Template& t, size_t cpus);
std::string splice_with(std::string_view input, std::span<const engine::Match> items, const Template& t,
                        size_t cpus);

}  // namespace vesk::rewrite
