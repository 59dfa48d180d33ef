// The whole-input routes: a literal the input lacks, the byte routes, the literal-word-punctuation
// route and the kind routes, in a fixed order; the first that answers ends the call.
#include "scan/routes.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "accel/parallel_lex.h"
#include "prefilter/prefix_settle.h"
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
    // The call's parts are asked for only here, so a kind route that finds slabs returns before
    // this and does not ask for them.
    return spans_of(f(input.parts().parts));
}

// The workspace is borrowed for the length of the call: taken from a holder, filled, read by f and
// given back. The spans returned are fresh copies of offsets, built before the workspace goes
// back, so they stay valid once another call takes it.
template <class F>
std::vector<Span> over_paired_parts(std::string_view input, F&& f) {
    parallel_lex::PairedWorkspace ws = parallel_lex::take_held_paired();
    // The destructor gives the workspace back on every way out, a throw from the fill or from f
    // included. It holds a reference and is declared after ws, so it runs while ws is still alive;
    // swapping the two declarations would break that.
    struct PutBack {
        parallel_lex::PairedWorkspace& ws;
        ~PutBack() { parallel_lex::put_held_paired(std::move(ws)); }
    } put_back{ws};
    const size_t n = parallel_lex::fill_paired_parts(input, ws.parts);
    // Only the first n entries belong to this input. f gets a view cut to that length and must not
    // look past it in ws.parts.
    return spans_of(f(std::span<const parallel_lex::PairedPart>(ws.parts.data(), n)));
}

// ---- What each route kind answers ------------------------------------------------------------
// One overload per kind and question; a kind without an overload declines that question. The
// labels are what the trace records when the route answers.

const char* const WORD_LITERAL_LABEL = "a word literal route, no lex";

// Every match, without a lex.
std::optional<std::vector<Span>> spans(const WordLiteralRoute& r, std::string_view input) {
    // The one-pass reader is run on pieces of the input, and cut_across_cores joins what they
    // give. The reader therefore sees a piece and not the whole text, and must not lean on bytes
    // outside it.
    auto hits = prefilter::cut_across_cores(
        r.literals.folded ? "case-folded word literals" : "word literals",
        [&](std::string_view piece) { return prefilter::byte_route_word_literals_one_pass(r.literals, piece); },
        input);
    // No value means the route declined and the walk goes on to the next one. An empty list is a
    // full answer, no matches, and ends the walk, so the two must not be merged. The trace is
    // written only after this test, so it names only a route that answered.
    if (!hits) return std::nullopt;
    trace::rung("scan", WORD_LITERAL_LABEL, input.size());
    return spans_of(*hits);
}
std::optional<std::vector<Span>> spans(const LineAnchoredRoute& r, std::string_view input) {
    auto hits = prefilter::cut_across_cores(
        "line-anchored literal",
        [&](std::string_view piece) { return prefilter::byte_route_line_anchored_literal_one_pass(r.literal, piece); },
        input);
    if (!hits) return std::nullopt;
    trace::rung("scan", "a line-anchored literal route, no lex", input.size());
    return spans_of(*hits);
}
std::optional<std::vector<Span>> spans(const WordThenPunctRoute& r, std::string_view input) {
    // This route reads the whole input in one call instead of going through cut_across_cores.
    auto hits = prefilter::byte_route_word_then_punct(r.punct, input);
    if (!hits) return std::nullopt;
    trace::rung("scan", "a word-then-punctuation route, no lex", input.size());
    return spans_of(*hits);
}
std::optional<std::vector<Span>> spans(const BytePatternRoute& r, std::string_view input) {
    auto hits = prefilter::cut_across_cores(
        "byte pattern",
        [&](std::string_view piece) { return prefilter::byte_route_byte_pattern_one_pass(r.route, piece); }, input);
    if (!hits) return std::nullopt;
    trace::rung("scan", "a byte-pattern route, no lex", input.size());
    return spans_of(*hits);
}

