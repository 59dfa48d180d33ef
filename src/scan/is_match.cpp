#include "scan/is_match.h"

#include "engine/nfa_walk.h"
#include "scan/call_lex.h"
#include "scan/prefix_settle.h"
#include "scan/scan.h"
#include "scan/set_road.h"
#include "shapes/library.h"
#include "token/trace.h"

namespace vesk::engine {

bool is_match(const ast::Pattern& pattern, std::string_view input) {
    if (auto library = library::shapes_for(pattern)) {
        return is_match_with(pattern, &*library, nullptr, input, routes::RoutePlan{});
    }
    const auto program = nfa::compile_unless(pattern, false);
    return is_match_with(pattern, nullptr, program && program->runnable() ? &*program : nullptr, input,
                         routes::plan_of(pattern));
}

bool is_match_with(const ast::Pattern& pattern, const custom::ShapeSet* library, const nfa::Program* runnable,
                   std::string_view input, const routes::RoutePlan& plan) {
    if (library) return !scan_with_shapes(pattern, input, *library).empty();
    if (const std::optional<bool> early = routes::routed_is_match_early(plan, input)) return *early;
    if (plan.unbound) {
        if (const std::optional<bool> early = routes::routed_is_match_early(*plan.unbound, input)) {
            trace::rung("is_match", "a route, with the bindings off", input.size());
            return *early;
        }
    }
    // Below the parallel-lex threshold the lex itself stops at the first match it holds.
    if (runnable && plan.prefix_settles && !call_lex::in_parts(input)) {
        trace::rung("is_match", "a lex that stops at a match", input.size());
        return call_lex::any_by_stopping_lex(*runnable, input, plan.settle_reach, plan.settle_look);
    }
    // A prefix before the windows of a contained literal: a match near the start costs a lex of
    // a few hundred bytes, where the windows would search a frequent literal over megabytes
    // before giving it up.
    if (runnable && prefilter::a_prefix_holds_a_match(pattern, *runnable, input)) {
        trace::rung("is_match", "a prefix that found one", input.size());
        return true;
    }
    const routes::RoutePlan& windowed = routes::windowed(plan);
    if (windowed.literal_windows) {
        if (auto spans = prefilter::required_window_spans_gated(*windowed.literal_windows, input, true)) {
            trace::rung("is_match", "the windows a literal opens", input.size());
            return !spans->empty();
        }
    }
    // The walk lexes from the start and stops at the first match.
    auto walk = runnable ? nfa::SerialWalk<nfa::OwnedStream>::over_program(pattern, *runnable, input)
                         : nfa::SerialWalk<nfa::OwnedStream>::over(pattern, input);
    if (!walk) {
        trace::rung("is_match", "every match of the whole scan", input.size());
        return !set_road::scan_whole(pattern, input).empty();
    }
    trace::rung("is_match", "the held walk, windowed from the first ask", input.size());
    return walk->next_span(input).has_value();
}

}  // namespace vesk::engine
