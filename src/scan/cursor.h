// The first match of a pattern, for callers that need no more than that (the sub-pattern clause
// asks only whether one exists); the matches one at a time; and the pieces between them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "nfa/nfa_program.h"
#include "nfa/nfa_walk.h"
#include "engine/result.h"
#include "lang/ast.h"
#include "scan/routes.h"
#include "shapes/custom.h"

namespace vesk::cursor {

// The span of the leftmost match, or none when there is no match. Compile, then call: for tests
// and a tree used once; a compiled pattern asks `compiled::first_span`.
std::optional<engine::Span> find(const ast::Pattern& pattern, std::string_view input);

// The same with what a compiled pattern decided once: the library shapes the tree names (null
// when none) and its runnable program (null when the single-pass engine refuses it).
// `plan`, when given, is the pattern's route plan made once (null: planned here).
std::optional<engine::Span> find_with(const ast::Pattern& pattern, const custom::ShapeSet* library,
                                      const nfa::Program* runnable, std::string_view input,
                                      const engine::routes::RoutePlan* plan = nullptr);

// The first match and the walk that found it, whose lex the capture pass of the same call reads
// instead of lexing again; no walk when a route or the library rung answered, or the single-pass
// engine refuses the pattern. A short input's lex that stopped once the match settled is kept
// instead of a walk (its first part: the first tokens of the whole lex).
struct Found {
    std::optional<engine::Span> span;
    std::unique_ptr<nfa::SerialWalk<nfa::OwnedStream>> walk;
    std::optional<parallel_lex::OwnedParts> stopped_lex = std::nullopt;
};
Found find_keeping_lex(const ast::Pattern& pattern, const custom::ShapeSet* library, const nfa::Program* runnable,
                       std::string_view input, const engine::routes::RoutePlan* plan = nullptr);

// Whether a `match` clause's sub-pattern matches somewhere in decoded bytes: false when a literal
// it needs is absent; otherwise the match test decides. The search of a clause whose pattern was
// not compiled with its holder (the tree's own entry points); a compiled pattern's clauses hold
// their sub-pattern compiled once.
bool sub_pattern_found(const ast::Pattern& pattern, std::string_view bytes);

// Hands clause evaluation, which sits below the engines, the fields and this road, the search
// above and the texture reader. Every road into this floor that may evaluate a clause calls it
// first (a compile, the tree entry points, the module's load); calling it again changes nothing.
void install_clause_readers();

// The matches in ascending order, one at a time: all computed at once when a route answers
// (cheaper than a walk), else a walk that stops at each match.
class Cursor {
public:
    // Every match of a pattern compiled once, read under no shapes: by its whole-input routes
    // (`routes`, planned once) when one answers, else a walk with `walker` (its program, or
    // another whose spans are its own; null when there is none), else by the set engine. The
    // walk runs at the call's `clock`; `walker` outlives the cursor.
    static Cursor over(const ast::Pattern& pattern, const engine::routes::RoutePlan& routes, const nfa::Program* walker,
                       typed::ClockReading clock, std::string_view input);
    static Cursor of_spans(std::vector<engine::Span> spans, std::string_view input);
    // A walk with `walker` over the whole lex that resumes at the first token starting at or
    // after `from`.
    static Cursor walking_from(const ast::Pattern& pattern, const nfa::Program& walker, typed::ClockReading clock,
                               std::string_view input, size_t from);
    std::optional<engine::Span> next();

private:
    std::string_view input_;
    std::vector<engine::Span> spans_;
    size_t next_ = 0;
    std::unique_ptr<nfa::SerialWalk<nfa::OwnedStream>> walk_;
};

// A byte range of the input between two matches.
struct Piece {
    size_t start = 0;
    size_t end = 0;
    bool operator==(const Piece&) const = default;
};

// The pieces of an input between its matches, each separator sought only when the next piece is
// asked for; at most `limit` pieces, the last being the unsplit rest. The modes that seek
// separators themselves run a pattern compiled once: `walker` is its program (or another whose
// spans are its own; null: none) run at the call's `clock`, and `whole` hands every match of the
// whole input when a mode can tell no more. The pattern and the walker outlive the split.
class Split {
public:
    using Whole = std::function<std::vector<engine::Span>()>;
    static Split over_cursor(Cursor cursor, std::string_view input, uint64_t limit);
    // Separators from ever longer settled prefixes (`first` is the first prefix's answer); the
    // whole input's matches when a prefix no longer settles.
    static Split widening(const ast::Pattern& pattern, const nfa::Program* walker, typed::ClockReading clock,
                          std::string_view input, uint64_t limit, std::vector<engine::Span> first, size_t prefix,
                          Whole whole);
    // Separators sought one at a time from the end of the last by the byte routes and the
    // opening-literal windows of `plan` (which outlives the split), through one byte reader for
    // the whole walk; `first` is their answer from offset 0 (none: no match). Where both decline
    // at a later offset, a walk with `walker` over the whole lex goes on from there (the whole
    // input's matches from there on without one).
    static Split one_at_a_time(const ast::Pattern& pattern, const nfa::Program* walker, typed::ClockReading clock,
                               const engine::routes::RoutePlan& plan, std::string_view input, uint64_t limit,
                               std::optional<prefilter::ByteReader> reader, std::optional<engine::Span> first,
                               Whole whole);
    std::optional<Piece> next();

private:
    std::optional<engine::Span> next_separator();
    std::optional<engine::Span> next_one_at_a_time();

    std::string_view input_;
    size_t piece_start_ = 0;
    uint64_t allowed_ = 0;
    bool finished_ = false;
    std::optional<Cursor> cursor_;
    // The pattern compiled once that the widening prefix and the walk read.
    const ast::Pattern* pattern_ = nullptr;
    const nfa::Program* walker_ = nullptr;
    typed::ClockReading clock_;
    Whole whole_;
    // The widening prefix: its settled separators not yet handed out, and how many were.
    std::vector<engine::Span> pending_;
    size_t pending_next_ = 0;
    size_t handed_ = 0;
    size_t prefix_ = 0;
    // One separator at a time: the routes, their reader, where the next is sought, and the first
    // separator when it is still to be handed out.
    const engine::routes::RoutePlan* routes_ = nullptr;
    std::optional<prefilter::ByteReader> reader_;
    size_t seek_from_ = 0;
    std::optional<std::optional<engine::Span>> first_;
};

// Every piece of a split of the input, up to `limit` pieces (none: no limit).
std::vector<Piece> pieces(Split split);

}  // namespace vesk::cursor