// Every match, past the routes that never lex; a kind route reads the call's lex.
std::optional<std::vector<Span>> spans_over_lex(const LiteralWordPunctRoute& r, call_lex::CallInput& call) {
    // Only the bytes are read here, yet the overload is a spans_over_lex one. That places the
    // route in the SpansOverLex order alone, so routed_spans_positional does not ask it.
    const std::string_view input = call.bytes();
    auto hits = prefilter::byte_route_literal_word_punct(r.route.literal, r.route.punct, input);
    if (!hits) return std::nullopt;
    trace::rung("scan", "a literal, word, punctuation route, no lex", input.size());
    return spans_of(*hits);
}
std::optional<std::vector<Span>> spans_over_lex(const LiteralWindowsRoute& r, call_lex::CallInput& call) {
    const std::string_view input = call.bytes();
    auto spans = prefilter::required_window_spans_gated(*r.plan, call.clock(), input, false);
    if (!spans) return std::nullopt;
    trace::rung("scan", "the windows a literal opens", input.size());
    return spans;
}
std::optional<std::vector<Span>> spans_over_lex(const KindSequenceRoute& r, call_lex::CallInput& call) {
    // With slabs the scan works from the raw bytes under the process's cutting; without them it
    // works over the call's significant parts. Both ways return a list, possibly empty, and
    // neither can decline, so in a SpansOverLex walk no route placed after this one is reached.
    if (call.slabs())
        return spans_of(kind_route::scan_kind_sequence_slabs(r.codes, call.bytes(), parallel_lex::Cutting::of_process()));
    return over_significant_parts(call, [&](std::span<const lexer::Significant> parts) {
        return kind_route::scan_kind_sequence(r.codes, parts);
    });
}
std::optional<std::vector<Span>> spans_over_lex(const TestedSequenceRoute& r, call_lex::CallInput& call) {
    const std::string_view input = call.bytes();
    // Both branches get the bytes and the call's clock besides the sequence, as this scan takes
    // more than the kinds. Like the plain kind sequence it always answers.
    if (call.slabs())
        return spans_of(kind_route::scan_tested_sequence_slabs(r.sequence, input, call.clock(),
                                                               parallel_lex::Cutting::of_process()));
    return over_significant_parts(call, [&](std::span<const lexer::Significant> parts) {
        return kind_route::scan_tested_sequence(r.sequence, input, call.clock(), parts);
    });
}
std::optional<std::vector<Span>> spans_over_lex(const KindRunRoute& r, call_lex::CallInput& call) {
    // min and max are handed on unchanged to whichever scan runs, so the two scans have to read
    // the limits alike for the answer not to depend on slabs.
    const kind_route::KindRun run = r.run;
    if (call.slabs())
        return spans_of(kind_route::scan_kind_run_slabs(run.code, run.min, run.max, call.bytes(),
                                                        parallel_lex::Cutting::of_process()));
    return over_significant_parts(call, [&](std::span<const lexer::Significant> parts) {
        return kind_route::scan_kind_run(run.code, run.min, run.max, parts);
    });
}
std::optional<std::vector<Span>> spans_over_lex(const BalancedRoute& r, call_lex::CallInput& call) {
    // The paired parts are filled from the bytes for this route, so neither the call's slabs nor
    // its significant parts are consulted. The result is always a list, which ends the walk.
    const auto bracket = r.balanced.bracket;
    return over_paired_parts(call.bytes(), [&](std::span<const parallel_lex::PairedPart> parts) {
        return kind_route::scan_balanced_parts(bracket, parts);
    });
}
std::optional<std::vector<Span>> spans_over_lex(const OpeningWindowsRoute& r, call_lex::CallInput& call) {
    const std::string_view input = call.bytes();
    auto spans = prefilter::scan_by_literal_windows_at(*r.plan, input, 0);
    if (!spans) return std::nullopt;
    trace::rung("scan", "windows around the opening literal", input.size());
    return spans;
}

// The first match from the start, each route with a reader of its own.
prefilter::FirstMatch first_early(const WordLiteralRoute& r, std::string_view input) {
    prefilter::ByteReader reader(input);
    return prefilter::first_word_literals(r.literals, reader, 0);
}
prefilter::FirstMatch first_early(const LineAnchoredRoute& r, std::string_view input) {
    return prefilter::byte_route_first_line_anchored_literal(r.literal, input);
}
prefilter::FirstMatch first_early(const WordThenPunctRoute& r, std::string_view input) {
    return prefilter::byte_route_first_word_then_punct(r.punct, input);
}
prefilter::FirstMatch first_early(const BytePatternRoute& r, std::string_view input) {
    return prefilter::byte_route_first_byte_pattern(r.route, input);
}
prefilter::FirstMatch first_early(const KindReadingRoute& r, std::string_view input) {
    // The route takes the slot for a reader and not a reader, so it is handed an empty one.
    // first_from passes the caller's slot to the same function.
    std::optional<prefilter::ByteReader> reader;
    return prefilter::byte_route_kind_reading(r.reading, input, reader, 0);
}

// The reader the byte routes of a walk share, made on first use; none once it gave up, as a
// reader that gave up cannot read strings.
prefilter::ByteReader* usable(std::optional<prefilter::ByteReader>& reader, std::string_view input) {
    // The reader is bound to the input of the first call and later inputs are ignored, so a caller
    // must keep one slot per input and clear it before turning to another text.
    if (!reader) reader.emplace(input);
    return reader->gave_up() ? nullptr : &*reader;
}

