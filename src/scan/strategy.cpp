// The questions' ladders (every match, the first, any, the registers of spans), each one loop
// over the rungs its pattern chose. Every rung that answers records its trace label here, so this
// file says where any answer came from.
#include "scan/strategy.h"

#include <algorithm>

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
        case Rung::StoppingLex: return "stopping lex";
        case Rung::SettledPrefix: return "settled prefix";
        case Rung::LiteralWindows: return "literal windows";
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
        case CaptureRung::RegionAtEachSpan: return "a region at each span";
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
    const routes::RoutePlan& windowed = routes::windowed(plan);
    const bool opening = windowed.find<routes::OpeningWindowsRoute>() != nullptr;
    const bool literal = windowed.find<routes::LiteralWindowsRoute>() != nullptr;

    s.all = {Rung::Routes, has_program ? Rung::SinglePass : Rung::SetEngine};

    // The first-match routes stop at the first match they read from bytes; the routes over the
    // whole input come next, then the windows and a settled prefix, before a whole lex.
    s.first = {Rung::EarlyRoutes, Rung::PositionalRoutes};
    // Without windows the rung only says why, where a call would have tried them.
    if (opening || windowed.opening_declined.first != nullptr) s.first.push_back(Rung::OpeningWindows);
    if (has_program && plan.settle_reach) s.first.push_back(Rung::StoppingLex);
    if (has_program) s.first.push_back(Rung::SettledPrefix);
    if (literal) s.first.push_back(Rung::LiteralWindows);
    s.first.push_back(has_program ? Rung::HeldWalk : Rung::SetEngine);

    s.any = {Rung::EarlyRoutes};
    if (plan.unbound) s.any.push_back(Rung::UnboundRoutes);
    if (has_program && plan.prefix_settles) s.any.push_back(Rung::StoppingLex);
    if (has_program) s.any.push_back(Rung::SettledPrefix);
    if (literal) s.any.push_back(Rung::LiteralWindows);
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
    rungs.push_back(CaptureRung::OneSpanRegion);
    if (flat) rungs.push_back(CaptureRung::OffTheBytes);
    rungs.insert(rungs.end(),
                 {CaptureRung::WindowAtEachSpan, CaptureRung::RegionAtEachSpan, CaptureRung::SinglePassParts});
    return rungs;
}

