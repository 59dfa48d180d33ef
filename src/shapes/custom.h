// Shape sets: what a shape or pattern file (or the built-in library) declares: byte-level token
// shapes the lexer tries at each token start, token-level pattern kinds fused into one custom
// token, lets (named sub-patterns), tests, rules and field lines.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/result.h"
#include "lang/record_unit.h"
#include "shapes/marks.h"
#include "token/lexer.h"
#include "typed/names.h"

namespace vesk::bytepat {
struct BytePat;
}
namespace vesk::ast {
struct Pattern;
}

namespace vesk::custom {

// A byte-level token shape; a token made from it has kind Custom(id). The pattern is immutable
// and shared between copies of a set.
struct TokenShape {
    std::string name;
    std::shared_ptr<const bytepat::BytePat> pattern;
    size_t max_len = 0;                         // bound on a match's length in bytes
    bool (*check)(std::string_view) = nullptr;  // optional extra test of the matched bytes
    bool after = false;                         // tried after the built-in typed recognisers
    uint8_t id = 0;                             // 0..127 a file's shapes, 128..255 the library's
    // Facts of the pattern that let the search skip work; the defaults filter nothing.
    std::array<uint64_t, 4> never_first{};   // bytes no match begins with (bit b of word b / 64)
    std::array<uint64_t, 4> never_inside{};  // bytes no match holds anywhere
    size_t span_len = 0;  // the most bytes a match spans, an ASCII class counted as one; 0: max_len
    size_t min_len = 0;   // the fewest bytes a match spans
    std::string held{};  // bytes every match holds in a row; empty: none known
};

// Fills the search facts of a shape from its pattern.
void fill_search_facts(TokenShape& shape);

// A token-level pattern kind; the lexer turns each span it matches into one Custom(id) token.
// A pattern kind's scan over a lex, made once by the floor that holds the engines (the kind's
// program compiled once) for the sets a compiled pattern or a pattern set lexes under: ascending,
// non-overlapping byte spans of its leftmost matches.
struct KindScanner {
    virtual ~KindScanner() = default;
    virtual std::vector<std::pair<uint32_t, uint32_t>> spans(std::string_view bytes,
                                                             std::span<const token::Token> tokens) const = 0;
};

struct PatternKind {
    std::string name;
    std::shared_ptr<const ast::Pattern> pattern;
    std::optional<std::vector<std::string>> units;  // only the library's unit kinds have one
    uint8_t id = 0;
    // Its scan made once; none: a lex scans it from its tree.
    std::shared_ptr<const KindScanner> scanner = nullptr;
};

struct Let {
    std::string name;
    std::shared_ptr<const ast::Pattern> pattern;
};

// The error of every declaration: the text handed to it and what is wrong.
struct ShapeError {
    std::string declaration;
    std::string message;