// The first whole-word occurrence of the literal at or after `from` that only blanks precede on
// its line.
prefilter::FirstMatch first_line_anchored(const std::string& literal, prefilter::ByteReader& reader, size_t from) {
    const std::string_view text = reader.text();
    // An offset past the end is brought back to the end, so the search starts on a valid position
    // and simply finds nothing there.
    size_t pos = std::min(from, text.size());
    for (;;) {
        const prefilter::FirstMatch hit = prefilter::first_word_literal(reader, literal, pos);
        // No match and declined both go back as they are: without a further occurrence there is
        // nothing left to test for its place on the line.
        if (hit.tag != prefilter::FirstMatch::Tag::Found) return hit;
        // Walks back over blanks from the hit. In "x\n  foo" the hit starts at 4, i stops at 2,
        // and the byte before it is a line feed, so the hit counts. In "a foo" the hit starts at
        // 2, i stops at 1 behind the 'a', and the hit is passed over. The line feed is not among
        // the blanks, so the walk cannot leave the line.
        size_t i = hit.span.start;
        while (i > 0 && (text[i - 1] == '\t' || text[i - 1] == '\f' || text[i - 1] == '\r' || text[i - 1] == ' ')) --i;
        if (i == 0 || text[i - 1] == '\n') return hit;
        // A reader that gave up cannot be asked for the next occurrence. The hit just rejected
        // proves nothing about the rest of the text, so the answer is declined and not "no match".
        if (reader.gave_up()) return prefilter::FirstMatch::declined();
        // The search resumes one byte after the hit's start and not at its end, so it moves
        // forward each round without passing over an occurrence that begins inside the rejected
        // one.
        pos = hit.span.start + 1;
    }
}

// The first match at or after an offset, through the reader the caller keeps.
using Reader = std::optional<prefilter::ByteReader>;
prefilter::FirstMatch first_from(const WordLiteralRoute& r, std::string_view input, size_t from, Reader& reader) {
    prefilter::ByteReader* read = usable(reader, input);
    // A reader that gave up yields declined, which leaves the question open for another route; "no
    // match" here would wrongly settle it.
    return read ? prefilter::first_word_literals(r.literals, *read, from) : prefilter::FirstMatch::declined();
}
prefilter::FirstMatch first_from(const LineAnchoredRoute& r, std::string_view input, size_t from, Reader& reader) {
    prefilter::ByteReader* read = usable(reader, input);
    return read ? first_line_anchored(r.literal, *read, from) : prefilter::FirstMatch::declined();
}
prefilter::FirstMatch first_from(const WordThenPunctRoute& r, std::string_view input, size_t from, Reader& reader) {
    prefilter::ByteReader* read = usable(reader, input);
    return read ? prefilter::byte_route_first_word_then_punct_reading(r.punct, *read, from)
                : prefilter::FirstMatch::declined();
}
prefilter::FirstMatch first_from(const BytePatternRoute& r, std::string_view input, size_t from, Reader& reader) {
    prefilter::ByteReader* read = usable(reader, input);
    return read ? prefilter::byte_route_first_byte_pattern_reading(r.route, *read, from)
                : prefilter::FirstMatch::declined();
}
prefilter::FirstMatch first_from(const KindReadingRoute& r, std::string_view input, size_t from, Reader& reader) {
    // The slot goes straight through without usable(), so what happens with an empty slot or a
    // reader that gave up is up to the route itself.
    return prefilter::byte_route_kind_reading(r.reading, input, reader, from);
}
prefilter::FirstMatch first_from(const OpeningWindowsRoute& r, std::string_view input, size_t from, Reader& reader) {
    return prefilter::first_by_literal_windows_at(*r.plan, input, from, reader);
}

