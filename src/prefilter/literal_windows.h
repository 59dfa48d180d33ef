// The windows a contained literal opens: for a pattern whose matches are at most n tokens long
// and always hold a known literal, only the stretches around the literal's occurrences are lexed
// and scanned. Each window is cut at safe line starts and widened until it holds 2n significant
// tokens of context on both sides of its occurrences, so a window's scan finds exactly the matches
// a scan of the whole input finds there. The rung declines (none) when the windows would lex more
// than 189 per mille of the input; the ladder then scans the whole input.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "accel/prefilter.h"
#include "nfa/nfa_program.h"
#include "engine/result.h"
#include "lang/ast.h"
#include "values/civil.h"

namespace vesk::prefilter {

// What the rung needs of a pattern, decided once: none when no input could take it (no bounded
// length, a resumed chain, a moved start, an input anchor, a reading of the whole input, no
// contained literal, or a program the single pass refuses).
struct LiteralWindowPlan {
    ast::Pattern pattern;
    nfa::Program program;
    size_t bound = 0;  // the most tokens a match takes
    LiteralList literals;
};
std::optional<LiteralWindowPlan> literal_window_plan(const ast::Pattern& pattern);

// The same over a plan made once, its program run at the call's `clock`.
std::optional<std::vector<engine::Span>> required_window_spans_gated(const LiteralWindowPlan& plan,
                                                                     typed::ClockReading clock, std::string_view input,
                                                                     bool first_only);

// Every match (or, with `first_only`, the matches of the first window that holds one, whose
// first is the first match); none when the rung declines. Planned here, at the clock's reading.
std::optional<std::vector<engine::Span>> required_window_spans_gated(const ast::Pattern& pattern,
                                                                     std::string_view input, bool first_only);

// Which plans match somewhere in the input, each asked only in windows around its own longest
// literal's occurrences, taken across every plan in input order; a plan found drops out of the
// search. `declined` when the windows would lex more than the budget, or when `stop_at_first`
// ended the search at the first plan found: `found` then holds only the plans settled so far (a
// found plan matches; an unfound one is undecided). Every plan's program runs at the call's `clock`.
struct WindowHits {
    std::vector<bool> found;
    bool declined = false;
};
WindowHits window_hits(std::span<const LiteralWindowPlan* const> plans, typed::ClockReading clock,
                       std::string_view input, bool stop_at_first);

}  // namespace vesk::prefilter
