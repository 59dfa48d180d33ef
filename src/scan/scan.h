// The scan entry points and the capture pass. A scan climbs a ladder of ways to find every
// leftmost, non-overlapping match as byte spans, cheapest first: library shapes, routes that read
// bytes, the single-pass engine over a lex, and last the set engine, which answers every pattern.
// A rung that cannot answer declines to the next, so every road returns the set engine's spans.
// The capture pass then resolves the registers of exactly those spans, climbing its own ladder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "nfa/nfa_program.h"
#include "nfa/sig_parts.h"
#include "engine/result.h"
#include "lang/ast.h"
#include "shapes/custom.h"
#include "token/token.h"
#include "values/civil.h"

namespace vesk::engine {

// ---- Scans ----------------------------------------------------------------------------------

// Every match of the pattern over the input. Compile, then call: for tests and a tree used once
// (inference, records' cutting units, the device's host placement); a compiled pattern asks
// `compiled::spans`.
std::vector<Span> scan(const ast::Pattern& pattern, std::string_view input);

namespace routes {
struct RoutePlan;
}

// The ladder past its library rung (routes, the single-pass engine, the set engine), with the
// program the caller compiled (null when the single-pass engine refuses the pattern) and the
// routes it planned (null: planned here).
std::vector<Span> scan_past_library(const ast::Pattern& pattern, const nfa::Program* runnable,
                                    std::string_view input, const routes::RoutePlan* plan = nullptr);
namespace call_lex {
class CallInput;
}
// The same over a call's input, whose lex (made here when a rung needs one) the call's capture
// pass then reads instead of lexing again.
std::vector<Span> scan_past_library(const ast::Pattern& pattern, const nfa::Program* runnable,
                                    call_lex::CallInput& input, const routes::RoutePlan* plan = nullptr);

// Every match, the input lexed under the set plus the library shapes the pattern names.
std::vector<Span> scan_with_shapes(const ast::Pattern& pattern, std::string_view input,
                                   const custom::ShapeSet& shapes);

// The same with the working set read off the pattern once (`shaping::working_set`), the program
// compiled once (null when the single-pass engine refuses the pattern) and the routes planned once,
// run at the call's `clock`.
std::vector<Span> scan_with_working_set(const ast::Pattern& pattern, std::string_view input,
                                        const custom::ShapeSet& working, const nfa::Program* runnable,
                                        typed::ClockReading clock, const routes::RoutePlan* plan);

// The matches starting at or after token `first` of a lex of the whole input, by the set engine.
// `needs`, when given, is what the pattern asks of the analyses, read off its tree earlier.
struct AnalysisNeeds;
std::vector<Span> scan_tokens_from(const ast::Pattern& pattern, std::string_view input,
                                   std::span<const token::Token> tokens, size_t first,
                                   const AnalysisNeeds* needs = nullptr);

// The matches starting at or after the first token that starts at or after byte `from`, by the
// pattern's program compiled once (null when the single-pass engine refuses it) at the call's
// `clock`, else by the set engine.
std::vector<Span> scan_over_tokens_from(const ast::Pattern& pattern, const nfa::Program* runnable,
                                        typed::ClockReading clock, std::string_view input,
                                        std::span<const token::Token> tokens, uint32_t from);

// The same from a byte offset: routed when no shape is involved, else over a lex under the shapes.
std::vector<Span> scan_with_shapes_from(const ast::Pattern& pattern, const nfa::Program* runnable,
                                        typed::ClockReading clock, std::string_view input,
                                        const custom::ShapeSet& shapes, uint32_t from);
// The same under the working set the caller read off the pattern once (`shaping::working_set`).
std::vector<Span> scan_with_working_set_from(const ast::Pattern& pattern, const nfa::Program* runnable,
                                             typed::ClockReading clock, std::string_view input,
                                             const custom::ShapeSet& working, uint32_t from);

// Compile, then call: the two above for a tree used once (tests).
std::vector<Span> scan_over_tokens_from(const ast::Pattern& pattern, std::string_view input,
                                        std::span<const token::Token> tokens, uint32_t from);
std::vector<Span> scan_with_shapes_from(const ast::Pattern& pattern, std::string_view input,
                                        const custom::ShapeSet& shapes, uint32_t from);

// The matches at or after the offset when a route answers; none when every route declines.
std::optional<std::vector<Span>> routed_spans_at(const ast::Pattern& pattern, std::string_view input,
                                                 uint32_t from);

// Every match when a whole-input route answers; none when every route declines.
std::optional<std::vector<Span>> routed_spans(const ast::Pattern& pattern, std::string_view input);
// The routes that never lex.
std::optional<std::vector<Span>> routed_spans_positional(const ast::Pattern& pattern, std::string_view input);

// ---- The capture pass -------------------------------------------------------------------------
// Its rungs are `strategy::captures`; a compiled pattern climbs the list it chose once. The roads
// here take a program (null when the single-pass engine refuses it) and the call's clock reading;
// the entries that take a tree alone compile it first.

// The capture pass under a shape set: `working` is the set the pattern is read under
// (`shaping::working_set`), read off it once. `keep_lists` also lists every binding of each
// register bound inside a repetition.
std::vector<Match> captures_under_working_set(const ast::Pattern& pattern, const nfa::Program* runnable,
                                              const custom::ShapeSet& working, typed::ClockReading clock,
                                              std::string_view input, std::span<const Span> spans, bool keep_lists);

// The registers of known spans over a lex of the whole input the caller holds: the single-pass
// engine first, else the set engine one span after another. Only the set engine keeps list entries.
std::vector<Match> captures_over_lex(const ast::Pattern& pattern, const nfa::Program* runnable,
                                     typed::ClockReading clock, std::string_view input,
                                     std::span<const token::Token> tokens, std::span<const Span> spans,
                                     bool keep_lists);

// Compile, then call: one match per span (spans a scan of this pattern over this input returned),
// in order, with the span's own start and end and the registers the pattern bound there; for tests
// and callers that use a tree once.
std::vector<Match> captures(const ast::Pattern& pattern, std::string_view input, std::span<const Span> spans);
std::vector<Match> captures_with_shapes(const ast::Pattern& pattern, std::string_view input,
                                        const custom::ShapeSet& shapes, std::span<const Span> spans);
// As above, each match also listing every binding of each register bound inside a repetition.
std::vector<Match> captures_with_lists(const ast::Pattern& pattern, std::string_view input,
                                       std::span<const Span> spans);
std::vector<Match> captures_with_shapes_and_lists(const ast::Pattern& pattern, std::string_view input,
                                                  const custom::ShapeSet& shapes, std::span<const Span> spans);
std::vector<Match> captures_routed(const ast::Pattern& pattern, std::string_view input,
                                   std::span<const token::Token> tokens, std::span<const Span> spans,
                                   bool keep_lists);

}  // namespace vesk::engine