// Whether any match exists, and the label it answers under.
struct AnyAnswer {
    // The label is filled in before the match is known to be an answer. It means something only
    // when the tag is not Declined, which routed_is_match_early tests before it writes the trace.
    prefilter::FirstMatch match;
    const char* label;
};
AnyAnswer any(const WordLiteralRoute& r, std::string_view input) {
    // Plain literals have a test of their own for existence alone. Folded ones go through the
    // search for the first match, whose position is then ignored.
    if (!r.literals.folded) return {prefilter::byte_route_any_word_literal(r.literals, input), WORD_LITERAL_LABEL};
    prefilter::ByteReader reader(input);
    return {prefilter::first_word_literals(r.literals, reader, 0), WORD_LITERAL_LABEL};
}
AnyAnswer any(const LineAnchoredRoute& r, std::string_view input) {
    return {first_early(r, input), "a line-anchored literal route, no lex"};
}
AnyAnswer any(const WordThenPunctRoute& r, std::string_view input) {
    return {first_early(r, input), "a word-then-punct route, no lex"};
}
AnyAnswer any(const BytePatternRoute& r, std::string_view input) {
    return {first_early(r, input), "a byte-pattern route, no lex"};
}
AnyAnswer any(const KindReadingRoute& r, std::string_view input) {
    return {first_early(r, input), "a kind route, no lex"};
}
AnyAnswer any(const OpeningWindowsRoute& r, std::string_view input) {
    Reader reader;
    return {prefilter::first_by_literal_windows_at(*r.plan, input, 0, reader), "windows to the first match"};
}

// Which questions a kind answers.
template <class R>
constexpr bool answers(Question q) {
    // Each case asks the compiler whether the overload exists, so writing an overload for a kind
    // is what enters it in that question's order; there is no separate table to keep in step.
    switch (q) {
        case Question::Spans: return requires(const R& r, std::string_view s) { spans(r, s); };
        // Kinds that answer from the bytes count here too, so the SpansOverLex order holds the
        // byte routes as well as those that need the call.
        case Question::SpansOverLex:
            return requires(const R& r, std::string_view s) { spans(r, s); } ||
                   requires(const R& r, call_lex::CallInput& c) { spans_over_lex(r, c); };
        case Question::FirstEarly: return requires(const R& r, std::string_view s) { first_early(r, s); };
        // The opening windows have a first_from and would pass the test, so they are shut out by
        // type. That exclusion is the whole difference between FirstFrom and FirstFromWindows.
        case Question::FirstFrom:
            return !std::is_same_v<R, OpeningWindowsRoute> &&
                   requires(const R& r, std::string_view s, Reader& rd) { first_from(r, s, 0, rd); };
        case Question::FirstFromWindows:
            return requires(const R& r, std::string_view s, Reader& rd) { first_from(r, s, 0, rd); };
        case Question::Any: return requires(const R& r, std::string_view s) { any(r, s); };
    }
    return false;
}

// The kind is known only at run time, while the test above is settled per type; the visit joins
// the two.
bool answers(const Route& route, Question q) {
    return std::visit([q](const auto& r) { return answers<std::decay_t<decltype(r)>>(q); }, route);
}

// Three outcomes have to stay apart: no match is an answer without a span, found is an answer with
// one, and declined is the default FirstAnswer, which the walks take as a sign to ask the next
// route.
FirstAnswer answer_of(const prefilter::FirstMatch& m) {
    switch (m.tag) {
        case prefilter::FirstMatch::Tag::NoMatch: return FirstAnswer{false, std::nullopt};
        case prefilter::FirstMatch::Tag::Found: return FirstAnswer{false, Span{m.span.start, m.span.end}};
        case prefilter::FirstMatch::Tag::Declined: break;
    }
    return FirstAnswer{};
}

}  // namespace

// Writes why the plan has no opening windows, with separate reasons for the first match and for
// all matches. A null reason writes nothing, and the early return spares the work when nobody
// listens.
void report_no_windows(const RoutePlan& plan, size_t bytes, bool first) {
    if (!trace::on() && !trace::recording()) return;
    const char* why = first ? plan.opening_declined.first : plan.opening_declined.all;
    if (why != nullptr) trace::rung(first ? "first windows" : "windows", why, bytes);
}

