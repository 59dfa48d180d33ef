// Which whole-input routes a pattern can take, decided once from its tree: a compiled pattern
// holds one plan and every call reads it instead of asking the tree again. A route answers with
// the engines' own spans or declines, and the ladder goes on to the engines.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accel/byte_routes.h"
#include "accel/kind_route.h"
#include "accel/prefilter.h"
#include "engine/result.h"
#include "lang/ast.h"
#include "scan/call_lex.h"
#include "scan/literal_windows.h"
#include "scan/opening_windows.h"

namespace vesk::engine::routes {

struct RoutePlan {
    // The plan of the copy without bindings, tried first: a binding never moves a match, so its
    // routes answer for the pattern too. Null when the pattern binds nothing or reads a register.
    std::shared_ptr<const RoutePlan> unbound;
    prefilter::RequiredTest required;
    // Routes that never lex, tried in this order.
    std::optional<prefilter::WordLiterals> word_literals;
    // The same under the Case group, in lower case, found with ASCII letters folded.
    std::optional<prefilter::WordLiterals> folded_word_literals;
    std::optional<std::string> line_anchored_literal;
    std::optional<uint8_t> word_then_punct;
    std::optional<prefilter::BytePatternRoute> byte_pattern;
    // Routes past them.
    std::optional<prefilter::LiteralWordPunct> literal_word_punct;
    // The windows a contained literal opens; shared, as a plan holds a compiled program.
    std::shared_ptr<const prefilter::LiteralWindowPlan> literal_windows;
    // The windows an opening literal opens, one per occurrence; shared for the same reason.
    std::shared_ptr<const prefilter::OpeningWindowPlan> opening_windows;
    std::optional<std::vector<uint32_t>> kind_sequence;
    std::optional<kind_route::KindRun> kind_run;
    std::optional<kind_route::BalancedAny> balanced;
    // The first-match reading of bare Word, Quoted and Number atoms and runs of Words.
    std::optional<prefilter::KindReading> kind_reading;
    // Whether a prefix of the lex can settle matches at all (prefilter::prefix_can_settle); then
    // how many significant tokens from its start an attempt reads at most when that is bounded
    // (prefilter::settle_reach), and how far past a match its assertions read.
    bool prefix_settles = false;
    std::optional<size_t> settle_reach;
    size_t settle_look = 0;
};

RoutePlan plan_of(const ast::Pattern& pattern);

// Every match when a route answers; none when every route declines.
std::optional<std::vector<Span>> routed_spans(const RoutePlan& plan, std::string_view input);
// The same over a call's input: a kind route reads the call's lex, which later roads of the call
// read in turn.
std::optional<std::vector<Span>> routed_spans(const RoutePlan& plan, call_lex::CallInput& input);
// The routes that never lex.
std::optional<std::vector<Span>> routed_spans_positional(const RoutePlan& plan, std::string_view input);

// The first match from the routes that read bytes only, stopping at it: no match, the match, or
// declined (none).
struct FirstAnswer {
    bool declined = true;
    std::optional<Span> span;  // none: no match
};
FirstAnswer routed_first_early(const RoutePlan& plan, std::string_view input);

// The same adding the routes over the whole input that never lex and the literal windows.
FirstAnswer routed_first(const RoutePlan& plan, std::string_view input);

// The first match starting at or after `from` by a byte route, for a walk over many offsets of
// one input: `reader` is the walk's byte reader, built on first use and kept between calls.
// Records no rung.
FirstAnswer routed_first_at_reading(const RoutePlan& plan, std::string_view input, size_t from,
                                    std::optional<prefilter::ByteReader>& reader);

// The same, else the windows an opening literal opens from the offset, through the same reader:
// how a limited split seeks its next separator.
FirstAnswer routed_first_at_reading_or_windows(const RoutePlan& plan, std::string_view input, size_t from,
                                               std::optional<prefilter::ByteReader>& reader);

// Whether the pattern matches, from the routes that read bytes and the windows an opening literal
// opens, stopping at the first match: none when every route declines.
std::optional<bool> routed_is_match_early(const RoutePlan& plan, std::string_view input);

// The plan whose windows a call tries: the copy without bindings when there is one.
inline const RoutePlan& windowed(const RoutePlan& plan) { return plan.unbound ? *plan.unbound : plan; }

}  // namespace vesk::engine::routes
