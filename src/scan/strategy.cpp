// The questions' ladders (every match, the first, any, the registers of spans), each one loop
// over the rungs its pattern chose. Every rung that answers records its trace label here, so this
// file says where any answer came from.
#include "scan/strategy.h"

#include <algorithm>

#include "accel/byte_routes.h"
#include "lang/nfa_analysis.h"
#include "nfa/nfa_scan.h"
#include "nfa/nfa_walk.h"
#include "prefilter/opening_windows.h"
#include "prefilter/literal_windows.h"
#include "prefilter/prefix_settle.h"
#include "scan/scan.h"
#include "scan/set_road.h"
#include "scan/shaping.h"
#include "token/lexer.h"
#include "token/trace.h"

namespace vesk::strategy {

using engine::Span;
using engine::call_lex::CallInput;
namespace routes = engine::routes;

namespace {

using engine::Match;

std::optional<Span> first_of(const std::vector<Span>& spans) {
    if (spans.empty()) return std::nullopt;
    return spans.front();
}

// Every match under the declared or the library shapes: through the working set the pattern read
// once when it has one.
std::vector<Span> shaped_spans(const Subject& s, Rung rung, std::string_view input) {
    if (s.working) return engine::scan_with_working_set(s.tree, input, *s.working, s.runnable, s.clock, &s.routes);
    return engine::scan_with_shapes(s.tree, input, rung == Rung::DeclaredLex ? *s.declared : *s.library);
}

}  // namespace

const char* name_of(Rung rung) {
    switch (rung) {
        case Rung::DeclaredLex: return "declared lex";
        case Rung::LibraryLex: return "library lex";
        case Rung::Routes: return "routes";
        case Rung::EarlyRoutes: return "early routes";
        case Rung::UnboundRoutes: return "unbound routes";
        case Rung::PositionalRoutes: return "positional routes";
        case Rung::OpeningWindows: return "opening windows";
        case Rung::LiteralWindows: return "literal windows";
        case Rung::SettledPrefix: return "settled prefix";
        case Rung::HeldWalk: return "held walk";
        case Rung::SinglePass: return "single pass";
        case Rung::SetEngine: return "set engine";
    }
    return "?";
}

const char* name_of(CaptureRung rung) {
    switch (rung) {
        case CaptureRung::ShapedLex: return "shaped lex";
        case CaptureRung::KeptLists: return "kept lists";
        case CaptureRung::NothingBound: return "nothing bound";
        case CaptureRung::OneSpanRegion: return "one span's region";
        case CaptureRung::OffTheBytes: return "off the bytes";
        case CaptureRung::WindowAtEachSpan: return "a window at each span";
        case CaptureRung::SinglePassParts: return "single pass over parts";
        case CaptureRung::SetEngineWholeLex: return "set engine over a whole lex";
    }
    return "?";
}

const char* name_of(SplitRung rung) {
    switch (rung) {
        case SplitRung::EveryMatch: return "every match";
        case SplitRung::LibraryLex: return "library lex";
        case SplitRung::AbsentLiteral: return "absent literal";
        case SplitRung::OneAtATime: return "one at a time";
        case SplitRung::WideningPrefix: return "widening prefix";
        case SplitRung::Walk: return "walk";
    }
    return "?";
}

std::vector<SplitRung> choose_split(bool declared, bool library) {
    if (declared) return {SplitRung::EveryMatch};
    if (library) return {SplitRung::LibraryLex};
    return {SplitRung::AbsentLiteral, SplitRung::OneAtATime, SplitRung::WideningPrefix, SplitRung::Walk};
}

Strategy choose(const ast::Pattern& /*tree*/, bool declared, bool library, bool has_program,
                const routes::RoutePlan& plan) {
    Strategy s;
    // Under shapes that change the lex, the engines run over that lex and nothing else answers.
    if (declared || library) {
        const Rung lex = declared ? Rung::DeclaredLex : Rung::LibraryLex;
        s.all = {lex};
        s.first = {lex};
        s.any = {lex};
        return s;
    }
    // The windows read the pattern itself, its bindings seen through.
    const bool opening = plan.find<routes::OpeningWindowsRoute>() != nullptr;
    const bool literal = plan.find<routes::LiteralWindowsRoute>() != nullptr;
    // A prefix settles nothing of a pattern that resumes a chain, moves its start, reads the
    // input's ends or the whole input; the single pass runs it.
    const bool prefix = has_program && plan.prefix_settles;

    s.all = {Rung::Routes, has_program ? Rung::SinglePass : Rung::SetEngine};

    // The first-match routes stop at the first match they read from bytes; the routes over the
    // whole input come next, then the windows, then a prefix (the whole of a short input), before
    // the cursor over a whole lex.
    s.first = {Rung::EarlyRoutes, Rung::PositionalRoutes};
    // Without windows the rung only says why, where a call would have tried them.
    if (opening || plan.opening_declined.first != nullptr) s.first.push_back(Rung::OpeningWindows);
    if (literal) s.first.push_back(Rung::LiteralWindows);
    if (prefix) s.first.push_back(Rung::SettledPrefix);
    s.first.push_back(has_program ? Rung::HeldWalk : Rung::SetEngine);

    // The byte routes and the opening windows, those of the copy without bindings, the windows of
    // a contained literal, a prefix of a long input, then the walk that stops at the first match.
    s.any = {Rung::EarlyRoutes};
    if (plan.unbound) s.any.push_back(Rung::UnboundRoutes);
    if (literal) s.any.push_back(Rung::LiteralWindows);
    if (prefix) s.any.push_back(Rung::SettledPrefix);
    if (has_program) s.any.push_back(Rung::HeldWalk);
    s.any.push_back(Rung::SetEngine);
    return s;
}

bool has_list_registers(const ast::Pattern& tree) {
    std::vector<std::string> names;
    tree.collect_list_registers(names);
    return !names.empty();
}

std::vector<CaptureRung> choose_captures(const ast::Pattern& tree, bool shaped, bool has_program, bool flat) {
    std::vector<CaptureRung> rungs;
    if (shaped) rungs.push_back(CaptureRung::ShapedLex);
    if (has_list_registers(tree)) rungs.push_back(CaptureRung::KeptLists);
    if (!tree.binds_anything()) {
        rungs.push_back(CaptureRung::NothingBound);
        return rungs;
    }
    if (!has_program) {
        rungs.push_back(CaptureRung::SetEngineWholeLex);
        return rungs;
    }
    // A region or a window around a span shows an attempt from its start all it reads, unless the
    // pattern resumes a chain, moves its start or reads the input's ends.
    const bool local = !nfa::chained(tree) && !tree.mentions_reset_start() && !tree.mentions_stream_end_anchor();
    const std::optional<size_t> longest = nfa::bounded_max_len(tree);
    if (local && longest && *longest >= 1) rungs.push_back(CaptureRung::OneSpanRegion);
    if (flat) rungs.push_back(CaptureRung::OffTheBytes);
    if (local && !tree.depends_on_whole_input() && prefilter::flat_atom_sequence(tree))
        rungs.push_back(CaptureRung::WindowAtEachSpan);
    rungs.push_back(CaptureRung::SinglePassParts);
    return rungs;
}

namespace {

// Every match of a pattern whose attempts are few and known before any lex, read off what those
// attempts read alone: the one attempt at the input's first token, or one at each long line's
// first token; none when the pattern or the input leaves more starts to try.
std::optional<std::vector<Span>> spans_of_few_attempts(const Subject& s, std::string_view input,
                                                       std::optional<parallel_lex::OwnedParts>* lexed) {
    if (const std::optional<size_t> reach = routes::one_attempt_reach(s.routes, input)) {
        engine::call_lex::StoppedFirst stopped =
            engine::call_lex::first_by_stopping_lex(*s.runnable, s.clock, input, *reach, true);
        if (lexed) lexed->emplace(std::move(stopped.lexed));
        if (!stopped.span) return std::vector<Span>{};
        return std::vector<Span>{*stopped.span};
    }
    if (s.routes.line_walk)
        return engine::call_lex::line_start_spans(*s.runnable, s.clock, input, *s.routes.line_start_reach, false);
    return std::nullopt;
}

// Whether the plan (or its copy without bindings) holds a route that reads a lex alone.
bool reads_a_lex_alone(const routes::RoutePlan& plan) {
    if (plan.find<routes::KindSequenceRoute>() || plan.find<routes::TestedSequenceRoute>() ||
        plan.find<routes::KindRunRoute>())
        return true;
    return plan.unbound && reads_a_lex_alone(*plan.unbound);
}

// Whether a pattern whose attempts are few (it opens at the input's start or at a line start)
// asks them before its kind route: over one line, or lines long enough, they read a few tokens
// where the route lexes everything; elsewhere they decline at once and the route answers.
bool few_attempts_before_routes(const Subject& s) {
    return s.runnable && (s.routes.start_only_reach || s.routes.line_start_reach) && reads_a_lex_alone(s.routes);
}

// The few attempts' spans for a call: the stopped lex they read is held for the capture pass, which
// reads no more than they did.
std::optional<std::vector<Span>> few_attempts_held(const Subject& s, CallInput& call) {
    const std::string_view input = call.bytes();
    std::optional<parallel_lex::OwnedParts> lexed;
    std::optional<std::vector<Span>> spans = spans_of_few_attempts(s, input, &lexed);
    if (!spans) return std::nullopt;
    if (lexed) call.hold_stopped(std::move(*lexed));
    trace::rung("scan", "one serial sweep of the stream", input.size());
    trace::rung("scan", "the single-pass engine over a whole lex", input.size());
    return spans;
}

// Every match by the opening literal's windows the rungs declined (a sequence that is not flat, a
// folded literal, a comparison): what the single pass would return, lexing only around the
// literal. None when they cannot tell.
std::optional<std::vector<Span>> spans_by_wider_windows(const Subject& s, std::string_view input) {
    if (!s.routes.wider_windows) return std::nullopt;
    return prefilter::scan_by_literal_windows_at(*s.routes.wider_windows, input, 0);
}

// The first match by the same windows: declined when they cannot tell.
prefilter::FirstMatch first_by_wider_windows(const Subject& s, std::string_view input) {
    if (!s.routes.wider_windows) return prefilter::FirstMatch::declined();
    std::optional<prefilter::ByteReader> reader;
    return prefilter::first_by_literal_windows_at(*s.routes.wider_windows, input, 0, reader);
}

// Whether a trace records the labels: finding out which rung a faster way's answer belongs to
// costs what that way saved, so only a recorded label is worked out.
bool labels_read() { return trace::on() || trace::recording(); }

// Whether the contained literal's windows, a rung of the question's, answer its first match.
bool literal_windows_answer(const Subject& s, const std::vector<Rung>& rungs, std::string_view input) {
    if (std::find(rungs.begin(), rungs.end(), Rung::LiteralWindows) == rungs.end()) return false;
    const auto& windows = *s.routes.find<routes::LiteralWindowsRoute>();
    return prefilter::required_window_spans_gated(*windows.plan, s.clock, input, true).has_value();
}

// The rung whose label a first match the wider windows found records: the contained literal's
// windows when they would answer, else the widening prefix.
const char* first_label(const Subject& s, const std::vector<Rung>& rungs, std::string_view input) {
    if (labels_read() && literal_windows_answer(s, rungs, input)) return "a route, not the cursor";
    return "a widening prefix";
}

// The match a first-match answer holds; none for no match.
std::optional<Span> found_in(const prefilter::FirstMatch& m) {
    if (m.tag != prefilter::FirstMatch::Tag::Found) return std::nullopt;
    return Span{m.span.start, m.span.end};
}

}  // namespace

std::vector<Span> all(const Subject& s, const std::vector<Rung>& rungs, CallInput& call) {
    const std::string_view input = call.bytes();
    for (const Rung rung : rungs) {
        switch (rung) {
            case Rung::DeclaredLex:
            case Rung::LibraryLex: return shaped_spans(s, rung, input);
            case Rung::Routes:
                if (!call.lexed() && few_attempts_before_routes(s))
                    if (auto spans = few_attempts_held(s, call)) return std::move(*spans);
                if (auto routed = routes::routed_spans(s.routes, call)) {
                    trace::rung("scan", "a route, not the engine", input.size());
                    return std::move(*routed);
                }
                break;
            case Rung::SinglePass: {
                // The windows the route rung declined answer as the single pass would, short of
                // its lex.
                if (auto spans = spans_by_wider_windows(s, input)) {
                    trace::rung("scan", "the single-pass engine over a whole lex", input.size());
                    return std::move(*spans);
                }
                // No match can start past the input's first token (or past each long line's): the
                // attempts there are every match, and the lex stops once the one at the input's
                // start is settled, however long the input, or reads only each line's start. The
                // capture pass reads the stopped lex, which holds all the one attempt reads.
                if (!call.lexed())
                    if (auto spans = few_attempts_held(s, call)) return std::move(*spans);
                std::vector<Span> spans = engine::call_lex::single_pass_spans(*s.runnable, s.tree, call);
                trace::rung("scan", "the single-pass engine over a whole lex", input.size());
                return spans;
            }
            case Rung::SetEngine:
                trace::rung("scan", "the set engine over a whole lex", input.size());
                return engine::set_road::scan_whole(s.tree, input, s.set_needs, {s.relaxed, s.clock});
            default: break;
        }
    }
    fatal("a question's last rung always answers");
}

std::optional<std::vector<Span>> all_short_of_a_whole_lex(const Subject& s, const std::vector<Rung>& rungs,
                                                          CallInput& call) {
    const std::string_view input = call.bytes();
    for (const Rung rung : rungs) {
        // Few attempts, or windows over an input long enough for them, read less than any shared
        // lex; the call's own lex is left for the others.
        if (rung == Rung::SinglePass) {
            std::optional<std::vector<Span>> spans;
            if (input.size() >= WINDOWS_FROM) spans = spans_by_wider_windows(s, input);
            if (!spans) spans = spans_of_few_attempts(s, input, nullptr);
            if (spans) trace::rung("scan", "the single-pass engine over a whole lex", input.size());
            return spans;
        }
        if (rung != Rung::Routes) return std::nullopt;
        if (few_attempts_before_routes(s)) {
            if (auto spans = spans_of_few_attempts(s, input, nullptr)) {
                trace::rung("scan", "the single-pass engine over a whole lex", input.size());
                return spans;
            }
        }
        // A window is at least the line around a literal: over a short input the windows would
        // cost more than the lex the caller shares, so only the routes without them answer.
        if (auto routed = routes::routed_spans(s.routes, call, input.size() >= WINDOWS_FROM)) {
            trace::rung("scan", "a route, not the engine", input.size());
            return routed;
        }
    }
    return std::nullopt;
}

namespace {

// The kept lex's significant tokens from its first on, as indices into it.
std::span<const size_t> kept_significant(const KeptLex& kept, std::vector<size_t>& own) {
    KeptScratch* scratch = kept.scratch;
    std::vector<size_t>& out = scratch ? scratch->significant : own;
    if (scratch && scratch->significant_from == kept.first) return out;
    out = nfa::Stitched::significant_of(kept.tokens, std::min(kept.first, kept.tokens.size()));
    if (scratch) scratch->significant_from = kept.first;
    return out;
}

// The same as the one part of a call's lex, kinds and spans.
nfa::Parts kept_parts(const KeptLex& kept, KeptScratch& own) {
    KeptScratch& scratch = kept.scratch ? *kept.scratch : own;
    if (scratch.part_from != kept.first) {
        lexer::Significant& part = scratch.part;
        part.codes.clear();
        part.spans.clear();
        part.codes.reserve(kept.tokens.size() - std::min(kept.first, kept.tokens.size()));
        part.spans.reserve(part.codes.capacity());
        for (size_t i = kept.first; i < kept.tokens.size(); ++i) {
            const token::Token& t = kept.tokens[i];
            if (t.kind.tag == token::KindTag::Whitespace) continue;
            part.codes.push_back(t.kind.code());
            part.spans.emplace_back(t.start, t.end);
        }
        scratch.bases = {0, part.codes.size()};
        scratch.part_from = kept.first;
    }
    return nfa::Parts{std::span<const lexer::Significant>(&scratch.part, 1), scratch.bases};
}

}  // namespace

std::vector<Span> all_over_kept_lex(const Subject& s, const std::vector<Rung>& rungs, const KeptLex& kept) {
    const std::string_view input = kept.bytes;
    // The single pass over the kept lex's significant tokens from the first on.
    auto single_pass = [&] {
        std::vector<size_t> own;
        const std::span<const size_t> significant = kept_significant(kept, own);
        return nfa::scan_stream(*s.runnable, s.clock, s.tree, input, nfa::Stitched{kept.tokens, significant});
    };
    // The routes that read the kept lex alone: runs of token kinds, which a kind atom reads as the
    // engines do, over whichever lex the tokens are.
    auto lex_routes = [&]() -> std::optional<std::vector<Span>> {
        if (!reads_a_lex_alone(s.routes)) return std::nullopt;
        KeptScratch own;
        CallInput call(input, s.clock, kept_parts(kept, own));
        auto routed = routes::routed_spans_over_lex_alone(s.routes, call);
        if (routed) trace::rung("scan", "a kind route over a kept lex", input.size());
        return routed;
    };
    for (const Rung rung : rungs) {
        switch (rung) {
            case Rung::DeclaredLex:
            case Rung::LibraryLex:
                if (kept.shaped) {
                    if (auto routed = lex_routes()) return std::move(*routed);
                    trace::rung("scan", "the engines over a kept lex under the shapes", input.size());
                    if (s.runnable) return single_pass();
                    return engine::set_road::spans_from(s.tree, input, kept.tokens, kept.first, s.set_needs);
                }
                // The whole input lexed again under the pattern's own set, so that the tokens
                // before the offset stand as a whole-input lex leaves them.
                if (!s.working) fatal("a lex not under the pattern's shapes has its working set");
                return engine::scan_with_working_set_from(s.tree, s.runnable, s.clock, input, *s.working, kept.from);
            case Rung::Routes:
                if (auto routed = lex_routes()) return std::move(*routed);
                break;
            case Rung::SinglePass: {
                std::vector<Span> spans = single_pass();
                trace::rung("scan", "the single-pass engine over a kept lex", input.size());
                return spans;
            }
            case Rung::SetEngine:
                trace::rung("scan", "the set engine over a kept lex", input.size());
                return engine::set_road::spans_from(s.tree, input, kept.tokens, kept.first, s.set_needs);
            default: break;
        }
    }
    fatal("a question's last rung always answers");
}

namespace {

// Whether a rung lexes the whole input whenever it answers.
bool lexes_the_whole_input(Rung rung) {
    return rung == Rung::DeclaredLex || rung == Rung::LibraryLex || rung == Rung::HeldWalk ||
           rung == Rung::SinglePass || rung == Rung::SetEngine;
}

// Inputs up to this length are one prefix, lexed whole; a longer one is cut at the first safe line
// start from here on.
constexpr size_t PREFIX_BYTES = 65536;

// The walk over the whole lex that stops at the first match: the cursor's, and the last pass of
// a prefix that did not settle.
cursor::Found walked_first(const Subject& s, std::string_view input) {
    auto walk = nfa::SerialWalk<nfa::OwnedStream>::over_program(s.tree, *s.runnable, s.clock, input);
    std::optional<Span> span = walk->next_span(input);
    return cursor::Found{span, std::move(walk)};
}

// The ladders of `first` and `any`; with `whole_lex` false they stop (none) at the first rung that
// would lex the whole input, and a prefix rung answers only from a prefix short of it.
std::optional<cursor::Found> climb_first(const Subject& s, const std::vector<Rung>& rungs, std::string_view input,
                                         bool whole_lex) {
    for (const Rung rung : rungs) {
        if (!whole_lex && lexes_the_whole_input(rung)) return std::nullopt;
        switch (rung) {
            case Rung::DeclaredLex:
                // Under declared shapes the whole input is scanned and the leftmost span kept.
                return cursor::Found{first_of(shaped_spans(s, rung, input)), nullptr};
            case Rung::LibraryLex: {
                trace::rung("find", "a lex under the library's shapes", input.size());
                const lexer::TokenList tokens = engine::shaping::lex_under(input, *s.library);
                // The pattern's program when the single pass takes it, else the set engine.
                if (s.runnable) {
                    const std::vector<size_t> significant = nfa::Stitched::significant_of(tokens);
                    return cursor::Found{first_of(nfa::scan_stream(*s.runnable, s.clock, s.tree, input,
                                                                   nfa::Stitched{tokens, significant})),
                                         nullptr};
                }
                return cursor::Found{first_of(engine::scan_tokens_from(s.tree, input, tokens, 0)), nullptr};
            }
            case Rung::EarlyRoutes:
                if (const routes::FirstAnswer early = routes::routed_first_early(s.routes, input, s.literals_found);
                    !early.declined) {
                    trace::rung("find", "a route, not the cursor", input.size());
                    return cursor::Found{early.span, nullptr};
                }
                break;
            case Rung::PositionalRoutes:
                if (auto routed = routes::routed_spans_positional(s.routes, input)) {
                    trace::rung("find", "a route, not the cursor", input.size());
                    return cursor::Found{first_of(*routed), nullptr};
                }
                break;
            case Rung::OpeningWindows: {
                // The windows an opening literal opens lex only around the occurrences before the
                // first match, whatever the input's length.
                if (!whole_lex && input.size() < WINDOWS_FROM) break;
                const auto* opening = s.routes.find<routes::OpeningWindowsRoute>();
                if (opening == nullptr) {
                    routes::report_no_windows(s.routes, input.size(), true);
                    // The windows this rung declines find the first match lexing only around the
                    // literal, under the label of the rung below that would answer.
                    if (const prefilter::FirstMatch m = first_by_wider_windows(s, input);
                        m.tag != prefilter::FirstMatch::Tag::Declined) {
                        trace::rung("find", first_label(s, rungs, input), input.size());
                        return cursor::Found{found_in(m), nullptr};
                    }
                    break;
                }
                std::optional<prefilter::ByteReader> reader;
                const prefilter::FirstMatch m =
                    prefilter::first_by_literal_windows_at(*opening->plan, input, 0, reader);
                if (m.tag == prefilter::FirstMatch::Tag::Declined) break;
                trace::rung("routed_first", "windows to the first match", input.size());
                trace::rung("find", "a route, not the cursor", input.size());
                if (m.tag == prefilter::FirstMatch::Tag::NoMatch) return cursor::Found{std::nullopt, nullptr};
                return cursor::Found{Span{m.span.start, m.span.end}, nullptr};
            }
            case Rung::LiteralWindows: {
                // The windows a rare literal opens, stopping at the first that holds a match.
                if (!whole_lex && input.size() < WINDOWS_FROM) break;
                const auto& windows = *s.routes.find<routes::LiteralWindowsRoute>();
                auto spans = prefilter::required_window_spans_gated(*windows.plan, s.clock, input, true);
                if (!spans) break;
                trace::rung("find", "a route, not the cursor", input.size());
                return cursor::Found{first_of(*spans), nullptr};
            }
            case Rung::SettledPrefix: {
                // A prefix of about 64 KiB whose first match more input cannot change, else the
                // whole input: the prefix of a short input is all of it.
                const bool bounded = s.routes.settle_reach.has_value();
                if (!whole_lex) {
                    // Short of a whole lex, only a prefix that settles the match answers, and only
                    // of an input long enough that the prefix is not most of it.
                    if (!bounded || input.size() < WINDOWS_FROM) return std::nullopt;
                    const prefilter::FirstFromPrefix settled =
                        prefilter::settle_first_from_a_prefix(s.tree, *s.runnable, s.clock, input);
                    if (settled.declined) return std::nullopt;
                    trace::rung("find", "a widening prefix", input.size());
                    return cursor::Found{settled.span, nullptr};
                }
                trace::rung("find", "a widening prefix", input.size());
                // Below the parallel-lex threshold the lex of the whole input stops once its first
                // match settles: never the tokens past the match. The stopped lex serves the
                // capture pass of that match. So too over a line longer than any prefix would be.
                if (bounded && (!engine::call_lex::in_parts(input) ||
                                engine::call_lex::line_runs_on_past(input, prefilter::FIRST_PREFIX_BYTES))) {
                    engine::call_lex::StoppedFirst stopped =
                        engine::call_lex::first_by_stopping_lex(*s.runnable, s.clock, input, *s.routes.settle_reach);
                    return cursor::Found{stopped.span, nullptr, std::move(stopped.lexed)};
                }
                // Longer: prefixes from 512 bytes, doubling, each cut at a safe line start, so a
                // match near the start costs a lex of a few hundred bytes.
                if (bounded) {
                    const prefilter::FirstFromPrefix settled =
                        prefilter::settle_first_from_a_prefix(s.tree, *s.runnable, s.clock, input);
                    if (!settled.declined) return cursor::Found{settled.span, nullptr};
                }
                // No prefix settled it (an unbounded match may still grow past any of them, and
                // one long line has no cut): the whole input is the last prefix, walked from its
                // start to the first match.
                return walked_first(s, input);
            }
            case Rung::HeldWalk:
                // The walk stops at the first match instead of scanning the whole input.
                trace::rung("find", "the cursor over a whole lex", input.size());
                // Opening at the input's start (or at a line's, over one line), the one attempt
                // there settles the answer: the lex stops with it, however long the input (one line
                // of many megabytes has no cut).
                if (const std::optional<size_t> reach = routes::one_attempt_reach(s.routes, input)) {
                    engine::call_lex::StoppedFirst stopped =
                        engine::call_lex::first_by_stopping_lex(*s.runnable, s.clock, input, *reach, true);
                    return cursor::Found{stopped.span, nullptr, std::move(stopped.lexed)};
                }
                // Opening at lines, only each line's first token is attempted: the rest of each
                // line is never lexed.
                if (s.routes.line_walk) {
                    if (auto spans = engine::call_lex::line_start_spans(*s.runnable, s.clock, input,
                                                                        *s.routes.line_start_reach, true))
                        return cursor::Found{first_of(*spans), nullptr};
                }
                // Anchored at lines, the first match is often settled by a prefix the walk would
                // lex first anyway: the rest of the input is never read.
                if (s.routes.anchored_prefix) {
                    const prefilter::FirstFromPrefix settled =
                        prefilter::first_of_a_line_anchored_prefix(s.tree, *s.runnable, s.clock, input);
                    if (!settled.declined) return cursor::Found{settled.span, nullptr};
                }
                return walked_first(s, input);
            case Rung::SetEngine:
                trace::rung("find", "the cursor over a whole lex", input.size());
                return cursor::Found{engine::set_road::first_whole(s.tree, input, s.set_needs, {s.relaxed, s.clock}),
                                     nullptr};
            default: break;
        }
    }
    return std::nullopt;
}

}  // namespace

cursor::Found first(const Subject& s, const std::vector<Rung>& rungs, std::string_view input) {
    if (std::optional<cursor::Found> found = climb_first(s, rungs, input, true)) return std::move(*found);
    fatal("a question's last rung always answers");
}

std::optional<cursor::Found> first_short_of_a_whole_lex(const Subject& s, const std::vector<Rung>& rungs,
                                                        std::string_view input) {
    return climb_first(s, rungs, input, false);
}

namespace {

const char* const HELD_WALK = "the held walk, windowed from the first ask";

// The rung whose label a match test answered by a faster way records, from the input's first
// match (none: no match): the prefix when its own first match settles there, else the walk.
const char* prefix_or_walk(const Subject& s, std::string_view input, std::optional<Span> first) {
    if (!labels_read()) return HELD_WALK;
    if (first && prefilter::the_match_tests_prefix_settles(s.tree, *s.runnable, s.clock, input, *first))
        return "a prefix that found one";
    return HELD_WALK;
}

// The same for the wider windows' answer: the contained literal's windows when they would answer
// first, else the prefix or the walk.
const char* any_label(const Subject& s, const std::vector<Rung>& rungs, std::string_view input,
                      std::optional<Span> first) {
    if (!labels_read()) return HELD_WALK;
    if (literal_windows_answer(s, rungs, input)) return "the windows a literal opens";
    if (std::find(rungs.begin(), rungs.end(), Rung::SettledPrefix) == rungs.end()) return HELD_WALK;
    return prefix_or_walk(s, input, first);
}

std::optional<bool> climb_any(const Subject& s, const std::vector<Rung>& rungs, std::string_view input,
                              bool whole_lex) {
    // The windows the early routes declined find the first match lexing only around the literal,
    // once, at the first rung below them, under the label of the rung that would answer.
    bool wider_tried = false;
    auto by_wider_windows = [&]() -> std::optional<bool> {
        if (wider_tried || !s.routes.wider_windows) return std::nullopt;
        wider_tried = true;
        const prefilter::FirstMatch m = first_by_wider_windows(s, input);
        if (m.tag == prefilter::FirstMatch::Tag::Declined) return std::nullopt;
        trace::rung("is_match", any_label(s, rungs, input, found_in(m)), input.size());
        return m.tag == prefilter::FirstMatch::Tag::Found;
    };
    for (const Rung rung : rungs) {
        if (!whole_lex && lexes_the_whole_input(rung)) return std::nullopt;
        switch (rung) {
            case Rung::DeclaredLex:
            case Rung::LibraryLex: return !shaped_spans(s, rung, input).empty();
            case Rung::EarlyRoutes:
                if (const std::optional<bool> early = routes::routed_is_match_early(
                        s.routes, input, whole_lex || input.size() >= WINDOWS_FROM, s.literals_found))
                    return *early;
                break;
            case Rung::UnboundRoutes:
                if (const std::optional<bool> early = routes::routed_is_match_early(
                        *s.routes.unbound, input, whole_lex || input.size() >= WINDOWS_FROM)) {
                    trace::rung("is_match", "a route, with the bindings off", input.size());
                    return *early;
                }
                break;
            case Rung::LiteralWindows: {
                if (!whole_lex && input.size() < WINDOWS_FROM) break;
                if (const std::optional<bool> found = by_wider_windows()) return *found;
                const auto& windows = *s.routes.find<routes::LiteralWindowsRoute>();
                auto spans = prefilter::required_window_spans_gated(*windows.plan, s.clock, input, true);
                if (!spans) break;
                trace::rung("is_match", "the windows a literal opens", input.size());
                return !spans->empty();
            }
            case Rung::SettledPrefix: {
                if (whole_lex || input.size() >= WINDOWS_FROM) {
                    if (const std::optional<bool> found = by_wider_windows()) return *found;
                }
                // Only an input longer than one prefix: a shorter one is the walk's alone. Prefixes
                // from 512 bytes, doubling, so a match near the start costs a lex of a few hundred
                // bytes; any match a prefix holds is one of the whole input. The prefix of 64 KiB
                // answers only for the match it settles; any other, the walk's.
                if (input.size() <= PREFIX_BYTES) break;
                const std::optional<Span> held = prefilter::a_prefix_holds_a_match(s.tree, *s.runnable, s.clock, input);
                if (!held) break;
                trace::rung("is_match", prefix_or_walk(s, input, held), input.size());
                return true;
            }
            case Rung::HeldWalk: {
                if (const std::optional<bool> found = by_wider_windows()) return *found;
                if (const std::optional<size_t> reach = routes::one_attempt_reach(s.routes, input)) {
                    trace::rung("is_match", HELD_WALK, input.size());
                    return engine::call_lex::first_by_stopping_lex(*s.runnable, s.clock, input, *reach, true)
                        .span.has_value();
                }
                if (s.routes.line_walk) {
                    if (auto spans = engine::call_lex::line_start_spans(*s.runnable, s.clock, input,
                                                                        *s.routes.line_start_reach, true)) {
                        trace::rung("is_match", HELD_WALK, input.size());
                        return !spans->empty();
                    }
                }
                if (s.routes.anchored_prefix) {
                    const prefilter::FirstFromPrefix settled =
                        prefilter::first_of_a_line_anchored_prefix(s.tree, *s.runnable, s.clock, input);
                    if (!settled.declined) {
                        trace::rung("is_match", HELD_WALK, input.size());
                        return settled.span.has_value();
                    }
                }
                // Below the parallel-lex threshold the lex itself stops at the first match it
                // holds, as over a line longer than any prefix would be; a longer input is lexed
                // in parts and walked from its start.
                if (s.routes.prefix_settles &&
                    (!engine::call_lex::in_parts(input) ||
                     engine::call_lex::line_runs_on_past(input, prefilter::FIRST_PREFIX_BYTES))) {
                    trace::rung("is_match", HELD_WALK, input.size());
                    return engine::call_lex::any_by_stopping_lex(*s.runnable, s.clock, input, s.routes.settle_reach,
                                                                 s.routes.settle_look);
                }
                auto walk = nfa::SerialWalk<nfa::OwnedStream>::over_program(s.tree, *s.runnable, s.clock, input);
                if (!walk) break;
                trace::rung("is_match", HELD_WALK, input.size());
                return walk->next_span(input).has_value();
            }
            case Rung::SetEngine:
                trace::rung("is_match", "every match of the whole scan", input.size());
                return engine::set_road::first_whole(s.tree, input, s.set_needs, {s.relaxed, s.clock}).has_value();
            default: break;
        }
    }
    return std::nullopt;
}

}  // namespace

bool any(const Subject& s, const std::vector<Rung>& rungs, std::string_view input) {
    if (const std::optional<bool> found = climb_any(s, rungs, input, true)) return *found;
    fatal("a question's last rung always answers");
}

std::optional<bool> any_short_of_a_whole_lex(const Subject& s, const std::vector<Rung>& rungs, std::string_view input) {
    return climb_any(s, rungs, input, false);
}

std::vector<Match> bare_matches(std::span<const Span> spans) {
    std::vector<Match> out(spans.size());
    for (size_t i = 0; i < spans.size(); ++i) {
        out[i].start = spans[i].start;
        out[i].end = spans[i].end;
    }
    return out;
}

namespace {

// The straight-line form's registers read off every span's bytes, without a lex; none as soon as
// one span does not read.
std::optional<std::vector<Match>> registers_off_the_bytes(const nfa::Program& program, const nfa::FlatShape& flat,
                                                          std::string_view input, std::span<const Span> spans) {
    std::vector<Match> out(spans.size());
    for (size_t i = 0; i < spans.size(); ++i) {
        const auto read = flat.regs_from_bytes(input, spans[i].start, spans[i].end);
        if (!read) return std::nullopt;
        const std::span<const Span> regs = std::span<const Span>(*read).subspan(1);
        out[i].regs = regs.size() <= 2 ? engine::Regs::inline_of(regs) : engine::Regs::shared_of(regs);
        out[i].start = spans[i].start;
        out[i].end = spans[i].end;
        if (!program.names->empty()) out[i].names = program.names;
    }
    return out;
}

}  // namespace

std::vector<Match> captures(const CaptureSubject& s, const std::vector<CaptureRung>& rungs, CallInput& call,
                            std::span<const Span> spans, bool keep_lists) {
    const std::string_view input = call.bytes();
    // A few lines lexed at each of a few matches (a first match, rare ones) instead of the whole
    // input; once the call has lexed its input, or matches are dense enough that their windows
    // would lex about as much, each rung reads the call's one lex instead, the same attempt at
    // each span's start over tokens that hold its region or window.
    const bool sparse = !call.lexed() && spans.size() <= input.size() / 1024;
    auto over_the_lex = [&] { return engine::call_lex::single_pass_captures(*s.runnable, s.tree, call, spans); };
    for (const CaptureRung rung : rungs) {
        switch (rung) {
            case CaptureRung::ShapedLex: {
                // A working set that leaves the lex as it is reads the registers as the plain pass
                // does, from the rungs below.
                if (!s.working || !engine::shaping::changes_the_lex(*s.working)) break;
                const bool lists =
                    keep_lists && std::find(rungs.begin(), rungs.end(), CaptureRung::KeptLists) != rungs.end();
                if (!lists && !s.tree.binds_anything()) return bare_matches(spans);
                // One atom takes one token, whichever lex made it: its register is the match's span,
                // read with no lex under the shapes.
                if (!lists && s.flat && s.flat->steps.size() == 1)
                    if (auto read = registers_off_the_bytes(*s.runnable, *s.flat, input, spans))
                        return std::move(*read);
                const lexer::TokenList tokens = engine::shaping::lex_under(input, *s.working);
                return engine::captures_over_lex(s.tree, s.runnable, call.clock(), input, tokens, spans, lists);
            }
            case CaptureRung::KeptLists:
                if (!keep_lists) break;
                trace::rung("captures", "the set engine, keeping every binding under a repetition", input.size());
                return engine::call_lex::with_tokens(input, [&](std::span<const token::Token> tokens) {
                    return engine::captures_over_lex(s.tree, s.runnable, call.clock(), input, tokens, spans, true);
                });
            case CaptureRung::NothingBound:
                trace::rung("captures", "nothing bound, the spans back", input.size());
                return bare_matches(spans);
            case CaptureRung::OneSpanRegion: {
                // A single match (a first match, a search) lexes only the lines around it, cut at
                // safe line starts and holding the tokens an attempt from its start can read.
                if (spans.size() != 1) break;
                // A straight-line program reads the registers off the span's own bytes, the
                // smallest region there is, with no lex.
                if (s.flat) {
                    if (auto read = registers_off_the_bytes(*s.runnable, *s.flat, input, spans)) {
                        trace::rung("captures", "one span, over its own region", input.size());
                        return std::move(*read);
                    }
                }
                if (sparse && prefilter::settled_windows_read(s.tree, *s.runnable)) {
                    auto one = prefilter::captures_by_settled_windows(s.tree, *s.runnable, call.clock(), input, spans);
                    // A region no safe line start bounds within reach: the next way.
                    if (!one) break;
                    trace::rung("captures", "one span, over its own region", input.size());
                    return std::move(*one);
                }
                // A short input is its own region; a lexed one holds it; a guard or a reading past
                // the match's lines reads what a region would not show, so the whole lex serves.
                std::vector<Match> one = over_the_lex();
                trace::rung("captures", "one span, over its own region", input.size());
                return one;
            }
            case CaptureRung::OffTheBytes:
                if (auto read = registers_off_the_bytes(*s.runnable, *s.flat, input, spans)) {
                    trace::rung("captures", "the registers off each match's own bytes", input.size());
                    return std::move(*read);
                }
                break;
            case CaptureRung::WindowAtEachSpan: {
                // A flat sequence of atoms: one window lexed from each span's start; no span, no
                // window.
                if (spans.empty()) {
                    trace::rung("captures", "a window at each span", input.size());
                    return {};
                }
                if (sparse) {
                    auto windowed = prefilter::captures_by_windows(s.tree, *s.runnable, input, spans);
                    // A window that outgrew what one span may lex: the next way.
                    if (!windowed) break;
                    trace::rung("captures", "a window at each span", input.size());
                    return std::move(*windowed);
                }
                std::vector<Match> matches = over_the_lex();
                trace::rung("captures", "a window at each span", input.size());
                return matches;
            }
            case CaptureRung::SinglePassParts: {
                // A few spans of a call not yet lexed: a window from each span's start where the
                // pattern's matches are bounded sequences of atoms reading their own tokens, else
                // each span's own region; otherwise the call's lex in parts.
                std::optional<std::vector<Match>> few;
                if (sparse && !spans.empty()) {
                    if (std::find(rungs.begin(), rungs.end(), CaptureRung::WindowAtEachSpan) == rungs.end())
                        few = prefilter::captures_by_windows(s.tree, *s.runnable, input, spans);
                    if (!few && spans.size() > 1)
                        few = prefilter::captures_by_settled_windows(s.tree, *s.runnable, call.clock(), input, spans);
                }
                std::vector<Match> matches = few ? std::move(*few) : over_the_lex();
                trace::rung("captures", "an attempt a span, over the lexer's parts", input.size());
                return matches;
            }
            case CaptureRung::SetEngineWholeLex:
                trace::rung("captures", "the set engine over a whole stitched lex", input.size());
                // A few spans: the lines around each, lexed and stitched into one token list that
                // one set-engine call walks, so the work follows the spans and not the input. The
                // call's own lex (significant parts) would not serve the set engine: this rung
                // lexes anew either way.
                if (spans.size() <= input.size() / 1024) {
                    if (auto windowed = engine::set_road::captures_in_windows(s.tree, input, spans))
                        return std::move(*windowed);
                }
                return engine::call_lex::with_tokens(input, [&](std::span<const token::Token> tokens) {
                    return engine::captures_over_lex(s.tree, s.runnable, call.clock(), input, tokens, spans, false);
                });
        }
    }
    fatal("a question's last rung always answers");
}

}  // namespace vesk::strategy
