// Which whole-input routes a pattern can take, decided once from its tree: a compiled pattern
// holds one plan and every call reads it instead of asking the tree again. A route answers with
// the engines' own spans or declines, and the caller goes on to its next rung.
//
// Each route kind is one small struct with the questions it can answer (every match, the first
// from the start, the first from an offset through a kept reader, whether any) and the trace label
// it answers under. A plan holds the routes the tree admits and, per question, the order in which
// that question tries them; each question is one loop over its order.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "accel/byte_routes.h"
#include "accel/kind_route.h"
#include "accel/prefilter.h"
#include "engine/result.h"
#include "lang/ast.h"
#include "scan/call_lex.h"
#include "prefilter/literal_windows.h"
#include "prefilter/opening_windows.h"

namespace vesk::engine::routes {

// The first match a route read, or no match, or declined (none).
struct FirstAnswer {
    bool declined = true;
    std::optional<Span> span;  // none: no match
};

// ---- The route kinds --------------------------------------------------------------------------
// Questions a kind cannot answer are left out of its struct; the loops read that as a decline.

// An alternation of whole-word literals, found with ASCII letters folded under the Case group.
struct WordLiteralRoute {
    prefilter::WordLiterals literals;
};
// A line-start anchor followed by one such literal.
struct LineAnchoredRoute {
    std::string literal;
};
// A Word then an exact punctuation byte.
struct WordThenPunctRoute {
    uint8_t punct = 0;
};
// A byte-pattern atom with a literal opening.
struct BytePatternRoute {
    prefilter::BytePatternRoute route;
};
// A literal, a Word and an exact punctuation byte.
struct LiteralWordPunctRoute {
    prefilter::LiteralWordPunct route;
};
// The windows a contained literal opens; shared, as a plan holds a compiled program.
struct LiteralWindowsRoute {
    std::shared_ptr<const prefilter::LiteralWindowPlan> plan;
};
// Runs of token kinds over the call's lex.
struct KindSequenceRoute {
    std::vector<uint32_t> codes;
};
// The same runs whose tokens also pass typed comparisons, tested where the kinds line up.
struct TestedSequenceRoute {
    kind_route::TestedSequence sequence;
};
struct KindRunRoute {
    kind_route::KindRun run;
};
struct BalancedRoute {
    kind_route::BalancedAny balanced;
};
// The first-match reading of bare Word, Quoted and Number atoms and runs of Words.
struct KindReadingRoute {
    prefilter::KindReading reading;
};
// The windows an opening literal opens, one per occurrence; shared for the same reason.
struct OpeningWindowsRoute {
    std::shared_ptr<const prefilter::OpeningWindowPlan> plan;
};

using Route = std::variant<WordLiteralRoute, LineAnchoredRoute, WordThenPunctRoute, BytePatternRoute,
                           LiteralWordPunctRoute, LiteralWindowsRoute, KindSequenceRoute, TestedSequenceRoute,
                           KindRunRoute, BalancedRoute, KindReadingRoute, OpeningWindowsRoute>;

// The questions a plan orders its routes for.
enum class Question : uint8_t {
    Spans,             // every match, routes that never lex
    SpansOverLex,      // every match, then the routes past them (kind routes read the call's lex)
    FirstEarly,        // the first match from the start, by the one byte route that reads it
    FirstFrom,         // the first match from an offset, through a reader the caller keeps
    FirstFromWindows,  // the same, then the opening literal's windows
    Any,               // whether any match exists, stopping at the first
};
inline constexpr size_t QUESTIONS = 6;

struct RoutePlan {
    // The plan of the copy without bindings, tried first: a binding never moves a match, so its
    // routes answer for the pattern too. Null when the pattern binds nothing or reads a register.
    std::shared_ptr<const RoutePlan> unbound;
    prefilter::RequiredTest required;
    // The routes the tree admits, each once.
    std::vector<Route> routes;
    // Per question, the indices into `routes` it tries, in order.
    std::vector<uint8_t> order[QUESTIONS];
    // Whether a prefix of the lex can settle matches at all (prefilter::prefix_can_settle); then
    // how many significant tokens from its start an attempt reads at most when that is bounded
    // (prefilter::settle_reach), and how far past a match its assertions read.
    bool prefix_settles = false;
    std::optional<size_t> settle_reach;
    size_t settle_look = 0;
    // A pattern no prefix settles for its anchors alone, whose first match a prefix from the
    // input's start still settles (prefilter::first_of_a_line_anchored_prefix): the held walk
    // asks that prefix before it lexes the whole input.
    bool anchored_prefix = false;
    // Such a pattern that no match can start past the input's first significant token (it opens
    // with `\A`): how many tokens from there its one attempt reads, with the one an anchor after
    // its end reads. The lex stops once that attempt is settled.
    std::optional<size_t> start_only_reach;
    // Such a pattern whose every match opens at a line's first token (it leads with `^`): the same
    // reach. Over an input of one line the first token is the only line start, so the one attempt
    // there settles the answer as for `\A`.
    std::optional<size_t> line_start_reach;
    // Such a pattern with no input-start anchor, whose attempts read a line start as they read it
    // in the whole input: over many lines each line start is lexed and attempted on its own, the
    // rest of each line skipped (call_lex::line_start_spans).
    bool line_walk = false;
    // Why the pattern has no opening-literal windows, reported where a call would try them.
    prefilter::OpeningWindowDecline opening_declined;
    // Windows of an opening literal the rungs decline (a bounded sequence that is not flat, a
    // folded literal, a comparison): a faster way that the rungs after them take inside their
    // own, under their own labels. Null when the pattern has none.
    std::shared_ptr<const prefilter::OpeningWindowPlan> wider_windows;

