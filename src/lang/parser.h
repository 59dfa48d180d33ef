// The parser of the pattern language: a hand-written recursive descent from pattern text to the
// syntax tree. The frame (alternation, sequence, repetition, binds, readers, whole-tree checks) is
// in parser_frame.cpp; atoms, escapes, literals, token classes and register references in
// parser_atoms.cpp; kind predicates, magnitude bodies and the small comparison and number readers
// in parser_preds.cpp; modifier groups, edit groups, assertions, lenses, anchors and second inputs
// in parser_groups.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"
#include "lang/ast.h"
#include "typed/names.h"

namespace vesk::parser {

// The parser's only error: where in the pattern text (a byte offset) and what.
struct ParseError {
    size_t pos = 0;
    std::string msg;

    // "pattern error at byte {}: {}", as users see it.
    std::string display() const;
    bool operator==(const ParseError&) const = default;
};

template <class T>
using PResult = Result<T, ParseError>;

// Parses after an optional leading `(?empty:thompson)` or `(?empty:perl)` directive (both readings
// give the same tree). `names` resolves `\{name}` atoms beyond the built-ins; a shape set
// converts to one, and `parser::parse(text)` beside the shape sets asks the built-in library alone.
PResult<ast::Pattern> parse(std::string_view text, const typed::Names& names);

// Parses with the names of a shape set (its shapes, kinds and lets, then the library's). The tree
// comes back checked (`\G` only at the start; `\K` only where the single-pass engine runs) and
// normalised.
PResult<ast::Pattern> parse_full(std::string_view text, const typed::Names& names);

// A count range `{a}`, `{a,}`, `{a,b}`: the bottom and the optional top.
struct CountRange {
    uint64_t at_least = 1;
    std::optional<uint64_t> at_most;
};

// The state of one parse.
struct Parser {
    std::string_view text;
    const typed::Names& names;
    // Second inputs already read, so that each named input is read and lexed once per parse.
    std::map<std::string, std::shared_ptr<const ast::OtherInput>, std::less<>> inputs;
    size_t pos = 0;
    uint32_t depth = 0;  // nesting levels open: alternations, token classes, field atoms
    uint32_t depth_limit = 250;
    std::optional<orbit::OrbitGroup> orbit_scope;  // of the innermost `(?orbit:G ...)`
    // Nodes copied into this parse from the lets it names. A let is copied where it is named, so
    // lets that each name the one before twice double at every line; past the limit the parse
    // fails instead of growing without bound.
    size_t let_nodes = 0;
    static constexpr size_t LET_NODE_LIMIT = 250'000;

    Parser(std::string_view t, const typed::Names& n) : text(t), names(n) {}

    bool at_end() const { return pos >= text.size(); }
    uint8_t peek() const { return static_cast<uint8_t>(text[pos]); }
    bool peek_is(char c) const { return pos < text.size() && text[pos] == c; }
    bool peek_at_is(size_t at, char c) const { return at < text.size() && text[at] == c; }
    void skip_spaces() {
        while (pos < text.size() && text[pos] == ' ') ++pos;
    }

    // ---- Frame -------------------------------------------------------------------------------
    PResult<ast::Pattern> parse_alt();
    PResult<ast::Pattern> parse_alt_here();
    PResult<ast::Pattern> parse_concat();
    PResult<size_t> parse_number();
    PResult<std::string> parse_name();
    PResult<Unit> expect(char c);
    // Builds the error at a byte offset.
    ParseError perr(size_t at, std::string message) const { return ParseError{at, std::move(message)}; }
    PResult<CountRange> parse_count_range();
    // Opens one nesting level (an alternation, a token class, a field atom); refuses the 251st.
    std::optional<ParseError> enter();
    void leave() { --depth; }
    // `:byte`, `:token`, `:super` after a kin reference; Token when no colon follows.
    PResult<ast::Grain> gravity_grain();

    // ---- Atoms -------------------------------------------------------------------------------
    PResult<ast::Pattern> parse_atom();
    PResult<ast::Pattern> parse_atom_here();
    // `c` is the character after the backslash; the cursor is already past it.
    PResult<ast::Pattern> atom_from_escape(std::string_view c);
    PResult<std::string> read_quoted();
    PResult<ast::Pattern> expand_silhouette(std::string_view tmpl, size_t after);
    static ast::TokenClass quantity_class(const typed::Names& names);
    PResult<ast::Pattern> token_class();
    PResult<ast::Pattern> token_class_here();
    PResult<ast::Pattern> register_reference();
    PResult<ast::Pattern> named_atom();
    // A copy of the let named at `name_at`, counted against LET_NODE_LIMIT.
    PResult<ast::Pattern> let_copy(const ast::Pattern& let, size_t name_at, std::string_view name);
    PResult<ast::Pattern> spectral_atom();
    PResult<ast::Pattern> magnitude_atom();
    // An edit count after `"..."~` or `(...)~`: one byte.
    PResult<uint8_t> edit_count();

    // ---- Kind predicates and magnitude bodies ------------------------------------------------
    // The cursor is at the `{` after a kind atom.
    PResult<ast::Pattern> parse_kind_predicate(token::TokenKind kind);
    // The text between the braces of `\M{...}`; the caller adds the position.
    static Result<ast::MagPred, std::string> magnitude_pred(std::string_view body);
    // `\T{>+1h:t}`: the comparison side and the register side of the body.
    static Result<ast::Atom, std::string> since_atom(std::string_view cmp_text, std::string_view register_text);
    // `!=`, `<=`, `<`, `>=`, `>`, `=` at the cursor, consumed; none (nothing consumed) otherwise.
    std::optional<ast::Cmp> parse_cmp();
    // `-?digits(.digits?)?` at the cursor, read as a double.
    PResult<double> read_real();

    // ---- Groups, assertions, lenses and anchors ----------------------------------------------
    // Entered with the cursor on the `?` after `(`.
    PResult<ast::Pattern> parse_modifier_group();
    // `(...)~k`: the cursor is just after the count; `at` is the group's `(`.
    PResult<ast::Pattern> edit_group(size_t at, ast::Pattern group, uint8_t edits);
    // Entered just after the `~`.
    PResult<ast::Pattern> parse_assertion(bool negated);
    // Entered just after the `@` (no digit follows it).
    PResult<ast::Pattern> parse_lens();
    // The optional `:@NAME` after `@novel` (recurs false) or `@echoed` (recurs true).
    PResult<ast::Pattern> echo_anchor(bool recurs);
    // What follows `@echo`.
    PResult<ast::Pattern> parse_echo_anchor();

  private:
    PResult<ast::Pattern> anchor_word(const std::string& word);
    PResult<ast::Pattern> gravity_anchor(const std::string& word, ast::GravityReading reading);
    PResult<ast::Pattern> phase_anchor();
    PResult<ast::Pattern> clause_list(token::TokenKind kind, std::string_view body, size_t body_at);
};

// Gives an orbit scope to a finished sub-pattern: literals, within-atoms and class members, the
// atoms of edit groups, and echo and join anchors take the group; nothing else changes.
void set_orbit(ast::Pattern& pattern, const orbit::OrbitGroup& group);

}  // namespace vesk::parser
