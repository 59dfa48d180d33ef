// The capture pass over a lex the caller holds, and the entries that take a tree: they compile,
// choose the capture rungs and climb them as a compiled pattern's call does (`strategy::captures`).

#include "nfa/nfa_flat.h"
#include "nfa/nfa_program.h"
#include "nfa/nfa_scan.h"
#include "scan/call_lex.h"
#include "scan/scan.h"
#include "scan/set_road.h"
#include "scan/shaping.h"
#include "scan/strategy.h"
#include "shapes/library.h"
#include "token/trace.h"

namespace vesk::engine {

namespace {

// The capture rungs of a pattern, its program and its working set, climbed once.
std::vector<Match> climb(const ast::Pattern& pattern, const nfa::Program* runnable, const custom::ShapeSet* working,
                         typed::ClockReading clock, std::string_view input, std::span<const Span> spans,
                         bool keep_lists) {
    // The flat shape is derived from the program, so without a runnable program there is none. It
    // stays in this frame because the subject below carries a bare pointer to it, which must hold
    // until the climb returns.
    const std::optional<nfa::FlatShape> flat = runnable ? nfa::flat_shape(*runnable) : std::nullopt;
    // The rungs are chosen from the presence of the same three things the subject carries: working
    // set, program and flat shape. Keep the two in step, or a rung could be picked whose pointer
    // is null.
    const std::vector<strategy::CaptureRung> rungs =
        strategy::choose_captures(pattern, working != nullptr, runnable != nullptr, flat.has_value());
    // Nothing is lexed here: the input's parts are made when a rung first asks for them. The clock
    // is the one handed in, so a caller that scanned earlier can have its captures read the same
    // time.
    call_lex::CallInput call(input, clock);
    return strategy::captures(strategy::CaptureSubject{pattern, runnable, flat ? &*flat : nullptr, working}, rungs,
                              call, spans, keep_lists);
}

// The plain pass of a tree: the library's shapes when it names any, else past them, with the
// program compiled here.
std::vector<Match> captures_of_tree(const ast::Pattern& pattern, std::string_view input, std::span<const Span> spans,
                                    bool keep_lists) {
    // List registers count only when the caller keeps lists. A pattern with list registers and no
    // other binding gets its bare spans back when `keep_lists` is false, and goes on to the
    // capture rungs when it is true.
    if (!pattern.binds_anything() && !(keep_lists && strategy::has_list_registers(pattern))) {
        trace::rung("captures", "nothing bound, the spans back", input.size());
        return strategy::bare_matches(spans);
    }
    // The optional owns the program and `runnable` only points into it, so it must outlive the
    // climb. A null pointer is a valid outcome: the rungs are then chosen for a pattern without a
    // program.
    const std::optional<nfa::Program> program = nfa::compile_runnable(pattern);
    const nfa::Program* runnable = program ? &*program : nullptr;
    if (auto library = library::shapes_for(pattern)) {
        const custom::ShapeSet working = shaping::working_set(pattern, *library);
        return climb(pattern, runnable, &working, typed::read_clock(), input, spans, keep_lists);
    }
    return climb(pattern, runnable, nullptr, typed::read_clock(), input, spans, keep_lists);
}

// Unlike the plain pass, this one has no early return for a pattern that binds nothing, and it
// does not consult the library: the working set comes from the caller's shapes alone, and the
// chosen rungs decide the rest.
std::vector<Match> captures_of_tree_with_shapes(const ast::Pattern& pattern, std::string_view input,
                                                const custom::ShapeSet& shapes, std::span<const Span> spans,
                                                bool keep_lists) {
    const std::optional<nfa::Program> program = nfa::compile_runnable(pattern);
    const custom::ShapeSet working = shaping::working_set(pattern, shapes);
    return climb(pattern, program ? &*program : nullptr, &working, typed::read_clock(), input, spans, keep_lists);
}

}  // namespace

std::vector<Match> captures_under_working_set(const ast::Pattern& pattern, const nfa::Program* runnable,
                                              const custom::ShapeSet& working, typed::ClockReading clock,
                                              std::string_view input, std::span<const Span> spans, bool keep_lists) {
    return climb(pattern, runnable, &working, clock, input, spans, keep_lists);
}

// Takes no rung choice and builds no call input: `tokens` must already be the lex of `input`, and
// `spans` must be offsets into that same input.
std::vector<Match> captures_over_lex(const ast::Pattern& pattern, const nfa::Program* runnable,
                                     typed::ClockReading clock, std::string_view input,
                                     std::span<const token::Token> tokens, std::span<const Span> spans,
                                     bool keep_lists) {
    // The program answers unless lists are both wanted and present. With `keep_lists` true and a
    // list register in the pattern, even a runnable program is passed over for the set road.
    if (runnable && (!keep_lists || !strategy::has_list_registers(pattern)))
        return nfa::captures_over_compiled(*runnable, clock, pattern, input, tokens, spans);
    return set_road::captures(pattern, input, tokens, spans, keep_lists);
}

// ---- Compile, then call: the entries that take a tree ------------------------------------------

std::vector<Match> captures(const ast::Pattern& pattern, std::string_view input, std::span<const Span> spans) {
    return captures_of_tree(pattern, input, spans, false);
}

std::vector<Match> captures_with_shapes(const ast::Pattern& pattern, std::string_view input,
                                        const custom::ShapeSet& shapes, std::span<const Span> spans) {
    return captures_of_tree_with_shapes(pattern, input, shapes, spans, false);
}

std::vector<Match> captures_with_lists(const ast::Pattern& pattern, std::string_view input,
                                       std::span<const Span> spans) {
    return captures_of_tree(pattern, input, spans, true);
}

std::vector<Match> captures_with_shapes_and_lists(const ast::Pattern& pattern, std::string_view input,
                                                  const custom::ShapeSet& shapes, std::span<const Span> spans) {
    return captures_of_tree_with_shapes(pattern, input, shapes, spans, true);
}

// Compiles the tree and reads the clock on every call, so a caller that already holds a program
// and a clock reading should use `captures_over_lex` directly.
std::vector<Match> captures_routed(const ast::Pattern& pattern, std::string_view input,
                                   std::span<const token::Token> tokens, std::span<const Span> spans,
                                   bool keep_lists) {
    const std::optional<nfa::Program> program = nfa::compile_runnable(pattern);
    return captures_over_lex(pattern, program ? &*program : nullptr, typed::read_clock(), input, tokens, spans,
                             keep_lists);
}

}  // namespace vesk::engine
