/*
 * Each query runs the pattern over one window of bytes, and a null `shapes` picks the engine's
 * plain calls over its shape-aware ones. Where registers are wanted, a scan finds the spans first
 * and a captures call then fills them in. Both steps must make the same choice of shapes, so that
 * registers are read under the lexing that found the span.
 */
#include "core_scan.h"

#include "scan/cursor.h"
#include "scan/scan.h"

namespace vesk_py::core {

using vesk::engine::Match;
using vesk::engine::Span;

const vesk::custom::ShapeSet* lexing_shapes(const vesk::custom::ShapeSet& shapes) {
    // The result borrows `shapes`, which must outlive its use. One pattern kind with no token
    // shapes is already enough to give a non-null pointer.
    return shapes.shapes.empty() && shapes.kinds.empty() ? nullptr : &shapes;
}

std::vector<Match> all(const vesk::ast::Pattern& tree, const vesk::custom::ShapeSet* shapes, std::string_view bytes) {
    if (shapes) {
        const std::vector<Span> spans = vesk::engine::scan_with_shapes(tree, bytes, *shapes);
        return vesk::engine::captures_with_shapes_and_lists(tree, bytes, *shapes, spans);
    }
    const std::vector<Span> spans = vesk::engine::scan(tree, bytes);
    return vesk::engine::captures_with_lists(tree, bytes, spans);
}

std::optional<Match> first(const vesk::ast::Pattern& tree, const vesk::custom::ShapeSet* shapes,
                           std::string_view bytes) {
    std::optional<Span> span;
    if (shapes) {
        // Under file shapes the whole window is scanned and the leftmost span kept.
        const std::vector<Span> spans = vesk::engine::scan_with_shapes(tree, bytes, *shapes);
        if (!spans.empty()) span = spans.front();
    } else {
        // The first match alone: the search can stop early instead of scanning the whole window.
        span = vesk::cursor::find(tree, bytes);
    }
    if (!span) return std::nullopt;
    // The captures calls take a run of spans, so the optional's own value is passed as a run of
    // length one.
    std::vector<Match> one =
        shapes ? vesk::engine::captures_with_shapes_and_lists(tree, bytes, *shapes, std::span<const Span>(&*span, 1))
               : vesk::engine::captures_with_lists(tree, bytes, std::span<const Span>(&*span, 1));
    return std::move(one.front());
}

bool any(const vesk::ast::Pattern& tree, const vesk::custom::ShapeSet* shapes, std::string_view bytes) {
    // Existence needs no registers, so the captures step is skipped.
    if (shapes) return !vesk::engine::scan_with_shapes(tree, bytes, *shapes).empty();
    return vesk::cursor::find(tree, bytes).has_value();
}

}  // namespace vesk_py::core