namespace {

// Whether every way through the pattern passes a line-start (or input-start) anchor before it takes
// its first token: through binds, atomic groups, a first repetition, the first item of a sequence
// and every branch of an alternation. Such an attempt holds only at a line's first token.
bool opens_at_a_line_start(const ast::Pattern& p) {
    using P = ast::Pattern;
    if (const auto* b = p.as<P::Bind>()) return opens_at_a_line_start(*b->sub);
    if (const auto* a = p.as<P::Atomic>()) return opens_at_a_line_start(*a->sub);
    // A Plus runs its body at least once, so the body's opening is the pattern's opening. A
    // repetition that may run zero times could not be seen through this way, as it can be skipped
    // along with its anchor.
    if (const auto* plus = p.as<P::Plus>()) return opens_at_a_line_start(*plus->sub);
    // Only the front item is looked at: a line start followed by a word passes, a word followed by
    // a line start does not. An empty sequence has no front and gives false.
    if (const auto* c = p.as<P::Concat>()) return !c->items.empty() && opens_at_a_line_start(c->items.front());
    // The test for emptiness is needed because all_of is true over no items, which would pass an
    // alternation that has no anchor at all.
    if (const auto* alt = p.as<P::Alt>())
        return !alt->items.empty() && std::all_of(alt->items.begin(), alt->items.end(),
                                                  [](const P& branch) { return opens_at_a_line_start(branch); });
    // A node kind not handled above ends here with a null anchor and gives false. That is the
    // cautious side: a false only costs the shortcut, while a wrong true would lose matches on
    // later places in a line.
    const auto* anchor = p.as<P::Anchor>();
    return anchor && (anchor->kind.is<ast::AnchorKind::LineStart>() || anchor->kind.is<ast::AnchorKind::InputStart>());
}

// Whether no line feed comes before the input's trailing blanks. A line-start anchor looks back
// from a token over blanks for a line feed or the input's start, so only the first significant
// token can then stand at a line's start.
bool one_line(std::string_view input) {
    // Trailing line feeds do not count: "foo bar\n\n" is cut from 9 bytes to 7 and holds no line
    // feed, so it is one line, while "a\nb" is not. An input of blanks alone is cut to nothing and
    // counts as one line.
    size_t end = input.size();
    while (end > 0 &&
           (input[end - 1] == ' ' || input[end - 1] == '\t' || input[end - 1] == '\r' || input[end - 1] == '\n'))
        --end;
    return std::memchr(input.data(), '\n', end) == nullptr;
}

}  // namespace

std::optional<size_t> one_attempt_reach(const RoutePlan& plan, std::string_view input) {
    // This reach depends on the pattern alone, so it is returned without a look at the input. The
    // line-start reach holds only for an input of one line, and that test comes last because it
    // may read the whole text.
    if (plan.start_only_reach) return plan.start_only_reach;
    if (plan.line_start_reach && one_line(input)) return plan.line_start_reach;
    return std::nullopt;
}

