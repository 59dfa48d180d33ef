// Explaining a match of a compiled pattern: the route its scan takes over the input, read off the
// trace recorder, then the explainer's reading of the match.
#include <mutex>

#include "gpu/backend.h"
#include "output/explain.h"
#include "token/trace.h"

namespace vesk::explain {

namespace {

// The recorder is process-wide: two explanations at once would clear each other's queues and
// could report each other's route, so they take turns. Other scans still run meanwhile.
std::mutex g_explaining;

std::string route_held(const compiled::CompiledPattern& p, std::string_view bytes) {
    trace::clear();
    std::vector<trace::Rung> recorded;
    {
        // Lowered on every way out, an unwinding panic included.
        const trace::Hold hold;
        if (p.lexes_under_declared)
            (void)compiled::spans(p, bytes);
        else
            (void)gpu::scan_with_backend(p, bytes);
        recorded = trace::drain_recorded();
    }
    return trace::scan_route(recorded);
}

}  // namespace

std::string route_of(const compiled::CompiledPattern& p, std::string_view bytes) {
    const std::lock_guard<std::mutex> turn(g_explaining);
    return route_held(p, bytes);
}

Explanation explain_match(const compiled::CompiledPattern& p, std::string_view bytes, const engine::Match& match) {
    const std::lock_guard<std::mutex> turn(g_explaining);
    std::string route = route_held(p, bytes);
    const Explainer x = Explainer::build(p.tree, bytes, p.declared);
    return x.explain(match, std::move(route));
}

}  // namespace vesk::explain