    // "token shape {}: {}" with the declaration as a quoted literal.
    std::string display() const;
    bool operator==(const ShapeError&) const = default;
};

// A `test` line: texts a declaration should accept, spans it should read out of texts, and texts
// it should reject. Kept with the set and copied with it; nothing runs them.
struct LibTest {
    std::string name;
    std::vector<std::string> accepts;
    std::vector<std::pair<std::string, std::string>> reads;  // (span, the text it is read from)
    std::vector<std::string> rejects;
    std::optional<std::string> source_file;  // the file's path as its loader was given it
    size_t line = 0;                         // the `test` line's number, from 1
    bool operator==(const LibTest&) const = default;
};

// How much a rule's finding weighs; the codes are the order.
enum class Severity : uint8_t { Error = 0, Warning = 1, Note = 2 };

// A named pattern with a message, declared by a `rule` line or block, with the optional parts its
// fields and later one-field lines give. Also a let under its name. Kept with the set and copied
// with it; nothing here reads its fields beyond that let.
struct Rule {
    std::string name;
    std::string pattern_text;  // as written, trimmed
    std::string message;       // a one-line rule's quoted text, escapes resolved; a block's as written
    std::vector<std::string> files;  // file globs
    std::vector<std::shared_ptr<const ast::Pattern>> unless;
    std::vector<std::pair<std::string, std::string>> meta;  // (key, value) in order; keys may repeat
    std::optional<std::string> source_file;  // the file's path as its loader was given it
    std::optional<std::string> fix;           // a fix template as written
    std::shared_ptr<const ast::Pattern> pattern;
    std::optional<records::RecordUnit> record;
    size_t line = 0;  // the `rule` line's number, from 1
    Severity severity = Severity::Warning;
};

// One indented line of a rule block: its line number and its trimmed text.
struct BlockLine {
    size_t line = 0;
    std::string_view text;
};

// The template language lives on a floor above the shape sets, and a rule's message and fix and a
// field line's references are only checked with it, never kept. Its owner fills these in
// (`rewrite::shape_file_checks`); every reader of rule and field lines is handed them.
struct TemplateChecks {
    // The first error of a template as (byte offset within the text, message); none when it
    // parses. `report` admits the fields and readings of a report template.
    std::optional<std::pair<size_t, std::string>> (*template_error)(std::string_view text,
                                                                     std::span<const std::string> capture_names,
                                                                     bool report) = nullptr;
    // The message of a reference, `name` or `name:accessor`, that does not read; none when it does.
    std::optional<std::string> (*reference_error)(std::string_view reference,
                                                  std::span<const std::string> capture_names) = nullptr;
};

// A member of a pattern set that a file's lines add: a let or rule under its name, any other
// pattern line under its line number.
struct Member {
    std::string name;
    std::shared_ptr<const ast::Pattern> pattern;
};

// A shape's id and the absolute end of the token it matches.
using ShapeHit = lexer::ShapeHit;

inline constexpr size_t kMaxFileShapes = 128;

struct ShapeSet {
    std::vector<TokenShape> shapes;
    std::vector<PatternKind> kinds;
    std::vector<Let> lets;  // searched from the last: a later let of a name hides an earlier one
    // Where the last let of each name stands among the first `let_indexed` lets, so that naming a
    // let costs the same in a file of many; lets pushed other than by add_let are searched.
    std::unordered_map<std::string, size_t> let_index;
    size_t let_indexed = 0;
    std::vector<LibTest> tests;
    std::vector<Rule> rules;  // in declaration order; a one-field line replaces one in place
    // Where each rule stands, by name, so a file of many rules reads in linear time; rebuilt from
    // the rules whenever it does not cover them all.
    std::unordered_map<std::string, size_t> rule_index;
    std::vector<std::pair<std::string, std::vector<infer::marks::FieldMark>>> fields;
    std::optional<std::filesystem::path> base_dir;  // relative file names of patterns join it
    bool library = false;  // the built-in library's own set: never falls back to the library
    uint8_t next_id = 0;   // the id the next declared shape or kind takes

    // Non-empty ASCII letters, digits and underscores; not a built-in kind name; not the name of
    // a shape or kind of this set (lets may be declared again).
    Result<Unit, ShapeError> check_name(std::string_view declaration, std::string_view name) const;
    // A name nothing of this set or of the built-in library uses, nor a built-in kind.
    bool is_free(std::string_view name) const;
    Result<uint8_t, ShapeError> take_id(std::string_view declaration);

    // `name = \`byte pattern\``; returns the new shape's id.
    Result<uint8_t, ShapeError> declare(std::string_view declaration, bool after);
    // `name = pattern`; returns the new kind's id.
    Result<uint8_t, ShapeError> declare_kind(std::string_view declaration);
    // `name = pattern`.
    Result<Unit, ShapeError> declare_let(std::string_view declaration);

    // The id of the set's token shape, else pattern kind, of that name (first declared).
    std::optional<uint8_t> id_of(std::string_view name) const;
    // Appends a let, kept in let_index.
    void add_let(Let let);
    // The pattern slot of the set's let of that name (a later let hides an earlier one); null when none.
    const std::shared_ptr<const ast::Pattern>* let_of(std::string_view name) const;

    // What the lexer sees of the set: its token shapes. Lives no longer than the set.
    operator lexer::ShapeView() const;
    // What pattern text may name under the set: its shapes, kinds and lets, then (unless this is
    // the library's own set) the built-in library's; relative files join `base_dir`. Lives no
    // longer than the set.
    operator typed::Names() const;

    // `NAME accepts "text"... reads "span" in "text"... rejects "text"...` (the rest of a `test`
    // line, trimmed) of line `line`.
    Result<Unit, ShapeError> declare_test(std::string_view rest, size_t line);