std::vector<Span> all(const Subject& s, const std::vector<Rung>& rungs, CallInput& call) {
    const std::string_view input = call.bytes();
    for (const Rung rung : rungs) {
        switch (rung) {
            case Rung::DeclaredLex:
            case Rung::LibraryLex: return shaped_spans(s, rung, input);
            case Rung::Routes:
                if (auto routed = routes::routed_spans(s.routes, call)) {
                    trace::rung("scan", "a route, not the engine", input.size());
                    return std::move(*routed);
                }
                break;
            case Rung::SinglePass: {
                std::vector<Span> spans = engine::call_lex::single_pass_spans(*s.runnable, s.tree, call);
                trace::rung("scan", "the single-pass engine over a whole lex", input.size());
                return spans;
            }
            case Rung::SetEngine:
                trace::rung("scan", "the set engine over a whole lex", input.size());
                return engine::set_road::scan_whole(s.tree, input, s.set_needs);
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

// The ladders of `first` and `any`; with `whole_lex` false they stop (none) at the first rung that
// would lex the whole input, and pass over a lex that stops only at a match.
std::optional<cursor::Found> climb_first(const Subject& s, const std::vector<Rung>& rungs, std::string_view input,
                                         bool whole_lex) {
    const routes::RoutePlan& windowed = routes::windowed(s.routes);
    for (const Rung rung : rungs) {
        if (!whole_lex && lexes_the_whole_input(rung)) return std::nullopt;
        if (!whole_lex && rung == Rung::StoppingLex) continue;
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
                if (const routes::FirstAnswer early = routes::routed_first_early(s.routes, input); !early.declined) {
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
                const auto* opening = windowed.find<routes::OpeningWindowsRoute>();
                if (opening == nullptr) {
                    routes::report_no_windows(windowed, input.size(), true);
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
            case Rung::StoppingLex: {
                // Below the parallel-lex threshold the lex stops once the first match settles: it
                // lexes no more than the prefixes would, and never the tokens past the match.
                if (engine::call_lex::in_parts(input)) break;
                trace::rung("find", "a lex that stops at the first match", input.size());
                engine::call_lex::StoppedFirst stopped =
                    engine::call_lex::first_by_stopping_lex(*s.runnable, s.clock, input, *s.routes.settle_reach);
                return cursor::Found{stopped.span, nullptr, std::move(stopped.lexed)};
            }
            case Rung::SettledPrefix: {
                // A match near the start costs a lex of a few hundred bytes, where the
                // contained-literal windows would search a frequent literal over megabytes before
                // giving it up.
                const prefilter::FirstFromPrefix settled =
                    prefilter::settle_first_from_a_prefix(s.tree, *s.runnable, s.clock, input);
                if (settled.declined) break;
                trace::rung("find", "a widening prefix", input.size());
                return cursor::Found{settled.span, nullptr};
            }
            case Rung::LiteralWindows: {
                // The windows a rare literal opens, stopping at the first that holds a match.
                const auto& windows = *windowed.find<routes::LiteralWindowsRoute>();
                auto spans = prefilter::required_window_spans_gated(*windows.plan, s.clock, input, true);
                if (!spans) break;
                trace::rung("find", "a route, not the cursor", input.size());
                return cursor::Found{first_of(*spans), nullptr};
            }
            case Rung::HeldWalk: {
                // The walk stops at the first match instead of scanning the whole input.
                trace::rung("find", "the cursor over a whole lex", input.size());
                auto walk = nfa::SerialWalk<nfa::OwnedStream>::over_program(s.tree, *s.runnable, s.clock, input);
                std::optional<Span> span = walk->next_span(input);
                return cursor::Found{span, std::move(walk)};
            }
            case Rung::SetEngine:
                trace::rung("find", "the cursor over a whole lex", input.size());
                return cursor::Found{first_of(engine::set_road::scan_whole(s.tree, input, s.set_needs)), nullptr};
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

std::optional<bool> climb_any(const Subject& s, const std::vector<Rung>& rungs, std::string_view input,
                              bool whole_lex) {
    const routes::RoutePlan& windowed = routes::windowed(s.routes);
    for (const Rung rung : rungs) {
        if (!whole_lex && lexes_the_whole_input(rung)) return std::nullopt;
        if (!whole_lex && rung == Rung::StoppingLex) continue;
        switch (rung) {
            case Rung::DeclaredLex:
            case Rung::LibraryLex: return !shaped_spans(s, rung, input).empty();
            case Rung::EarlyRoutes:
                if (const std::optional<bool> early = routes::routed_is_match_early(s.routes, input)) return *early;
                break;
            case Rung::UnboundRoutes:
                if (const std::optional<bool> early = routes::routed_is_match_early(*s.routes.unbound, input)) {
                    trace::rung("is_match", "a route, with the bindings off", input.size());
                    return *early;
                }
                break;
            case Rung::StoppingLex:
                // Below the parallel-lex threshold the lex itself stops at the first match it holds.
                if (engine::call_lex::in_parts(input)) break;
                trace::rung("is_match", "a lex that stops at a match", input.size());
                return engine::call_lex::any_by_stopping_lex(*s.runnable, s.clock, input, s.routes.settle_reach,
                                                             s.routes.settle_look);
            case Rung::SettledPrefix:
                // A prefix before the windows of a contained literal: a match near the start costs
                // a lex of a few hundred bytes, where the windows would search a frequent literal
                // over megabytes before giving it up.
                if (!prefilter::a_prefix_holds_a_match(s.tree, *s.runnable, s.clock, input)) break;
                trace::rung("is_match", "a prefix that found one", input.size());
                return true;
            case Rung::LiteralWindows: {
                const auto& windows = *windowed.find<routes::LiteralWindowsRoute>();
                auto spans = prefilter::required_window_spans_gated(*windows.plan, s.clock, input, true);
                if (!spans) break;
                trace::rung("is_match", "the windows a literal opens", input.size());
                return !spans->empty();
            }
            case Rung::HeldWalk: {
                // The walk lexes from the start and stops at the first match.
                auto walk = nfa::SerialWalk<nfa::OwnedStream>::over_program(s.tree, *s.runnable, s.clock, input);
                if (!walk) break;
                trace::rung("is_match", "the held walk, windowed from the first ask", input.size());
                return walk->next_span(input).has_value();
            }
            case Rung::SetEngine:
                trace::rung("is_match", "every match of the whole scan", input.size());
                return !engine::set_road::scan_whole(s.tree, input, s.set_needs).empty();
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
    // would lex about as much, the call's one lex serves.
    const bool sparse = !call.lexed() && spans.size() <= input.size() / 1024;
    for (const CaptureRung rung : rungs) {
        switch (rung) {
            case CaptureRung::ShapedLex: {
                // A working set that leaves the lex as it is reads the registers as the plain pass
                // does, from the rungs below.
                if (!s.working || !engine::shaping::changes_the_lex(*s.working)) break;
                const bool lists =
                    keep_lists && std::find(rungs.begin(), rungs.end(), CaptureRung::KeptLists) != rungs.end();
                if (!lists && !s.tree.binds_anything()) return bare_matches(spans);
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
            case CaptureRung::OneSpanRegion:
                // A single match (a first match, a search) lexes only the lines around it, cut at
                // safe line starts and holding the tokens an attempt from its start can read.
                if (!sparse || spans.size() != 1) break;
                if (auto one =
                        prefilter::captures_by_settled_windows(s.tree, *s.runnable, call.clock(), input, spans)) {
                    trace::rung("captures", "one span, over its own region", input.size());
                    return std::move(*one);
                }
                break;
            case CaptureRung::OffTheBytes:
                if (auto read = registers_off_the_bytes(*s.runnable, *s.flat, input, spans)) {
                    trace::rung("captures", "the registers off each match's own bytes", input.size());
                    return std::move(*read);
                }
                break;
            case CaptureRung::WindowAtEachSpan:
                if (!sparse) break;
                if (auto windowed = prefilter::captures_by_windows(s.tree, *s.runnable, input, spans)) {
                    trace::rung("captures", "a window at each span", input.size());
                    return std::move(*windowed);
                }
                break;
            case CaptureRung::RegionAtEachSpan:
                // Any other bounded pattern: each span over its own region.
                if (!sparse || spans.size() <= 1) break;
                if (auto settled =
                        prefilter::captures_by_settled_windows(s.tree, *s.runnable, call.clock(), input, spans)) {
                    trace::rung("captures", "one span, over its own region", input.size());
                    return std::move(*settled);
                }
                break;
            case CaptureRung::SinglePassParts: {
                std::vector<Match> matches = engine::call_lex::single_pass_captures(*s.runnable, s.tree, call, spans);
                trace::rung("captures", "an attempt a span, over the lexer's parts", input.size());
                return matches;
            }
            case CaptureRung::SetEngineWholeLex:
                trace::rung("captures", "the set engine over a whole stitched lex", input.size());
                return engine::call_lex::with_tokens(input, [&](std::span<const token::Token> tokens) {
                    return engine::captures_over_lex(s.tree, s.runnable, call.clock(), input, tokens, spans, false);
                });
        }
    }
    fatal("a question's last rung always answers");
}

}  // namespace vesk::strategy