    // The route of kind R when the plan holds one.
    template <class R>
    const R* find() const {
        for (const Route& r : routes)
            if (const R* hit = std::get_if<R>(&r)) return hit;
        return nullptr;
    }
    // The folded word-literal route is a second route of the same kind.
    const WordLiteralRoute* word_literals(bool folded) const {
        for (const Route& r : routes)
            if (const auto* hit = std::get_if<WordLiteralRoute>(&r); hit && hit->literals.folded == folded) return hit;
        return nullptr;
    }
    const std::vector<uint8_t>& order_of(Question q) const { return order[static_cast<size_t>(q)]; }
};

RoutePlan plan_of(const ast::Pattern& pattern);

// How many significant tokens from the input's first the one attempt a pattern can make over this
// input reads (with the one an anchor after its end reads), when no match can start past that
// first token: it opens at the input's start, or at a line's start over an input of one line
// (no line feed before its trailing blanks). None when matches may start further on.
std::optional<size_t> one_attempt_reach(const RoutePlan& plan, std::string_view input);

// Reports, where a call would try the opening-literal windows (`first`: the first-match rung),
// why the pattern has none.
void report_no_windows(const RoutePlan& plan, size_t bytes, bool first);

// Every match when a route answers; none when every route declines.
std::optional<std::vector<Span>> routed_spans(const RoutePlan& plan, std::string_view input);
// The same over a call's input: a kind route reads the call's lex, which later roads of the call
// read in turn.
std::optional<std::vector<Span>> routed_spans(const RoutePlan& plan, call_lex::CallInput& input);
// The same, leaving out the windows around literals when `windows` is off: for a caller that
// lexes a short input once for many patterns, where one window costs about that whole lex.
std::optional<std::vector<Span>> routed_spans(const RoutePlan& plan, call_lex::CallInput& input, bool windows);
// The routes that never lex.
std::optional<std::vector<Span>> routed_spans_positional(const RoutePlan& plan, std::string_view input);
// Every match from the routes that read the call's lex alone (runs of token kinds), for a call
// whose lex may start past its input's first token (a stream's kept lex from where its scan
// resumes): the other routes read the bytes from the start. None when no such route answers.
std::optional<std::vector<Span>> routed_spans_over_lex_alone(const RoutePlan& plan, call_lex::CallInput& input);

// The first match from the routes that read bytes only, stopping at it: no match, the match, or
// declined (none).
// `literals_found` as for `routed_is_match_early`.
FirstAnswer routed_first_early(const RoutePlan& plan, std::string_view input, bool literals_found = false);

// The same adding the routes over the whole input that never lex and the literal windows.
FirstAnswer routed_first(const RoutePlan& plan, std::string_view input);

// The first match starting at or after `from` by a byte route, for a walk over many offsets of
// one input: `reader` is the walk's byte reader, built on first use and kept between calls.
// Records no rung.
FirstAnswer routed_first_at_reading(const RoutePlan& plan, std::string_view input, size_t from,
                                    std::optional<prefilter::ByteReader>& reader);

// The same, else the windows an opening literal opens from the offset (the wider ones too, after
// the rung declined them), through the same reader: how a limited split seeks its next separator.
FirstAnswer routed_first_at_reading_or_windows(const RoutePlan& plan, std::string_view input, size_t from,
                                               std::optional<prefilter::ByteReader>& reader);

// Whether the pattern matches, from the routes that read bytes and the windows an opening literal
// opens, stopping at the first match: none when every route declines.
// With `windows` false the windows an opening literal opens decline: a caller sharing one lex of a
// short input between many patterns lexes less than their windows would.
// With `literals_found` the caller has already found every required literal in the input (a set's
// literal index), so only the bare kind's test is left of the absence check.
std::optional<bool> routed_is_match_early(const RoutePlan& plan, std::string_view input, bool windows = true,
                                          bool literals_found = false);

// The plan whose windows a call tries: the copy without bindings when there is one.
inline const RoutePlan& windowed(const RoutePlan& plan) { return plan.unbound ? *plan.unbound : plan; }

}  // namespace vesk::engine::routes