    // `LET {name} {[type]name} {name*} {name:accessor}...` (the rest of a `fields` line, trimmed):
    // the fields the let above yields, each a capture of its pattern.
    Result<Unit, ShapeError> declare_fields(std::string_view rest, const TemplateChecks& checks);

    // A rule's pattern (or exception or record pattern) parsed under the set as declared so far.
    Result<std::shared_ptr<const ast::Pattern>, ShapeError> rule_pattern(std::string_view text) const;
    // `NAME [error|warning|note] "message" = PATTERN` (the rest of a one-line `rule` line of line
    // `line`): the rule, not yet registered.
    Result<Rule, ShapeError> rule_line(std::string_view rest, size_t line) const;
    // The indented `field = value` lines under `rule NAME` on line `line`: the rule, not yet
    // registered. Every error names the line it concerns.
    Result<Rule, ShapeError> rule_block(std::string_view name, size_t line, std::span<const BlockLine> block) const;
    // One field of a rule other than pattern, message and severity: fix, files, unless, record,
    // record-start, record-span or meta.KEY.
    Result<Unit, ShapeError> rule_field(Rule& rule, std::string_view word, std::string_view value) const;
    // The position of the rule of that name among the rules, or none.
    std::optional<size_t> rule_position(std::string_view name);
    // Checks a new rule of the trimmed line `declaration` (line `line`) and adds it to the rules,
    // to the lets under its name and, with `members`, to the members.
    Result<Unit, ShapeError> register_rule(Rule rule, std::string_view declaration, size_t line,
                                           std::vector<Member>* members, const TemplateChecks& checks);
    // `fix|files|unless|record|record-start|record-span NAME = VALUE` or `meta NAME KEY = VALUE`
    // (`word` and the rest of line `line`): sets that field of the rule of that name declared above.
    Result<Unit, ShapeError> rule_field_line(std::string_view word, std::string_view rest, size_t line,
                                             const TemplateChecks& checks);

    // Reads a shape or pattern file's text, one declaration per line, into the set; blank lines
    // and lines that begin with "#" are passed over. With `members`, every let, every rule and
    // every line that opens with no keyword (a pattern) is also appended to it. A failing line
    // ends the read with "line {}: {}"; what the lines above it declared stays.
    Result<Unit, ShapeError> declare_lines(std::string_view text, std::vector<Member>* members,
                                           const TemplateChecks& checks);

    // An independent deep copy (the immutable patterns and static guards are shared).
    ShapeSet clone() const { return *this; }

    // A copy with the library's token shapes and unit kinds of these ids appended in order,
    // skipping ids the copy already holds and ids that are neither.
    ShapeSet with_library_shapes(const std::vector<uint8_t>& ids) const;

    // The longest token of the shapes of one phase (`after`) that begins at `offset`: the id and
    // absolute end. Shapes are tried in order, each over a window cut to its max_len; a later
    // shape wins only with a strictly further end. An end counts only when it is non-empty, its
    // guard (if any) accepts it, and it does not cut a run of ASCII letters and digits in two.
    static std::optional<ShapeHit> longest_at(const std::vector<TokenShape>& shapes, std::string_view input,
                                              size_t offset, bool after);

    // Whether no token shape of the set matches at any offset of `input` in either phase. The
    // lexer tries shapes only at token starts, which are offsets, so a lex of `input` under the
    // shapes alone (no pattern kinds) is then the plain lex.
    bool matches_nowhere(std::string_view input) const;
};

// A quoted text of a test line whose opening double quote is at `quote_at`: the text with \", \\,
// \n and \t resolved, and the offset just past its closing quote; or the reason it does not read.
Result<std::pair<std::string, size_t>, std::string> read_test_text(std::string_view text, size_t quote_at);

// The 32 names `\{name}` already gives to built-in kinds.
bool is_builtin_kind_name(std::string_view name);


// The ends (relative to the window start) that a shape's byte pattern reaches from offset 0 of the
// window, ascending.
std::vector<size_t> shape_ends(const TokenShape& shape, std::string_view window);

}  // namespace vesk::custom

namespace vesk::parser {

struct ParseError;
// Parses with no declared shapes: `\{name}` finds the built-ins, then the built-in library.
Result<ast::Pattern, ParseError> parse(std::string_view text);

}  // namespace vesk::parser