RoutePlan plan_of(const ast::Pattern& pattern) {
    RoutePlan plan;
    // A pattern that reads a register is left without an unbound plan, since its matches can
    // depend on what was bound. For the others the plan of the stripped copy is kept beside this
    // one, and the functions that return spans ask it before their own routes.
    if (pattern.binds_anything() && !pattern.reads_a_register())
        plan.unbound = std::make_shared<const RoutePlan>(plan_of(pattern.without_bindings()));
    plan.required = prefilter::RequiredTest::of(pattern);
    // The routes in the one order every question keeps; a question skips the kinds it cannot ask.
    std::vector<Route>& routes = plan.routes;
    // The order of the pushes is the order of asking: the lists built below hold indices into this
    // vector, in rising order. Moving a push changes which route gets the first word.
    if (auto literals = prefilter::byte_routable_literals(pattern))
        routes.push_back(WordLiteralRoute{prefilter::WordLiterals::of(std::move(*literals))});
    // Folded literals share the route type of the plain ones and differ only by the flag, which
    // later picks the trace name and the way Any is answered.
    if (auto literals = prefilter::byte_routable_folded_literals(pattern))
        routes.push_back(WordLiteralRoute{prefilter::WordLiterals::of(std::move(*literals), true)});
    if (auto literal = prefilter::byte_routable_line_anchored_literal(pattern))
        routes.push_back(LineAnchoredRoute{std::move(*literal)});
    if (auto punct = prefilter::byte_routable_word_then_punct(pattern)) routes.push_back(WordThenPunctRoute{*punct});
    if (auto route = prefilter::byte_routable_byte_pattern(pattern)) routes.push_back(BytePatternRoute{std::move(*route)});
    if (auto route = prefilter::byte_routable_literal_word_punct(pattern))
        routes.push_back(LiteralWordPunctRoute{std::move(*route)});
    // The windows read the pattern itself, its bindings seen through: the one-match questions ask
    // them of it. Every match asks the copy without bindings first, whose windows decline where
    // these would.
    std::optional<OpeningWindowsRoute> opening;
    if (auto windows = prefilter::literal_window_plan(pattern))
        routes.push_back(
            LiteralWindowsRoute{std::make_shared<const prefilter::LiteralWindowPlan>(std::move(*windows))});
    prefilter::OpeningWindowChoice windows = prefilter::choose_opening_windows(pattern);
    // A plain plan becomes a route. One that is not plain stays out of the routes, so no walk
    // meets it, and only routed_first_at_reading_or_windows turns to it after everything else
    // declined.
    if (windows.plan) {
        auto shared = std::make_shared<const prefilter::OpeningWindowPlan>(std::move(*windows.plan));
        if (shared->plain)
            opening = OpeningWindowsRoute{std::move(shared)};
        else
            plan.wider_windows = std::move(shared);
    }
    plan.opening_declined = windows.decline;
    if (auto codes = kind_route::kind_sequence(pattern)) routes.push_back(KindSequenceRoute{std::move(*codes)});
    if (auto tested = kind_route::tested_kind_sequence(pattern))
        routes.push_back(TestedSequenceRoute{std::move(*tested)});
    if (auto run = kind_route::kind_run(pattern)) routes.push_back(KindRunRoute{*run});
    if (auto balanced = kind_route::balanced_any(pattern)) routes.push_back(BalancedRoute{*balanced});
    if (auto reading = prefilter::KindReading::of(pattern)) routes.push_back(KindReadingRoute{*reading});
    // The windows were chosen earlier but go in last, so every other route that can answer a
    // question is asked before them.
    if (opening) routes.push_back(std::move(*opening));
    // Each question gets the rising indices of the routes it can ask. With a
    // literal-word-punctuation route at 0, a kind run at 1 and a kind reading at 2, SpansOverLex
    // gets 0 and 1, FirstEarly, FirstFrom and Any get 2, and Spans gets nothing. At most 13 routes
    // are pushed above, so an index fits in a byte.
    for (size_t q = 0; q < QUESTIONS; ++q)
        for (size_t i = 0; i < routes.size(); ++i)
            if (answers(routes[i], static_cast<Question>(q))) plan.order[q].push_back(static_cast<uint8_t>(i));
    // From the start, the first byte route the pattern has answers or declines for all of them:
    // they read the same bytes.
    std::vector<uint8_t>& early = plan.order[static_cast<size_t>(Question::FirstEarly)];
    // Only this list is cut. The other questions keep all their routes and go on to the next one
    // when a route declines.
    if (early.size() > 1) early.resize(1);
    plan.prefix_settles = prefilter::prefix_can_settle(pattern);
    if (plan.prefix_settles) {
        plan.settle_reach = prefilter::settle_reach(pattern);
        pattern.widest_forward_window(plan.settle_look);
    } else {
        // has_value is part of the condition so that both branches below may read the reach.
        // Without a reach neither limit is set, however the pattern opens.
        const std::optional<size_t> reach = prefilter::settle_reach(pattern);
        plan.anchored_prefix =
            pattern.contains_field() && prefilter::reads_a_prefix_as_the_whole(pattern) && reach.has_value();
        // At most one of the two limits is set, each one more than the reach: a reach of 12 gives
        // 13. The start-only limit holds for any input, while the line-start one counts only once
        // one_attempt_reach has found the input to be a single line.
        if (plan.anchored_prefix && pattern.min_tokens_past_start() == std::numeric_limits<size_t>::max())
            plan.start_only_reach = *reach + 1;
        else if (plan.anchored_prefix && opens_at_a_line_start(pattern))
            plan.line_start_reach = *reach + 1;
        // opens_at_a_line_start accepts input-start anchors too, so they are looked for again
        // here, through the whole pattern. One of them anywhere, even in a single branch, turns
        // the line walk off.
        plan.line_walk = plan.line_start_reach && !pattern.any_node([](const ast::Pattern& n) {
            const auto* anchor = n.as<ast::Pattern::Anchor>();
            return anchor && anchor->kind.is<ast::AnchorKind::InputStart>();
        });
    }
    return plan;
}

std::optional<std::vector<Span>> routed_spans_positional(const RoutePlan& plan, std::string_view input) {
    // A required part that the input lacks settles the question: the empty list says there are no
    // matches, where no value would send the caller on to slower ways.
    if (plan.required.absent_in(input, nullptr)) return std::vector<Span>{};
    for (const uint8_t i : plan.order_of(Question::Spans)) {
        auto answer = std::visit(
            [&](const auto& r) -> std::optional<std::vector<Span>> {
                // The visit has to compile for every kind, so those without the overload need a
                // branch too. It is not taken at run time, because the order holds only kinds that
                // passed the same test.
                if constexpr (requires { spans(r, input); }) return spans(r, input);
                else return std::nullopt;
            },
            plan.routes[i]);
        if (answer) return answer;
    }
    return std::nullopt;
}

std::optional<std::vector<Span>> routed_spans(const RoutePlan& plan, std::string_view bytes) {
    // The CallInput lives for this one question, and what it gathered goes with it. A caller with
    // several questions about the same bytes should hold one and use the overload that takes it.
    call_lex::CallInput input(bytes);
    return routed_spans(plan, input);
}

std::optional<std::vector<Span>> routed_spans(const RoutePlan& plan, call_lex::CallInput& call) {
    return routed_spans(plan, call, true);
}

