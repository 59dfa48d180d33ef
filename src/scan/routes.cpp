// The whole-input routes: a literal the input lacks, the byte routes, the literal-word-punctuation
// route and the kind routes, in a fixed order; the first that answers ends the call.
#include "scan/routes.h"

#include "accel/parallel_lex.h"
#include "scan/prefix_settle.h"
#include "scan/scan.h"
#include "token/trace.h"

namespace vesk::engine {

namespace routes {

namespace {

std::vector<Span> spans_of(const prefilter::ByteSpans& hits) {
    std::vector<Span> out;
    out.reserve(hits.size());
    for (const prefilter::ByteSpan& h : hits) out.push_back(Span{h.start, h.end});
    return out;
}

std::vector<Span> spans_of(const std::vector<kind_route::KindSpan>& hits) {
    std::vector<Span> out;
    out.reserve(hits.size());
    for (const auto& [s, e] : hits) out.push_back(Span{s, e});
    return out;
}

// f over the significant parts of the call's lex.
template <class F>
std::vector<Span> over_significant_parts(call_lex::CallInput& input, F&& f) {
    return spans_of(f(input.parts().parts));
}

template <class F>
std::vector<Span> over_paired_parts(std::string_view input, F&& f) {
    parallel_lex::PairedWorkspace ws = parallel_lex::take_held_paired();
    struct PutBack {
        parallel_lex::PairedWorkspace& ws;
        ~PutBack() { parallel_lex::put_held_paired(std::move(ws)); }
    } put_back{ws};
    const size_t n = parallel_lex::fill_paired_parts(input, ws.parts);
    return spans_of(f(std::span<const parallel_lex::PairedPart>(ws.parts.data(), n)));
}

}  // namespace

RoutePlan plan_of(const ast::Pattern& pattern) {
    RoutePlan plan;
    if (pattern.binds_anything() && !pattern.reads_a_register())
        plan.unbound = std::make_shared<const RoutePlan>(plan_of(pattern.without_bindings()));
    plan.required = prefilter::RequiredTest::of(pattern);
    if (auto literals = prefilter::byte_routable_literals(pattern))
        plan.word_literals = prefilter::WordLiterals::of(std::move(*literals));
    if (auto literals = prefilter::byte_routable_folded_literals(pattern))
        plan.folded_word_literals = prefilter::WordLiterals::of(std::move(*literals), true);
    plan.line_anchored_literal = prefilter::byte_routable_line_anchored_literal(pattern);
    plan.word_then_punct = prefilter::byte_routable_word_then_punct(pattern);
    plan.byte_pattern = prefilter::byte_routable_byte_pattern(pattern);
    plan.literal_word_punct = prefilter::byte_routable_literal_word_punct(pattern);
    // The copy without bindings tries the same windows first.
    if (!plan.unbound) {
        if (auto windows = prefilter::literal_window_plan(pattern))
            plan.literal_windows = std::make_shared<const prefilter::LiteralWindowPlan>(std::move(*windows));
        if (auto windows = prefilter::opening_window_plan(pattern))
            plan.opening_windows = std::make_shared<const prefilter::OpeningWindowPlan>(std::move(*windows));
    }
    plan.kind_sequence = kind_route::kind_sequence(pattern);
    plan.kind_run = kind_route::kind_run(pattern);
    plan.balanced = kind_route::balanced_any(pattern);
    plan.kind_reading = prefilter::KindReading::of(pattern);
    plan.prefix_settles = prefilter::prefix_can_settle(pattern);
    if (plan.prefix_settles) {
        plan.settle_reach = prefilter::settle_reach(pattern);
        pattern.widest_forward_window(plan.settle_look);
    }
    return plan;
}

std::optional<std::vector<Span>> routed_spans_positional(const RoutePlan& plan, std::string_view input) {
    if (plan.required.absent_in(input, nullptr)) return std::vector<Span>{};
    for (const bool folded : {false, true}) {
        const auto& literals = folded ? plan.folded_word_literals : plan.word_literals;
        if (!literals) continue;
        auto hits = prefilter::cut_across_cores(
            folded ? "case-folded word literals" : "word literals",
            [&](std::string_view piece) {
                return prefilter::byte_route_word_literals_one_pass(*literals, piece);
            },
            input);
        if (hits) {
            trace::rung("scan", "a word literal route, no lex", input.size());
            return spans_of(*hits);
        }
    }
    if (plan.line_anchored_literal) {
        const std::string& literal = *plan.line_anchored_literal;
        auto hits = prefilter::cut_across_cores(
            "line-anchored literal",
            [&](std::string_view piece) { return prefilter::byte_route_line_anchored_literal_one_pass(literal, piece); },
            input);
        if (hits) {
            trace::rung("scan", "a line-anchored literal route, no lex", input.size());
            return spans_of(*hits);
        }
    }
    if (plan.word_then_punct) {
        if (auto hits = prefilter::byte_route_word_then_punct(*plan.word_then_punct, input)) {
            trace::rung("scan", "a word-then-punctuation route, no lex", input.size());
            return spans_of(*hits);
        }
    }
    if (plan.byte_pattern) {
        const prefilter::BytePatternRoute& route = *plan.byte_pattern;
        auto hits = prefilter::cut_across_cores(
            "byte pattern", [&](std::string_view piece) { return prefilter::byte_route_byte_pattern_one_pass(route, piece); },
            input);
        if (hits) {
            trace::rung("scan", "a byte-pattern route, no lex", input.size());
            return spans_of(*hits);
        }
    }
    return std::nullopt;
}

std::optional<std::vector<Span>> routed_spans(const RoutePlan& plan, std::string_view bytes) {
    call_lex::CallInput input(bytes);
    return routed_spans(plan, input);
}

std::optional<std::vector<Span>> routed_spans(const RoutePlan& plan, call_lex::CallInput& call) {
    const std::string_view input = call.bytes();
    if (plan.unbound) {
        if (auto spans = routed_spans(*plan.unbound, call)) {
            trace::rung("scan", "a route, with the bindings off", input.size());
            return spans;
        }
    }
    if (auto spans = routed_spans_positional(plan, input)) return spans;
    if (plan.literal_word_punct) {
        const prefilter::LiteralWordPunct& lwp = *plan.literal_word_punct;
        if (auto hits = prefilter::byte_route_literal_word_punct(lwp.literal, lwp.punct, input)) {
            trace::rung("scan", "a literal, word, punctuation route, no lex", input.size());
            return spans_of(*hits);
        }
    }
    if (plan.literal_windows) {
        if (auto spans = prefilter::required_window_spans_gated(*plan.literal_windows, input, false)) {
            trace::rung("scan", "the windows a literal opens", input.size());
            return spans;
        }
    }
    if (plan.kind_sequence) {
        const std::vector<uint32_t>& codes = *plan.kind_sequence;
        if (call.slabs())
            return spans_of(kind_route::scan_kind_sequence_slabs(codes, input, parallel_lex::Cutting::of_process()));
        return over_significant_parts(call, [&](std::span<const lexer::Significant> parts) {
            return kind_route::scan_kind_sequence(codes, parts);
        });
    }
    if (plan.kind_run) {
        const kind_route::KindRun run = *plan.kind_run;
        if (call.slabs())
            return spans_of(
                kind_route::scan_kind_run_slabs(run.code, run.min, run.max, input, parallel_lex::Cutting::of_process()));
        return over_significant_parts(call, [&](std::span<const lexer::Significant> parts) {
            return kind_route::scan_kind_run(run.code, run.min, run.max, parts);
        });
    }
    if (plan.balanced) {
        const auto bracket = plan.balanced->bracket;
        return over_paired_parts(input, [&](std::span<const parallel_lex::PairedPart> parts) {
            return kind_route::scan_balanced_parts(bracket, parts);
        });
    }
    if (plan.opening_windows) {
        if (auto spans = prefilter::scan_by_literal_windows_at(*plan.opening_windows, input, 0)) {
            trace::rung("scan", "windows around the opening literal", input.size());
            return spans;
        }
    }
    return std::nullopt;
}

namespace {

FirstAnswer answer_of(const prefilter::FirstMatch& m) {
    switch (m.tag) {
        case prefilter::FirstMatch::Tag::NoMatch: return FirstAnswer{false, std::nullopt};
        case prefilter::FirstMatch::Tag::Found: return FirstAnswer{false, Span{m.span.start, m.span.end}};
        case prefilter::FirstMatch::Tag::Declined: break;
    }
    return FirstAnswer{};
}

}  // namespace

FirstAnswer routed_first_early(const RoutePlan& plan, std::string_view input) {
    if (plan.required.absent_in(input, nullptr)) return FirstAnswer{false, std::nullopt};
    if (plan.unbound) {
        FirstAnswer a = routed_first_early(*plan.unbound, input);
        if (!a.declined) {
            trace::rung("routed_first", "a route, with the bindings off", input.size());
            return a;
        }
    }
    if (plan.word_literals) {
        prefilter::ByteReader reader(input);
        return answer_of(prefilter::first_word_literals(*plan.word_literals, reader, 0));
    }
    if (plan.folded_word_literals) {
        prefilter::ByteReader reader(input);
        return answer_of(prefilter::first_word_literals(*plan.folded_word_literals, reader, 0));
    }
    if (plan.line_anchored_literal)
        return answer_of(prefilter::byte_route_first_line_anchored_literal(*plan.line_anchored_literal, input));
    if (plan.word_then_punct) return answer_of(prefilter::byte_route_first_word_then_punct(*plan.word_then_punct, input));
    if (plan.byte_pattern) return answer_of(prefilter::byte_route_first_byte_pattern(*plan.byte_pattern, input));
    if (plan.kind_reading) {
        std::optional<prefilter::ByteReader> reader;
        return answer_of(prefilter::byte_route_kind_reading(*plan.kind_reading, input, reader, 0));
    }
    return FirstAnswer{};
}

namespace {

// The first whole-word occurrence of the literal at or after `from` that only blanks precede on
// its line.
prefilter::FirstMatch first_line_anchored(const std::string& literal, prefilter::ByteReader& reader, size_t from) {
    const std::string_view text = reader.text();
    size_t pos = std::min(from, text.size());
    for (;;) {
        const prefilter::FirstMatch hit = prefilter::first_word_literal(reader, literal, pos);
        if (hit.tag != prefilter::FirstMatch::Tag::Found) return hit;
        size_t i = hit.span.start;
        while (i > 0 && (text[i - 1] == '\t' || text[i - 1] == '\f' || text[i - 1] == '\r' || text[i - 1] == ' ')) --i;
        if (i == 0 || text[i - 1] == '\n') return hit;
        if (reader.gave_up()) return prefilter::FirstMatch::declined();
        pos = hit.span.start + 1;
    }
}

}  // namespace

FirstAnswer routed_first(const RoutePlan& plan, std::string_view input) {
    if (const FirstAnswer early = routed_first_early(plan, input); !early.declined) return early;
    if (auto spans = routed_spans_positional(plan, input)) {
        if (spans->empty()) return FirstAnswer{false, std::nullopt};
        return FirstAnswer{false, spans->front()};
    }
    const RoutePlan& w = windowed(plan);
    if (w.opening_windows) {
        std::optional<prefilter::ByteReader> reader;
        const FirstAnswer a = answer_of(prefilter::first_by_literal_windows_at(*w.opening_windows, input, 0, reader));
        if (!a.declined) {
            trace::rung("routed_first", "windows to the first match", input.size());
            return a;
        }
    }
    if (w.literal_windows) {
        if (auto spans = prefilter::required_window_spans_gated(*w.literal_windows, input, true)) {
            if (spans->empty()) return FirstAnswer{false, std::nullopt};
            return FirstAnswer{false, spans->front()};
        }
    }
    return FirstAnswer{};
}

FirstAnswer routed_first_at_reading(const RoutePlan& plan, std::string_view input, size_t from,
                                    std::optional<prefilter::ByteReader>& reader) {
    // Every route here reads through the one reader; one that gave up cannot read strings.
    auto usable = [&]() -> prefilter::ByteReader* {
        if (!reader) reader.emplace(input);
        return reader->gave_up() ? nullptr : &*reader;
    };
    for (const bool folded : {false, true}) {
        const auto& literals = folded ? plan.folded_word_literals : plan.word_literals;
        if (!literals) continue;
        if (prefilter::ByteReader* r = usable()) {
            if (FirstAnswer a = answer_of(prefilter::first_word_literals(*literals, *r, from)); !a.declined) return a;
        }
    }
    if (plan.line_anchored_literal) {
        if (prefilter::ByteReader* r = usable()) {
            if (FirstAnswer a = answer_of(first_line_anchored(*plan.line_anchored_literal, *r, from)); !a.declined)
                return a;
        }
    }
    if (plan.word_then_punct) {
        if (prefilter::ByteReader* r = usable()) {
            if (FirstAnswer a = answer_of(prefilter::byte_route_first_word_then_punct_reading(*plan.word_then_punct, *r, from));
                !a.declined)
                return a;
        }
    }
    if (plan.byte_pattern) {
        if (prefilter::ByteReader* r = usable()) {
            if (FirstAnswer a = answer_of(prefilter::byte_route_first_byte_pattern_reading(*plan.byte_pattern, *r, from));
                !a.declined)
                return a;
        }
    }
    if (plan.kind_reading) return answer_of(prefilter::byte_route_kind_reading(*plan.kind_reading, input, reader, from));
    return FirstAnswer{};
}

std::optional<bool> routed_is_match_early(const RoutePlan& plan, std::string_view input) {
    if (plan.required.absent_in(input, nullptr)) {
        trace::rung("is_match", "an absent literal, no lex", input.size());
        return false;
    }
    auto answered = [&](const prefilter::FirstMatch& m, const char* label) -> std::optional<bool> {
        if (m.tag == prefilter::FirstMatch::Tag::Declined) return std::nullopt;
        trace::rung("is_match", label, input.size());
        return m.tag == prefilter::FirstMatch::Tag::Found;
    };
    if (plan.word_literals) {
        if (auto a = answered(prefilter::byte_route_any_word_literal(*plan.word_literals, input),
                              "a word literal route, no lex"))
            return a;
    }
    if (plan.folded_word_literals) {
        prefilter::ByteReader reader(input);
        if (auto a = answered(prefilter::first_word_literals(*plan.folded_word_literals, reader, 0),
                              "a word literal route, no lex"))
            return a;
    }
    if (plan.line_anchored_literal) {
        if (auto a = answered(prefilter::byte_route_first_line_anchored_literal(*plan.line_anchored_literal, input),
                              "a line-anchored literal route, no lex"))
            return a;
    }
    if (plan.word_then_punct) {
        if (auto a = answered(prefilter::byte_route_first_word_then_punct(*plan.word_then_punct, input),
                              "a word-then-punct route, no lex"))
            return a;
    }
    if (plan.byte_pattern) {
        if (auto a = answered(prefilter::byte_route_first_byte_pattern(*plan.byte_pattern, input),
                              "a byte-pattern route, no lex"))
            return a;
    }
    if (plan.kind_reading) {
        std::optional<prefilter::ByteReader> reader;
        if (auto a = answered(prefilter::byte_route_kind_reading(*plan.kind_reading, input, reader, 0),
                              "a kind route, no lex"))
            return a;
    }
    if (plan.opening_windows) {
        std::optional<prefilter::ByteReader> reader;
        return answered(prefilter::first_by_literal_windows_at(*plan.opening_windows, input, 0, reader),
                        "windows to the first match");
    }
    return std::nullopt;
}

FirstAnswer routed_first_at_reading_or_windows(const RoutePlan& plan, std::string_view input, size_t from,
                                               std::optional<prefilter::ByteReader>& reader) {
    if (FirstAnswer a = routed_first_at_reading(plan, input, from, reader); !a.declined) return a;
    if (!plan.opening_windows) return FirstAnswer{};
    return answer_of(prefilter::first_by_literal_windows_at(*plan.opening_windows, input, from, reader));
}

}  // namespace routes

std::optional<std::vector<Span>> routed_spans_positional(const ast::Pattern& pattern, std::string_view input) {
    return routes::routed_spans_positional(routes::plan_of(pattern), input);
}

std::optional<std::vector<Span>> routed_spans(const ast::Pattern& pattern, std::string_view input) {
    return routes::routed_spans(routes::plan_of(pattern), input);
}

std::optional<std::vector<Span>> routed_spans_at(const ast::Pattern& pattern, std::string_view input,
                                                 uint32_t from) {
    if (prefilter::requires_absent_with(pattern, input, nullptr)) {
        trace::rung("routed_spans_at", "a literal the input does not hold", input.size());
        return std::vector<Span>{};
    }
    if (auto spans = prefilter::scan_by_literal_windows_at(pattern, input, from)) {
        trace::rung("routed_spans_at", "windows from the offset", input.size());
        return spans;
    }
    return std::nullopt;
}

}  // namespace vesk::engine
