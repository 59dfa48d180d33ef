// The whole-input routes: a literal the input lacks, the byte routes, the literal-word-punctuation
// route and the kind routes, in a fixed order; the first that answers ends the call.
#include "scan/routes.h"

#include "accel/parallel_lex.h"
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

// The significant parts of the input from the thread's held workspace, handed back after `f`.
template <class F>
std::vector<Span> over_significant_parts(std::string_view input, F&& f) {
    parallel_lex::SignificantWorkspace ws = parallel_lex::take_held_significant();
    struct PutBack {
        parallel_lex::SignificantWorkspace& ws;
        ~PutBack() { parallel_lex::put_held_significant(std::move(ws)); }
    } put_back{ws};
    const size_t n = parallel_lex::fill_significant_parts(input, ws.parts);
    return spans_of(f(std::span<const lexer::Significant>(ws.parts.data(), n)));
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
    plan.word_literals = prefilter::byte_routable_literals(pattern);
    plan.folded_word_literals = prefilter::byte_routable_folded_literals(pattern);
    plan.line_anchored_literal = prefilter::byte_routable_line_anchored_literal(pattern);
    plan.word_then_punct = prefilter::byte_routable_word_then_punct(pattern);
    plan.byte_pattern = prefilter::byte_routable_byte_pattern(pattern);
    plan.literal_word_punct = prefilter::byte_routable_literal_word_punct(pattern);
    // The copy without bindings tries the same windows first.
    if (!plan.unbound) {
        if (auto windows = prefilter::literal_window_plan(pattern))
            plan.literal_windows = std::make_shared<const prefilter::LiteralWindowPlan>(std::move(*windows));
    }
    plan.kind_sequence = kind_route::kind_sequence(pattern);
    plan.kind_run = kind_route::kind_run(pattern);
    plan.balanced = kind_route::balanced_any(pattern);
    plan.kind_reading = prefilter::KindReading::of(pattern);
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
                return prefilter::byte_route_word_literals_one_pass(*literals, piece, folded);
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

std::optional<std::vector<Span>> routed_spans(const RoutePlan& plan, std::string_view input) {
    if (plan.unbound) {
        if (auto spans = routed_spans(*plan.unbound, input)) {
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
        return over_significant_parts(input, [&](std::span<const lexer::Significant> parts) {
            return kind_route::scan_kind_sequence(codes, parts);
        });
    }
    if (plan.kind_run) {
        const kind_route::KindRun run = *plan.kind_run;
        return over_significant_parts(input, [&](std::span<const lexer::Significant> parts) {
            return kind_route::scan_kind_run(run.code, run.min, run.max, parts);
        });
    }
    if (plan.balanced) {
        const auto bracket = plan.balanced->bracket;
        return over_paired_parts(input, [&](std::span<const parallel_lex::PairedPart> parts) {
            return kind_route::scan_balanced_parts(bracket, parts);
        });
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

// The earliest whole-word hit of any literal (ties to the earlier literal); declined when any
// literal's search declines.
prefilter::FirstMatch first_of_literals(const std::vector<std::string>& literals, std::string_view input,
                                        bool folded) {
    prefilter::ByteReader reader(input);
    prefilter::FirstMatch best = prefilter::FirstMatch::none();
    for (const std::string& lit : literals) {
        const prefilter::FirstMatch hit = prefilter::first_word_literal(reader, lit, 0, folded);
        if (hit.tag == prefilter::FirstMatch::Tag::Declined) return hit;
        if (hit.tag == prefilter::FirstMatch::Tag::Found &&
            (best.tag != prefilter::FirstMatch::Tag::Found || hit.span.start < best.span.start))
            best = hit;
    }
    return best;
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
    if (plan.word_literals) return answer_of(first_of_literals(*plan.word_literals, input, false));
    if (plan.folded_word_literals) return answer_of(first_of_literals(*plan.folded_word_literals, input, true));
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

}  // namespace routes

std::optional<std::vector<Span>> routed_spans_positional(const ast::Pattern& pattern, std::string_view input) {
    return routes::routed_spans_positional(routes::plan_of(pattern), input);
}

std::optional<std::vector<Span>> routed_spans(const ast::Pattern& pattern, std::string_view input) {
    return routes::routed_spans(routes::plan_of(pattern), input);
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