std::optional<std::vector<Span>> routed_spans(const RoutePlan& plan, call_lex::CallInput& call, bool windows) {
    const std::string_view input = call.bytes();
    // The copy without bindings goes first and its answer is final, since callers get only spans
    // and no bound values. Its routes share this call's input, so work already done there can
    // serve the routes below.
    if (plan.unbound) {
        if (auto spans = routed_spans(*plan.unbound, call, windows)) {
            trace::rung("scan", "a route, with the bindings off", input.size());
            return spans;
        }
    }
    if (plan.required.absent_in(input, nullptr)) return std::vector<Span>{};
    for (const uint8_t i : plan.order_of(Question::SpansOverLex)) {
        auto answer = std::visit(
            [&](const auto& r) -> std::optional<std::vector<Span>> {
                using R = std::decay_t<decltype(r)>;
                // The copy without bindings asked its own windows already, which declined where
                // these would.
                if constexpr (std::is_same_v<R, LiteralWindowsRoute> || std::is_same_v<R, OpeningWindowsRoute>)
                    if (!windows || plan.unbound) return std::nullopt;
                // The overload that needs only the bytes is preferred; the call is touched only by
                // a kind that has no such overload.
                if constexpr (requires { spans(r, input); })
                    return spans(r, input);
                else if constexpr (requires { spans_over_lex(r, call); })
                    return spans_over_lex(r, call);
                else
                    return std::nullopt;
            },
            plan.routes[i]);
        if (answer) return answer;
    }
    // With an unbound copy the report was already made by the inner walk, which has no copy of its
    // own; making it here as well would write it twice.
    if (!plan.unbound) report_no_windows(plan, input.size(), false);
    return std::nullopt;
}

std::optional<std::vector<Span>> routed_spans_over_lex_alone(const RoutePlan& plan, call_lex::CallInput& call) {
    if (plan.unbound) {
        if (auto spans = routed_spans_over_lex_alone(*plan.unbound, call)) {
            trace::rung("scan", "a route, with the bindings off", call.bytes().size());
            return spans;
        }
    }
    // Only the three kinds that read the lex or the slabs are let through; byte routes, windows
    // and the balanced route are passed over, and the required parts are not tested. As these
    // three always answer, the first one present ends the walk, and no value means the plan has
    // none of them.
    for (const uint8_t i : plan.order_of(Question::SpansOverLex)) {
        auto answer = std::visit(
            [&](const auto& r) -> std::optional<std::vector<Span>> {
                using R = std::decay_t<decltype(r)>;
                if constexpr (std::is_same_v<R, KindSequenceRoute> || std::is_same_v<R, TestedSequenceRoute> ||
                              std::is_same_v<R, KindRunRoute>)
                    return spans_over_lex(r, call);
                else
                    return std::nullopt;
            },
            plan.routes[i]);
        if (answer) return answer;
    }
    return std::nullopt;
}

FirstAnswer routed_first_early(const RoutePlan& plan, std::string_view input, bool literals_found) {
    // A caller that already found the literals says so, and only the kinds are then tested, which
    // spares a second search of the text. Passing true without having looked would lose the early
    // answer for an absent literal.
    if (literals_found ? plan.required.kind_absent_in(input) : plan.required.absent_in(input, nullptr))
        return FirstAnswer{false, std::nullopt};
    if (plan.unbound) {
        FirstAnswer a = routed_first_early(*plan.unbound, input);
        if (!a.declined) {
            trace::rung("routed_first", "a route, with the bindings off", input.size());
            return a;
        }
    }
    // plan_of cut this order to one entry at most, so a route that declines leaves the whole
    // question declined.
    for (const uint8_t i : plan.order_of(Question::FirstEarly)) {
        const FirstAnswer a = std::visit(
            [&](const auto& r) -> FirstAnswer {
                if constexpr (requires { first_early(r, input); }) return answer_of(first_early(r, input));
                else return FirstAnswer{};
            },
            plan.routes[i]);
        if (!a.declined) return a;
    }
    return FirstAnswer{};
}

