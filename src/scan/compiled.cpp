#include "scan/compiled.h"

#include "scan/cursor.h"
#include "scan/scan.h"
#include "shapes/library.h"

namespace vesk::compiled {

using engine::Match;
using engine::Span;

namespace {

const nfa::Program* runnable_of(const CompiledPattern& p) { return p.program ? &*p.program : nullptr; }

// The declared set when a scan lexes under it; null when it declares no token shape or kind.
const custom::ShapeSet* lexing_set(const CompiledPattern& p) {
    return p.lexes_under_declared ? &p.declared : nullptr;
}

// Every match of the spans' captures, with list bindings, past the shape rungs decided at compile.
std::vector<Match> captures_of(const CompiledPattern& p, std::string_view bytes, std::span<const Span> spans) {
    if (const custom::ShapeSet* set = lexing_set(p))
        return engine::captures_with_shapes_and_lists(p.tree, bytes, *set, spans);
    // Nothing bound answers before the library rung, as the tree's own pass does.
    if (p.library && p.binds_anything)
        return engine::captures_with_shapes_and_lists(p.tree, bytes, *p.library, spans);
    return engine::captures_past_library_with_lists(p.tree, runnable_of(p), p.has_list_registers, bytes, spans);
}

}  // namespace

std::shared_ptr<const CompiledPattern> compile(ast::Pattern tree, custom::ShapeSet declared) {
    auto p = std::make_shared<CompiledPattern>();
    p->lexes_under_declared = !declared.shapes.empty() || !declared.kinds.empty();
    p->library = library::shapes_for(tree);
    if (auto program = nfa::compile_unless(tree, false); program && program->runnable())
        p->program = std::move(*program);
    p->binds_anything = tree.binds_anything();
    std::vector<std::string> lists;
    tree.collect_list_registers(lists);
    p->has_list_registers = !lists.empty();
    auto names = std::make_shared<std::vector<std::string>>();
    tree.collect_capture_names(*names);
    p->capture_names = std::move(names);
    auto kinds = std::make_shared<RegisterKinds>();
    tree.collect_capture_kinds(*kinds);
    p->capture_kinds = std::move(kinds);
    p->tree = std::move(tree);
    p->declared = std::move(declared);
    return p;
}

std::vector<Match> all(const CompiledPattern& p, std::string_view bytes) {
    std::vector<Span> spans;
    if (const custom::ShapeSet* set = lexing_set(p))
        spans = engine::scan_with_shapes(p.tree, bytes, *set);
    else if (p.library)
        spans = engine::scan_with_shapes(p.tree, bytes, *p.library);
    else
        spans = engine::scan_past_library(p.tree, runnable_of(p), bytes);
    return captures_of(p, bytes, spans);
}

std::optional<Match> first(const CompiledPattern& p, std::string_view bytes) {
    std::optional<Span> span;
    if (const custom::ShapeSet* set = lexing_set(p)) {
        // Under declared shapes the whole input is scanned and the leftmost span kept.
        const std::vector<Span> spans = engine::scan_with_shapes(p.tree, bytes, *set);
        if (!spans.empty()) span = spans.front();
    } else {
        // The first match alone: the search can stop early instead of scanning the whole input.
        span = cursor::find_with(p.tree, p.library ? &*p.library : nullptr, runnable_of(p), bytes);
    }
    if (!span) return std::nullopt;
    std::vector<Match> one = captures_of(p, bytes, std::span<const Span>(&*span, 1));
    return std::move(one.front());
}

bool any(const CompiledPattern& p, std::string_view bytes) {
    if (const custom::ShapeSet* set = lexing_set(p)) return !engine::scan_with_shapes(p.tree, bytes, *set).empty();
    return cursor::find_with(p.tree, p.library ? &*p.library : nullptr, runnable_of(p), bytes).has_value();
}

}  // namespace vesk::compiled
