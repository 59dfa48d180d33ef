/*
 * Tells whether a pattern matches by gathering what the choice of strategy needs and running the
 * strategy's `any` form. The tree entry finds the library shapes or else compiles a program and
 * plans the routes; `is_match_with` then chooses and runs, under one clock reading.
 */
#include "scan/is_match.h"

#include "nfa/nfa_walk.h"
#include "scan/call_lex.h"
#include "scan/cursor.h"
#include "prefilter/prefix_settle.h"
#include "scan/scan.h"
#include "scan/set_road.h"
#include "scan/strategy.h"
#include "shapes/library.h"
#include "token/trace.h"

namespace vesk::engine {

bool is_match(const ast::Pattern& pattern, std::string_view input) {
    cursor::install_clause_readers();
    if (auto library = library::shapes_for(pattern)) {
        // Shapes go with a null program and an empty plan, so nothing is compiled or planned on
        // this road.
        return is_match_with(pattern, &*library, nullptr, input, routes::RoutePlan{});
    }
    const auto program = nfa::compile_unless(pattern, false);
    // Refused for its registers alone, the pattern matches where its copy without bindings does:
    // its names never take it off the road its plain form rides.
    if (!(program && program->runnable()) && pattern.binds_anything() && !pattern.reads_a_register()) {
        // The copy replaces the pattern throughout: program and routes both come from it, so they
        // describe the same tree.
        const ast::Pattern unbound = pattern.without_bindings();
        if (const auto plain = nfa::compile_unless(unbound, false); plain && plain->runnable())
            return is_match_with(unbound, nullptr, &*plain, input, routes::plan_of(unbound));
    }
    return is_match_with(pattern, nullptr, program && program->runnable() ? &*program : nullptr, input,
                         routes::plan_of(pattern));
}

bool is_match_with(const ast::Pattern& pattern, const custom::ShapeSet* library, const nfa::Program* runnable,
                   std::string_view input, const routes::RoutePlan& plan) {
    const strategy::Strategy chosen = strategy::choose(pattern, false, library != nullptr, runnable != nullptr, plan);
    return strategy::any(strategy::Subject{pattern, nullptr, library, nullptr, runnable, plan, typed::read_clock()},
                         chosen.any, input);
}

}  // namespace vesk::engine