FirstAnswer routed_first(const RoutePlan& plan, std::string_view input) {
    if (const FirstAnswer early = routed_first_early(plan, input); !early.declined) return early;
    // The positional routes compute every match and only the front is used, which relies on their
    // lists being in input order. They come after the early routes because those can stop at the
    // first match.
    if (auto spans = routed_spans_positional(plan, input)) {
        if (spans->empty()) return FirstAnswer{false, std::nullopt};
        return FirstAnswer{false, spans->front()};
    }
    const RoutePlan& w = plan;
    // The reason for missing windows is reported only when the plan has no such route. A route
    // that is there but declines passes on silently to the literal windows.
    if (const auto* opening = w.find<OpeningWindowsRoute>()) {
        Reader reader;
        const FirstAnswer a = answer_of(first_from(*opening, input, 0, reader));
        if (!a.declined) {
            trace::rung("routed_first", "windows to the first match", input.size());
            return a;
        }
    } else {
        report_no_windows(w, input.size(), true);
    }
    if (const auto* windows = w.find<LiteralWindowsRoute>()) {
        // Asked with the bytes alone, the route's call starts here.
        if (auto spans = prefilter::required_window_spans_gated(*windows->plan, typed::read_clock(), input, true)) {
            if (spans->empty()) return FirstAnswer{false, std::nullopt};
            return FirstAnswer{false, spans->front()};
        }
    }
    return FirstAnswer{};
}

namespace {

// The caller's reader passes from route to route and from call to call. Once it gives up, the byte
// routes that go through usable() decline from then on, and only routes that take the slot
// themselves can still answer.
FirstAnswer first_from_in_order(const RoutePlan& plan, Question q, std::string_view input, size_t from,
                                Reader& reader) {
    for (const uint8_t i : plan.order_of(q)) {
        const FirstAnswer a = std::visit(
            [&](const auto& r) -> FirstAnswer {
                if constexpr (requires { first_from(r, input, from, reader); })
                    return answer_of(first_from(r, input, from, reader));
                else return FirstAnswer{};
            },
            plan.routes[i]);
        if (!a.declined) return a;
    }
    // Only the question that includes windows reports their absence; for FirstFrom they were not
    // to be asked in the first place.
    if (q == Question::FirstFromWindows) report_no_windows(plan, input.size(), true);
    return FirstAnswer{};
}

}  // namespace

FirstAnswer routed_first_at_reading(const RoutePlan& plan, std::string_view input, size_t from, Reader& reader) {
    return first_from_in_order(plan, Question::FirstFrom, input, from, reader);
}

FirstAnswer routed_first_at_reading_or_windows(const RoutePlan& plan, std::string_view input, size_t from,
                                               Reader& reader) {
    const FirstAnswer a = first_from_in_order(plan, Question::FirstFromWindows, input, from, reader);
    // The wider windows are tried only after a decline. "No match" is an answer and returns here,
    // so they cannot overturn it. They go on with the same offset and the same reader.
    if (!a.declined || !plan.wider_windows) return a;
    return answer_of(prefilter::first_by_literal_windows_at(*plan.wider_windows, input, from, reader));
}

std::optional<bool> routed_is_match_early(const RoutePlan& plan, std::string_view input, bool windows,
                                          bool literals_found) {
    if (literals_found ? plan.required.kind_absent_in(input) : plan.required.absent_in(input, nullptr)) {
        trace::rung("is_match", "an absent literal, no lex", input.size());
        return false;
    }
    // The unbound copy is not consulted here; the walk uses this plan's own routes alone.
    for (const uint8_t i : plan.order_of(Question::Any)) {
        const std::optional<AnyAnswer> a = std::visit(
            [&](const auto& r) -> std::optional<AnyAnswer> {
                // Without leave for windows the route counts as one that has no answer, and the
                // walk goes on.
                if constexpr (std::is_same_v<std::decay_t<decltype(r)>, OpeningWindowsRoute>)
                    if (!windows) return std::nullopt;
                if constexpr (requires { any(r, input); })
                    return any(r, input);
                else
                    return std::nullopt;
            },
            plan.routes[i]);
        // Past this line the tag is either found or no match, so the comparison at the end gives a
        // true answer both ways and a false means that a route proved there is none.
        if (!a || a->match.tag == prefilter::FirstMatch::Tag::Declined) continue;
        trace::rung("is_match", a->label, input.size());
        return a->match.tag == prefilter::FirstMatch::Tag::Found;
    }
    report_no_windows(plan, input.size(), true);
    return std::nullopt;
}

}  // namespace routes

std::optional<std::vector<Span>> routed_spans_positional(const ast::Pattern& pattern, std::string_view input) {
    // The plan is built anew on each call. A caller that puts one pattern to many inputs can keep
    // the plan and call the version that takes it.
    return routes::routed_spans_positional(routes::plan_of(pattern), input);
}

std::optional<std::vector<Span>> routed_spans(const ast::Pattern& pattern, std::string_view input) {
    return routes::routed_spans(routes::plan_of(pattern), input);
}

std::optional<std::vector<Span>> routed_spans_at(const ast::Pattern& pattern, std::string_view input,
                                                 uint32_t from) {
    // The literal is looked for in the whole input and not from the offset, so one that occurs
    // only before the offset passes this test and is left to the windows below.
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
