// The capture pass: the registers of the spans a scan returned, by the cheapest way that can
// answer for every span. The cheap ways decline whenever they cannot; the two last ways run an
// engine over a lex of the whole input and reproduce every span or stop on a broken invariant.
#include <string>

#include "nfa/nfa_flat.h"
#include "nfa/nfa_program.h"
#include "nfa/nfa_scan.h"
#include "nfa/sig_parts.h"
#include "scan/call_lex.h"
#include "prefilter/opening_windows.h"
#include "prefilter/prefix_settle.h"
#include "scan/scan.h"
#include "scan/set_road.h"
#include "scan/shaping.h"
#include "shapes/library.h"
#include "token/lexer.h"
#include "token/trace.h"

namespace vesk::engine {

namespace {

// One match per span with no registers: the answer when nothing is bound.
std::vector<Match> bare_matches(std::span<const Span> spans) {
    std::vector<Match> out(spans.size());
    for (size_t i = 0; i < spans.size(); ++i) {
        out[i].start = spans[i].start;
        out[i].end = spans[i].end;
    }
    return out;
}

bool has_list_registers(const ast::Pattern& pattern) {
    std::vector<std::string> names;
    pattern.collect_list_registers(names);
    return !names.empty();
}

// The straight-line form's registers read off every span's bytes, without a lex; none as soon as
// one span does not read.
std::optional<std::vector<Match>> registers_off_the_bytes(const nfa::Program& program, std::string_view input,
                                                          std::span<const Span> spans) {
    const auto flat = nfa::flat_shape(program);
    if (!flat) return std::nullopt;
    std::vector<Match> out(spans.size());
    for (size_t i = 0; i < spans.size(); ++i) {
        const auto read = flat->regs_from_bytes(input, spans[i].start, spans[i].end);
        if (!read) return std::nullopt;
        const std::span<const Span> regs = std::span<const Span>(*read).subspan(1);
        out[i].regs = regs.size() <= 2 ? Regs::inline_of(regs) : Regs::shared_of(regs);
        out[i].start = spans[i].start;
        out[i].end = spans[i].end;
        if (!program.names->empty()) out[i].names = program.names;
    }
    return out;
}

const nfa::Program* pointer_to(const std::optional<nfa::Program>& program) { return program ? &*program : nullptr; }

// The ladder of the plain pass past its library rung, with the caller's program. The shape-aware
// road comes here when its working set leaves the lex unchanged, so that the two never call each
// other again.
std::vector<Match> captures_unshaped(const ast::Pattern& pattern, const nfa::Program* runnable,
                                     typed::ClockReading clock, std::string_view input, std::span<const Span> spans,
                                     bool keep_lists) {
    if (keep_lists && has_list_registers(pattern)) {
        trace::rung("captures", "the set engine, keeping every binding under a repetition", input.size());
        return call_lex::with_tokens(input, [&](std::span<const token::Token> tokens) {
            return captures_over_lex(pattern, runnable, clock, input, tokens, spans, true);
        });
    }
    if (!pattern.binds_anything()) {
        trace::rung("captures", "nothing bound, the spans back", input.size());
        return bare_matches(spans);
    }
    call_lex::CallInput call(input, clock);
    return captures_by_program(pattern, runnable, call, spans);
}

// The plain pass of a tree: the library's shapes when it names any, else past them, with the
// program compiled here.
std::vector<Match> captures_of_tree(const ast::Pattern& pattern, std::string_view input, std::span<const Span> spans,
                                    bool keep_lists) {
    if (!pattern.binds_anything() && !(keep_lists && has_list_registers(pattern))) {
        trace::rung("captures", "nothing bound, the spans back", input.size());
        return bare_matches(spans);
    }
    const std::optional<nfa::Program> program = nfa::compile_runnable(pattern);
    if (auto library = library::shapes_for(pattern))
        return captures_under_working_set(pattern, pointer_to(program), shaping::working_set(pattern, *library),
                                          typed::read_clock(), input, spans, keep_lists);
    return captures_unshaped(pattern, pointer_to(program), typed::read_clock(), input, spans, keep_lists);
}

}  // namespace

std::vector<Match> captures_by_program(const ast::Pattern& pattern, const nfa::Program* runnable,
                                       call_lex::CallInput& call, std::span<const Span> spans) {
    const std::string_view input = call.bytes();
    if (!pattern.binds_anything()) {
        trace::rung("captures", "nothing bound, the spans back", input.size());
        return bare_matches(spans);
    }
    if (runnable) {
        // A few lines lexed at each of a few matches (a first match, rare ones) instead of the
        // whole input; once the call has lexed its input, or matches are dense enough that their
        // windows would lex about as much, the call's one lex serves.
        const bool sparse = !call.lexed() && spans.size() <= input.size() / 1024;
        // A single match (a first match, a search) lexes only the lines around it, cut at safe
        // line starts and holding the tokens an attempt from its start can read.
        if (sparse && spans.size() == 1) {
            if (auto one = prefilter::captures_by_settled_windows(pattern, *runnable, call.clock(), input, spans)) {
                trace::rung("captures", "one span, over its own region", input.size());
                return std::move(*one);
            }
        }
        if (auto read = registers_off_the_bytes(*runnable, input, spans)) {
            trace::rung("captures", "the registers off each match's own bytes", input.size());
            return std::move(*read);
        }
        if (sparse) {
            if (auto windowed = prefilter::captures_by_windows(pattern, *runnable, input, spans)) {
                trace::rung("captures", "a window at each span", input.size());
                return std::move(*windowed);
            }
            // Any other bounded pattern: each span over its own region.
            if (spans.size() > 1) {
                if (auto settled =
                        prefilter::captures_by_settled_windows(pattern, *runnable, call.clock(), input, spans)) {
                    trace::rung("captures", "one span, over its own region", input.size());
                    return std::move(*settled);
                }
            }
        }
        std::vector<Match> matches = call_lex::single_pass_captures(*runnable, pattern, call, spans);
        trace::rung("captures", "an attempt a span, over the lexer's parts", input.size());
        return matches;
    }
    trace::rung("captures", "the set engine over a whole stitched lex", input.size());
    return call_lex::with_tokens(input, [&](std::span<const token::Token> tokens) {
        return captures_over_lex(pattern, runnable, call.clock(), input, tokens, spans, false);
    });
}

std::vector<Match> captures_past_library_with_lists(const ast::Pattern& pattern, const nfa::Program* runnable,
                                                    bool has_lists, call_lex::CallInput& call,
                                                    std::span<const Span> spans) {
    if (!has_lists) return captures_by_program(pattern, runnable, call, spans);
    const std::string_view input = call.bytes();
    trace::rung("captures", "the set engine, keeping every binding under a repetition", input.size());
    return call_lex::with_tokens(input, [&](std::span<const token::Token> tokens) {
        return captures_over_lex(pattern, runnable, call.clock(), input, tokens, spans, true);
    });
}

std::vector<Match> captures_under_working_set(const ast::Pattern& pattern, const nfa::Program* runnable,
                                              const custom::ShapeSet& working, typed::ClockReading clock,
                                              std::string_view input, std::span<const Span> spans, bool keep_lists) {
    const bool lists = keep_lists && has_list_registers(pattern);
    if (!shaping::changes_the_lex(working)) return captures_unshaped(pattern, runnable, clock, input, spans, lists);
    if (!lists && !pattern.binds_anything()) return bare_matches(spans);
    const lexer::TokenList tokens = shaping::lex_under(input, working);
    return captures_over_lex(pattern, runnable, clock, input, tokens, spans, lists);
}

std::vector<Match> captures_over_lex(const ast::Pattern& pattern, const nfa::Program* runnable,
                                     typed::ClockReading clock, std::string_view input,
                                     std::span<const token::Token> tokens, std::span<const Span> spans,
                                     bool keep_lists) {
    if (runnable && (!keep_lists || !has_list_registers(pattern)))
        return nfa::captures_over_compiled(*runnable, clock, pattern, input, tokens, spans);
    return set_road::captures(pattern, input, tokens, spans, keep_lists);
}

// ---- Compile, then call: the entries that take a tree ------------------------------------------

std::vector<Match> captures(const ast::Pattern& pattern, std::string_view input, std::span<const Span> spans) {
    return captures_of_tree(pattern, input, spans, false);
}

std::vector<Match> captures_with_shapes(const ast::Pattern& pattern, std::string_view input,
                                        const custom::ShapeSet& shapes, std::span<const Span> spans) {
    const std::optional<nfa::Program> program = nfa::compile_runnable(pattern);
    return captures_under_working_set(pattern, pointer_to(program), shaping::working_set(pattern, shapes),
                                      typed::read_clock(), input, spans, false);
}

std::vector<Match> captures_with_lists(const ast::Pattern& pattern, std::string_view input,
                                       std::span<const Span> spans) {
    return captures_of_tree(pattern, input, spans, true);
}

std::vector<Match> captures_with_shapes_and_lists(const ast::Pattern& pattern, std::string_view input,
                                                  const custom::ShapeSet& shapes, std::span<const Span> spans) {
    const std::optional<nfa::Program> program = nfa::compile_runnable(pattern);
    return captures_under_working_set(pattern, pointer_to(program), shaping::working_set(pattern, shapes),
                                      typed::read_clock(), input, spans, true);
}

std::vector<Match> captures_routed(const ast::Pattern& pattern, std::string_view input,
                                   std::span<const token::Token> tokens, std::span<const Span> spans,
                                   bool keep_lists) {
    const std::optional<nfa::Program> program = nfa::compile_runnable(pattern);
    return captures_over_lex(pattern, pointer_to(program), typed::read_clock(), input, tokens, spans, keep_lists);
}

}  // namespace vesk::engine
