// Where the scan drivers meet the set engine: the only calls they make of it, kept in one
// place so that the ladders above never depend on the set engine's internals.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "set_engine/set_knobs.h"
#include "engine/result.h"
#include "lang/ast.h"
#include "nfa/nfa_relaxed.h"
#include "token/token.h"

namespace vesk::engine {
struct AnalysisNeeds;
}

namespace vesk::engine::set_road {

// What the set engine asks of each input's analyses, read off the tree once for every call of a
// compiled pattern, with what the set engine itself knows of the tree ahead of any input.
AnalysisNeeds needs_of(const ast::Pattern& pattern);

// A looser copy of the pattern (see nfa::relaxed) asked over the set engine's lex before its
// sweep, with the clock reading the call's typed clauses read: where the copy finds no match,
// the sweep, which may walk from every start to the input's end, is spared.
struct LooseCheck {
    const nfa::Relaxed* copy = nullptr;
    typed::ClockReading clock;
};

// Every match of the whole input: the set engine's own lex and sweep. `needs`, when given, is
// AnalysisNeeds::of(pattern), read once by the caller.
std::vector<Span> scan_whole(const ast::Pattern& pattern, std::string_view input, const AnalysisNeeds* needs = nullptr,
                             LooseCheck loose = {});

// The first span `scan_whole` would return, or none; over a short input the attempts stop at the
// first start that matches instead of going on to select every match.
std::optional<Span> first_whole(const ast::Pattern& pattern, std::string_view input,
                                const AnalysisNeeds* needs = nullptr, LooseCheck loose = {});

// The leftmost non-overlapping matches from token index `first` on, every start the selection
// reaches attempted (a leading \G ends no chain here), those of a pattern holding \K reported
// from where its \K stood. `needs`, when given, is AnalysisNeeds::of(pattern), read once by the
// caller.
std::vector<Span> spans_from(const ast::Pattern& pattern, std::string_view input, std::span<const token::Token> tokens,
                             size_t first, const AnalysisNeeds* needs = nullptr);

// Per given start token (ascending, none a whitespace token), the exclusive end token of the
// preferred non-empty match starting there, or none, for a caller that knows no match starts
// anywhere else.
std::vector<std::optional<size_t>> ends_at(const ast::Pattern& pattern, std::string_view input,
                                           std::span<const token::Token> tokens, std::span<const size_t> starts,
                                           const AnalysisNeeds& needs);

// The leftmost matches from token index `first` on of a pattern holding \K, each reported from
// where its \K stood.
std::vector<Span> reset_spans_from(const ast::Pattern& pattern, std::string_view input,
                                   std::span<const token::Token> tokens, size_t first);

// One match per span by one set-engine attempt at each span's start; with `keep_lists`, every
// binding of each register bound inside a repetition. `knobs` turn shortcuts off for tests.
std::vector<Match> captures(const ast::Pattern& pattern, std::string_view input, std::span<const token::Token> tokens,
                            std::span<const Span> spans, bool keep_lists, const set_engine::TestKnobs& knobs = {});

// As `captures` without lists, over windows lexed around the spans (cut at safe line starts, as a
// single span's region is) in place of a lex of the whole input; one call's analyses and memo serve
// every span; no span, nothing lexed. None when the pattern's attempts may read past their lines, a window cannot be
// settled, the windows would lex more than a quarter of the input, or an attempt does not
// reproduce its span: the caller then lexes the whole input.
std::optional<std::vector<Match>> captures_in_windows(const ast::Pattern& pattern, std::string_view input,
                                                      std::span<const Span> spans);

}  // namespace vesk::engine::set_road
