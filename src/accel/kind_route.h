// Kind routes: patterns that say only which kinds of tokens a match is made of (a fixed sequence
// of kinds, a run of one kind, a bracket group and whatever it holds) answered from the
// significant parts of a lex, without compiling a program or running an engine. Each returns the
// engines' own leftmost, non-overlapping spans.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "accel/parallel_lex.h"
#include "lang/ast.h"
#include "token/lexer.h"
#include "token/token.h"
#include "values/civil.h"

namespace vesk::kind_route {

using KindSpan = std::pair<uint32_t, uint32_t>;

// The kind codes of a Concat of Kind atoms (or one such atom), each exact counted repeat {n} of a
// Kind atom giving n codes; none for any other shape, Whitespace or Custom kinds.
std::optional<std::vector<uint32_t>> kind_sequence(const ast::Pattern& pattern);

// A line test a place's token must pass: `^` (or a look at it) asks whether the token opens its
// line, `$` whether it ends it; `want` is false under a negated look.
struct LineCheck {
    bool end = false;
    bool want = true;
};

// A fixed sequence whose tokens may also have to pass a typed comparison on their kind
// (`\T{>=2000-01-01}`, `\W \N{>0}`) or line tests (`^ \W \N`, `!~($) \W \N`, `\W \N $`): the
// codes, per code the comparison its token must pass besides its kind (none: its kind alone), and
// per place the line tests that stand before it, one place more than the codes for the token
// after the match. Made only when it holds a comparison or a line test, so a plain sequence keeps
// the cheaper scan.
struct TestedSequence {
    std::vector<uint32_t> codes;
    std::vector<std::optional<ast::Atom::KindPred>> tests;
    std::vector<std::vector<LineCheck>> lines;
    // Whether a test reads the token after the match.
    bool reads_past_the_match() const { return !lines.empty() && !lines.back().empty(); }
};
std::optional<TestedSequence> tested_kind_sequence(const ast::Pattern& pattern);

// A greedy counted repeat with 1 <= min < max over a Kind atom (not Whitespace or Custom).
struct KindRun {
    uint32_t code = 0;
    uint64_t min = 1;
    uint64_t max = 2;
};
std::optional<KindRun> kind_run(const ast::Pattern& pattern);

// A balanced group whose body is a star of Any: the bracket (none: any bracket).
struct BalancedAny {
    std::optional<token::BracketKind> bracket;
};
std::optional<BalancedAny> balanced_any(const ast::Pattern& pattern);

// Consecutive tokens matching the codes, leftmost first, across part borders.
std::vector<KindSpan> scan_kind_sequence(std::span<const uint32_t> codes, std::span<const lexer::Significant> parts);
// The same over a tested sequence: a token takes its place when its kind is the code and its
// bytes in `input` pass the place's comparison at the call's clock. Every match has the
// sequence's length, so filtering the candidates leaves the engines' leftmost spans.
std::vector<KindSpan> scan_tested_sequence(const TestedSequence& sequence, std::string_view input,
                                           typed::ClockReading clock, std::span<const lexer::Significant> parts);
// Runs of one kind taken greedily up to max tokens, kept from min tokens on. 1 <= min < max.
std::vector<KindSpan> scan_kind_run(uint32_t code, uint64_t min, uint64_t max,
                                    std::span<const lexer::Significant> parts);
// The same two scans over the input lexed a slab at a time (parallel_lex::lex_significant_slabs),
// each slab dropped once read: the same spans as over a whole lex, with a slab's tokens held.
std::vector<KindSpan> scan_kind_sequence_slabs(std::span<const uint32_t> codes, std::string_view bytes,
                                               const parallel_lex::Cutting& cutting,
                                               size_t slab_bytes = parallel_lex::SLAB_BYTES);
std::vector<KindSpan> scan_tested_sequence_slabs(const TestedSequence& sequence, std::string_view bytes,
                                                 typed::ClockReading clock, const parallel_lex::Cutting& cutting,
                                                 size_t slab_bytes = parallel_lex::SLAB_BYTES);
std::vector<KindSpan> scan_kind_run_slabs(uint32_t code, uint64_t min, uint64_t max, std::string_view bytes,
                                          const parallel_lex::Cutting& cutting,
                                          size_t slab_bytes = parallel_lex::SLAB_BYTES);
// Outermost, leftmost complete bracket groups of the kind (none: any bracket).
std::vector<KindSpan> scan_balanced_parts(std::optional<token::BracketKind> bracket,
                                          std::span<const parallel_lex::PairedPart> parts);

}  // namespace vesk::kind_route
