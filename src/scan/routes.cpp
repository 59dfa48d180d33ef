// The whole-input routes. Only the test that no match can exist answers so far; the byte routes,
// literal windows and kind routes decline, which hands every other pattern to the engines.
#include "accel/prefilter.h"
#include "scan/scan.h"
#include "token/trace.h"

namespace vesk::engine {

std::optional<std::vector<Span>> routed_spans_positional(const ast::Pattern& pattern, std::string_view input) {
    if (prefilter::requires_absent_with(pattern, input, nullptr)) return std::vector<Span>{};
    return std::nullopt;
}

std::optional<std::vector<Span>> routed_spans(const ast::Pattern& pattern, std::string_view input) {
    // A binding never moves a match, so a route may answer for the unbound copy; the capture
    // pass resolves the registers later.
    if (pattern.binds_anything() && !pattern.reads_a_register()) {
        const ast::Pattern unbound = pattern.without_bindings();
        if (auto spans = routed_spans(unbound, input)) {
            trace::rung("scan", "a route, with the bindings off", input.size());
            return spans;
        }
    }
    return routed_spans_positional(pattern, input);
}

std::optional<std::vector<Span>> routed_spans_at(const ast::Pattern& pattern, std::string_view input,
                                                 uint32_t from) {
    (void)from;  // the literal windows from an offset are the next route here; none answers yet
    if (prefilter::requires_absent_with(pattern, input, nullptr)) {
        trace::rung("routed_spans_at", "a literal the input does not hold", input.size());
        return std::vector<Span>{};
    }
    return std::nullopt;
}

}  // namespace vesk::engine
