// The scan ladder and its siblings over a caller's lex, shape set or start offset.
#include <algorithm>

#include "engine/analyses.h"
#include "nfa/nfa_program.h"
#include "nfa/nfa_scan.h"
#include "nfa/sig_stream.h"
#include "scan/call_lex.h"
#include "scan/cursor.h"
#include "scan/routes.h"
#include "token/blob_runs.h"
#include "scan/scan.h"
#include "scan/set_road.h"
#include "scan/shaping.h"
#include "scan/strategy.h"
#include "shapes/library.h"
#include "token/lexer.h"
#include "token/trace.h"

namespace vesk::engine {

namespace {

// The ladder past its library rung, compiling the program here. `scan_with_shapes` comes back
// here, never to `scan`, when its working set leaves the lex unchanged, so the two entries cannot
// call each other forever.
std::vector<Span> scan_unshaped(const ast::Pattern& pattern, std::string_view input) {
    // A program that comes back may still not be runnable, so both tests are needed before its
    // address is passed on. A null program tells the ladder to choose among the roads that need
    // none.
    const auto program = nfa::compile_unless(pattern, false);
    if (program && program->runnable()) return scan_past_library(pattern, &*program, input);
    // Refused for its registers alone, the pattern has the spans of its copy without bindings:
    // its names never take it off the road its plain form rides.
    if (pattern.binds_anything() && !pattern.reads_a_register()) {
        // The copy and its program travel together, and with no plan given the routes are planned
        // from the copy as well. This is allowed only where no register is read, since a pattern
        // that reads one depends on what was bound.
        const ast::Pattern unbound = pattern.without_bindings();
        if (const auto plain = nfa::compile_unless(unbound, false); plain && plain->runnable())
            return scan_past_library(unbound, &*plain, input);
    }
    return scan_past_library(pattern, nullptr, input);
}

// The index of the first token starting at or after the offset; the token count when none does.
size_t first_token_at_or_after(std::span<const token::Token> tokens, uint32_t from) {
    // A binary search, which needs the tokens in ascending order of start. With starts 0, 4 and 9,
    // an offset of 4 gives index 1, 5 gives index 2 and 10 gives 3, the count.
    const auto it = std::partition_point(tokens.begin(), tokens.end(),
                                         [&](const token::Token& t) { return t.start < from; });
    return static_cast<size_t>(it - tokens.begin());
}

}  // namespace

std::vector<Span> scan_past_library(const ast::Pattern& pattern, const nfa::Program* runnable,
                                    std::string_view input, const routes::RoutePlan* plan) {
    call_lex::CallInput call(input);
    return scan_past_library(pattern, runnable, call, plan);
}

// The clock comes from the call rather than from a new reading, so clauses are judged at the same
// moment as the rest of the call. `own` keeps a plan made here alive until the strategy returns.
std::vector<Span> scan_past_library(const ast::Pattern& pattern, const nfa::Program* runnable,
                                    call_lex::CallInput& call, const routes::RoutePlan* plan) {
    std::optional<routes::RoutePlan> own;
    if (!plan) plan = &own.emplace(routes::plan_of(pattern));
    const strategy::Strategy chosen = strategy::choose(pattern, false, false, runnable != nullptr, *plan);
    return strategy::all(strategy::Subject{pattern, nullptr, nullptr, nullptr, runnable, *plan, call.clock()},
                         chosen.all, call);
}

// The clause readers are installed before anything else, because the engines below may evaluate a
// clause that needs them.
std::vector<Span> scan(const ast::Pattern& pattern, std::string_view input) {
    cursor::install_clause_readers();
    if (auto library = library::shapes_for(pattern)) return scan_with_shapes(pattern, input, *library);
    return scan_unshaped(pattern, input);
}

std::vector<Span> scan_with_shapes(const ast::Pattern& pattern, std::string_view input,
                                   const custom::ShapeSet& shapes) {
    const custom::ShapeSet set = shaping::working_set(pattern, shapes);
    // This test comes before the compile because `scan_unshaped` compiles for itself; the other
    // order would do that work twice.
    if (!shaping::changes_the_lex(set)) return scan_unshaped(pattern, input);
    const auto program = nfa::compile_unless(pattern, false);
    return scan_with_working_set(pattern, input, set, program && program->runnable() ? &*program : nullptr,
                                 typed::read_clock(), nullptr);
}

// `plan` serves only the road where the shapes leave the lex as it is, and there the caller's
// clock is handed on inside the call. Under shapes that change the lex no route is tried: the
// input is lexed with them, and then the program, or the set engine without one, runs over those
// tokens.
std::vector<Span> scan_with_working_set(const ast::Pattern& pattern, std::string_view input,
                                        const custom::ShapeSet& working, const nfa::Program* runnable,
                                        typed::ClockReading clock, const routes::RoutePlan* plan) {
    if (!shaping::changes_the_lex(working)) {
        call_lex::CallInput call(input, clock);
        return scan_past_library(pattern, runnable, call, plan);
    }
    trace::rung("scan", "the engines over a lex under the declared shapes", input.size());
    const lexer::TokenList tokens = shaping::lex_under(input, working);
    if (runnable) {
        // The significant positions are indices into `tokens`, so the two must come from the same
        // lex and are passed on as a pair.
        const std::vector<size_t> significant = nfa::Stitched::significant_of(tokens);
        return nfa::scan_stream(*runnable, clock, pattern, input, nfa::Stitched{tokens, significant});
    }
    return scan_tokens_from(pattern, input, tokens, 0);
}

// `first` is an index into `tokens`, not a byte offset; callers that hold an offset convert it
// first.
std::vector<Span> scan_tokens_from(const ast::Pattern& pattern, std::string_view input,
                                   std::span<const token::Token> tokens, size_t first, const AnalysisNeeds* needs) {
    return set_road::spans_from(pattern, input, tokens, first, needs);
}

std::vector<Span> scan_over_tokens_from(const ast::Pattern& pattern, const nfa::Program* runnable,
                                        typed::ClockReading clock, std::string_view input,
                                        std::span<const token::Token> tokens, uint32_t from) {
    // `first` and `walked` are declared outside the block so that the traced phase ends before the
    // set engine starts, yet its result is kept. The walk may decline with nullopt, and the set
    // engine then resumes from the same token. An empty list is an answer and is returned as such.
    size_t first = 0;
    std::optional<std::vector<Span>> walked;
    {
        auto phase = trace::Phase::begin("the resumed scan: its walk from the anchor");
        first = first_token_at_or_after(tokens, from);
        if (runnable) walked = nfa::scan_serial_from(*runnable, clock, pattern, input, tokens, first);
    }
    if (walked) return std::move(*walked);
    return scan_tokens_from(pattern, input, tokens, first);
}

std::vector<Span> scan_with_shapes_from(const ast::Pattern& pattern, const nfa::Program* runnable,
                                        typed::ClockReading clock, std::string_view input,
                                        const custom::ShapeSet& shapes, uint32_t from) {
    // The optional lets the working set be built inside the traced phase and still live for the
    // scan after it.
    std::optional<custom::ShapeSet> set;
    {
        auto phase = trace::Phase::begin("the resumed scan: its shapes and blob runs");
        set = shaping::working_set(pattern, shapes);
    }
    return scan_with_working_set_from(pattern, runnable, clock, input, *set, from);
}

std::vector<Span> scan_with_working_set_from(const ast::Pattern& pattern, const nfa::Program* runnable,
                                             typed::ClockReading clock, std::string_view input,
                                             const custom::ShapeSet& working, uint32_t from) {
    const custom::ShapeSet* set = &working;
    // Routes are asked only when the shapes leave the lex unchanged, since they are given the
    // pattern and the input but no shapes. When they cannot tell, the road goes on to lex as it
    // would for shapes that matter.
    if (!shaping::changes_the_lex(*set)) {
        if (auto routed = routed_spans_at(pattern, input, from)) return std::move(*routed);
    }
    std::vector<spectral::Span> runs;
    {
        auto phase = trace::Phase::begin("the resumed scan: its blob runs");
        runs = spectral::high_entropy_runs(input);
    }
    lexer::TokenList tokens;
    {
        // The whole input, not only the part from the offset, so that the tokens and analyses
        // before the offset are in place for the patterns that read them.
        auto phase = trace::Phase::begin("the resumed scan: its own lex");
        // The blob runs found above are passed in, and the start of 0 keeps token positions in the
        // coordinates of the whole input, which `from` is compared with afterwards.
        tokens = shaping::lex_under(input, runs, *set, 0);
        trace::counted("the resumed scan: bytes it lexes", input.size());
    }
    return scan_over_tokens_from(pattern, runnable, clock, input, tokens, from);
}

// ---- Compile, then call ---------------------------------------------------------------------------

std::vector<Span> scan_over_tokens_from(const ast::Pattern& pattern, std::string_view input,
                                        std::span<const token::Token> tokens, uint32_t from) {
    // The program sits outside the traced block because the scan uses a pointer into it. A refused
    // pattern goes on with null, which sends it to the set engine.
    std::optional<nfa::Program> program;
    {
        auto phase = trace::Phase::begin("the resumed walk: compiling the program");
        program = nfa::compile_runnable(pattern);
    }
    return scan_over_tokens_from(pattern, program ? &*program : nullptr, typed::read_clock(), input, tokens, from);
}

// The compile happens before the shapes are looked at, so it is paid for even when a route then
// answers. The clock is read after it, once for the whole scan.
std::vector<Span> scan_with_shapes_from(const ast::Pattern& pattern, std::string_view input,
                                        const custom::ShapeSet& shapes, uint32_t from) {
    std::optional<nfa::Program> program;
    {
        auto phase = trace::Phase::begin("the resumed walk: compiling the program");
        program = nfa::compile_runnable(pattern);
    }
    return scan_with_shapes_from(pattern, program ? &*program : nullptr, typed::read_clock(), input, shapes, from);
}

}  // namespace vesk::engine
