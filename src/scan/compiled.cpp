#include "scan/compiled.h"

#include <variant>

#include "accel/prefilter.h"
#include "scan/cursor.h"
#include "scan/is_match.h"
#include "scan/prefix_settle.h"
#include "scan/scan.h"
#include "scan/shaping.h"
#include "token/trace.h"
#include "shapes/library.h"
#include "values/civil.h"

namespace vesk::compiled {

using engine::Match;
using engine::Span;
using engine::call_lex::CallInput;

namespace {

// The declared set when a scan lexes under it; null when it declares no token shape or kind.
const custom::ShapeSet* lexing_set(const CompiledPattern& p) {
    return p.lexes_under_declared ? &p.declared : nullptr;
}

// What the rungs of a call read: the pattern, and the clock reading the call started at.
strategy::Subject subject_of(const CompiledPattern& p, typed::ClockReading clock) {
    return strategy::Subject{p.tree,
                             lexing_set(p),
                             p.library ? &*p.library : nullptr,
                             p.working ? &*p.working : nullptr,
                             p.program ? &*p.program : nullptr,
                             p.routes,
                             clock};
}

const nfa::Program* runnable_of(const CompiledPattern& p) { return p.program ? &*p.program : nullptr; }

// Every match of the spans' captures, with list bindings, past the shape rungs decided at compile.
// `keep_lists` false resolves the registers alone, which is all a template without an index reads.
std::vector<Match> captures_of(const CompiledPattern& p, CallInput& input, std::span<const Span> spans,
                               bool keep_lists = true) {
    const std::string_view bytes = input.bytes();
    if (const custom::ShapeSet* set = lexing_set(p))
        return keep_lists ? engine::captures_with_shapes_and_lists(p.tree, bytes, *set, spans)
                          : engine::captures_with_shapes(p.tree, bytes, *set, spans);
    // Nothing bound answers before the library rung, as the tree's own pass does.
    if (p.library && p.binds_anything)
        return keep_lists ? engine::captures_with_shapes_and_lists(p.tree, bytes, *p.library, spans)
                          : engine::captures_with_shapes(p.tree, bytes, *p.library, spans);
    return engine::captures_past_library_with_lists(p.tree, runnable_of(p), keep_lists && p.has_list_registers, input,
                                                    spans);
}

}  // namespace

std::shared_ptr<const CompiledPattern> compile(ast::Pattern tree, custom::ShapeSet declared) {
    cursor::install_clause_readers();
    auto p = std::make_shared<CompiledPattern>();
    p->lexes_under_declared = !declared.shapes.empty() || !declared.kinds.empty();
    p->library = library::shapes_for(tree);
    if (p->lexes_under_declared) p->working = engine::shaping::working_set(tree, declared);
    else if (p->library) p->working = engine::shaping::working_set(tree, *p->library);
    if (auto program = nfa::compile_unless(tree, false); program && program->runnable())
        p->program = std::move(*program);
    p->routes = engine::routes::plan_of(tree);
    p->strategy = strategy::choose(tree, p->lexes_under_declared, p->library.has_value(), p->program.has_value(),
                                   p->routes);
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

namespace {

std::vector<Span> spans_of(const CompiledPattern& p, CallInput& input) {
    return strategy::all(subject_of(p, input.clock()), p.strategy.all, input);
}

}  // namespace

std::vector<Match> all(const CompiledPattern& p, std::string_view bytes) {
    return all_held(p, bytes).into_matches();
}

AllMatches AllMatches::of_spans(std::vector<Span> spans) {
    AllMatches out;
    out.bare = true;
    out.spans = std::move(spans);
    return out;
}

std::vector<Match> AllMatches::into_matches() && {
    if (!bare) return std::move(matches);
    std::vector<Match> out(spans.size());
    for (size_t i = 0; i < spans.size(); ++i) {
        out[i].start = spans[i].start;
        out[i].end = spans[i].end;
    }
    return out;
}

AllMatches all_held(const CompiledPattern& p, std::string_view bytes) {
    CallInput input(bytes);
    // The plain capture pass answers a pattern that binds nothing with the spans themselves;
    // under declared shapes its own ladder decides.
    const bool bare = !p.binds_anything && !lexing_set(p);
    if (bare) input.scan_only();
    std::vector<Span> spans = spans_of(p, input);
    if (bare) {
        trace::rung("captures", "nothing bound, the spans back", bytes.size());
        return AllMatches::of_spans(std::move(spans));
    }
    AllMatches out;
    out.matches = captures_of(p, input, spans);
    return out;
}

std::vector<Span> spans(const CompiledPattern& p, std::string_view bytes) {
    CallInput input(bytes);
    return spans(p, input);
}

std::vector<Span> spans(const CompiledPattern& p, CallInput& input) { return spans_of(p, input); }

std::optional<Span> first_span(const CompiledPattern& p, std::string_view bytes) {
    return first_span(p, typed::read_clock(), bytes);
}

std::optional<Span> first_span(const CompiledPattern& p, typed::ClockReading clock, std::string_view bytes) {
    return strategy::first(subject_of(p, clock), p.strategy.first, bytes).span;
}

std::vector<Match> captures(const CompiledPattern& p, std::string_view bytes, std::span<const Span> spans,
                            bool keep_lists) {
    CallInput input(bytes);
    return captures(p, input, spans, keep_lists);
}

std::vector<Match> captures(const CompiledPattern& p, CallInput& input, std::span<const Span> spans,
                            bool keep_lists) {
    return captures_of(p, input, spans, keep_lists);
}

std::optional<Match> first(const CompiledPattern& p, std::string_view bytes) {
    const typed::ClockReading clock = typed::read_clock();
    if (lexing_set(p)) {
        // Under declared shapes the whole input is scanned and the leftmost span kept.
        const std::vector<Span> spans =
            engine::scan_with_working_set(p.tree, bytes, *p.working, runnable_of(p), clock, &p.routes);
        if (spans.empty()) return std::nullopt;
        CallInput input(bytes, clock);
        return std::move(captures_of(p, input, std::span<const Span>(&spans.front(), 1)).front());
    }
    // The first match alone: the search can stop early instead of scanning the whole input, and
    // the capture pass reads the lex the search made.
    cursor::Found found = strategy::first(subject_of(p, clock), p.strategy.first, bytes);
    if (!found.span) return std::nullopt;
    if (!p.binds_anything) {
        // The capture pass would hand the span back as it is; made here, it costs no array.
        trace::rung("captures", "nothing bound, the spans back", bytes.size());
        Match m;
        m.start = found.span->start;
        m.end = found.span->end;
        return m;
    }
    std::optional<CallInput> lexed;
    CallInput unlexed(bytes, clock);
    std::optional<nfa::OwnedStream> stopped;
    if (found.walk) {
        lexed.emplace(bytes, clock, found.walk->stream.view());
    } else if (found.stopped_lex) {
        // The stopped lex reaches past the match as far as any attempt at its start reads.
        stopped.emplace(nfa::OwnedStream::of_parts(std::move(*found.stopped_lex), 1));
        lexed.emplace(bytes, clock, stopped->view());
    }
    std::vector<Match> one = captures_of(p, lexed ? *lexed : unlexed, std::span<const Span>(&*found.span, 1));
    return std::move(one.front());
}

bool any(const CompiledPattern& p, std::string_view bytes) { return any(p, typed::read_clock(), bytes); }

bool any(const CompiledPattern& p, typed::ClockReading clock, std::string_view bytes) {
    return strategy::any(subject_of(p, clock), p.strategy.any, bytes);
}

std::vector<cursor::Piece> split(const CompiledPattern& p, std::string_view bytes, std::optional<uint64_t> limit) {
    if (limit && *limit == 0) return {};
    const uint64_t allowed = limit.value_or(UINT64_MAX);
    const typed::ClockReading clock = typed::read_clock();
    auto every = [&p, bytes, clock] {
        CallInput input(bytes, clock);
        return spans(p, input);
    };
    if (!limit || lexing_set(p) || p.library)
        return cursor::pieces(cursor::Split::over_cursor(cursor::Cursor::of_spans(every(), bytes), bytes, allowed));
    if (*limit == 1) return {cursor::Piece{0, bytes.size()}};
    if (p.routes.required.absent_in(bytes, nullptr)) {
        trace::rung("splitn", "a cursor over every match", bytes.size());
        return {cursor::Piece{0, bytes.size()}};
    }
    // A byte route or the opening-literal windows that answer from offset 0 seek each later
    // separator the same way, from the end of the last, through one reader.
    const engine::routes::RoutePlan& plan = engine::routes::windowed(p.routes);
    std::optional<prefilter::ByteReader> reader;
    const engine::routes::FirstAnswer probe =
        engine::routes::routed_first_at_reading_or_windows(plan, bytes, 0, reader);
    if (!probe.declined) {
        trace::rung("splitn", "one separator at a time", bytes.size());
        return cursor::pieces(
            cursor::Split::one_at_a_time(p.tree, plan, bytes, allowed, std::move(reader), probe.span));
    }
    constexpr size_t FIRST_PREFIX = 65536;
    if (auto settled = prefilter::settled_prefix_matches(p.tree, bytes, FIRST_PREFIX)) {
        trace::rung("splitn", "a prefix widened only when it runs out", bytes.size());
        const size_t prefix = settled->whole ? bytes.size() : FIRST_PREFIX;
        return cursor::pieces(
            cursor::Split::widening(p.tree, bytes, allowed, std::move(settled->spans), prefix, every));
    }
    // A walk stops at the last separator the limit needs.
    trace::rung("splitn", "a cursor over every match", bytes.size());
    return cursor::pieces(cursor::Split::over_cursor(cursor::Cursor::make(p.tree, bytes), bytes, allowed));
}

}  // namespace vesk::compiled
