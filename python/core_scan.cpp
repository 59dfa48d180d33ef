#include "core_scan.h"

#include "scan/cursor.h"
#include "scan/scan.h"

namespace vesk_py::core {

using vesk::engine::Match;
using vesk::engine::Span;

std::vector<Match> all(const vesk::ast::Pattern& tree, std::string_view bytes) {
    const std::vector<Span> spans = vesk::engine::scan(tree, bytes);
    return vesk::engine::captures_with_lists(tree, bytes, spans);
}

std::optional<Match> first(const vesk::ast::Pattern& tree, std::string_view bytes) {
    // The first match alone: the search can stop early instead of scanning the whole window.
    const std::optional<Span> span = vesk::cursor::find(tree, bytes);
    if (!span) return std::nullopt;
    std::vector<Match> one = vesk::engine::captures_with_lists(tree, bytes, std::span<const Span>(&*span, 1));
    return std::move(one.front());
}

bool any(const vesk::ast::Pattern& tree, std::string_view bytes) { return vesk::cursor::find(tree, bytes).has_value(); }

}  // namespace vesk_py::core
