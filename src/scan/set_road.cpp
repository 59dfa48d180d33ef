#include "scan/set_road.h"

#include <algorithm>
#include <memory>
#include <string>

#include "accel/byte_reader.h"
#include "accel/line_cuts.h"
#include "base/narrow.h"
#include "base/panic.h"
#include "engine/analyses.h"
#include "prefilter/prefix_settle.h"
#include "nfa/nfa_scan.h"
#include "nfa/nfa_walk.h"
#include "set_engine/set_engine.h"
#include "set_engine/set_scan.h"
#include "set_engine/set_walk.h"
#include "token/lexer.h"
#include "token/trace.h"

namespace vesk::engine::set_road {

using set_engine::Call;
using set_engine::HistNode;
using set_engine::register_id;
using set_engine::reset_matches;
using set_engine::ResetMatch;
using set_engine::scan_set_reachability;
using set_engine::State;
using set_engine::TestKnobs;
using set_engine::with_attempts_room;

namespace {

constexpr const char* WIDTH_MSG = "a byte offset within the stored width";
constexpr const char* START_TOKEN_MSG = "a start token lies inside the lex and is not whitespace";

bool is_space(const token::Token& t) { return t.kind.tag == token::KindTag::Whitespace; }

}  // namespace

AnalysisNeeds needs_of(const ast::Pattern& pattern) {
    AnalysisNeeds needs = AnalysisNeeds::of(pattern);
    needs.walk_never = set_engine::walk_never_answers(pattern);
    return needs;
}

namespace {

// Whether the looser copy finds no match over the lex, so that the pattern has none either.
bool copy_finds_none(const LooseCheck& loose, std::string_view input, std::span<const token::Token> tokens) {
    if (loose.copy == nullptr) return false;
    const std::vector<size_t> significant = nfa::Stitched::significant_of(tokens);
    const nfa::Stitched stream{tokens, significant};
    auto walk = nfa::SerialWalk<nfa::Stitched>::over_stream_program(loose.copy->tree, loose.copy->program, loose.clock,
                                                                    input, stream);
    return !walk.next_span(input);
}

}  // namespace

std::vector<Span> scan_whole(const ast::Pattern& pattern, std::string_view input, const AnalysisNeeds* needs,
                             LooseCheck loose) {
    if (loose.copy == nullptr)
        return needs ? scan_set_reachability(pattern, *needs, input) : scan_set_reachability(pattern, input);
    auto whole = trace::Phase::begin("the set engine");
    std::optional<trace::Phase> lex_phase(trace::Phase::begin("its lex, stitched"));
    const std::vector<token::Token> tokens = lexer::lex_with_capacity(input, input.size() / 2);
    lex_phase.reset();
    if (copy_finds_none(loose, input, tokens)) return {};
    return needs ? set_engine::scan_set_over(pattern, *needs, input, tokens)
                 : set_engine::scan_set_over(pattern, input, tokens);
}

std::optional<Span> first_whole(const ast::Pattern& pattern, std::string_view input, const AnalysisNeeds* needs,
                                LooseCheck loose) {
    auto whole = trace::Phase::begin("the set engine");
    std::optional<trace::Phase> lex_phase(trace::Phase::begin("its lex, stitched"));
    const std::vector<token::Token> tokens = lexer::lex_with_capacity(input, input.size() / 2);
    lex_phase.reset();
    if (copy_finds_none(loose, input, tokens)) return std::nullopt;
    // The sweep tries starts in order and its selection takes the first that matches, so that
    // start's match is the first span. Not so for a chain from a leading \G (an empty match
    // carries it on), nor for matches reported from a \K; and an input long enough for the
    // sweep across the cores keeps it.
    const bool plain = needs ? !needs->reset_start : !pattern.mentions_reset_start();
    if (!plain || pattern.leads_with_resume() || tokens.size() >= set_engine::WARM_PARALLEL_FROM) {
        std::vector<Span> spans = needs ? set_engine::scan_set_over(pattern, *needs, input, tokens)
                                        : set_engine::scan_set_over(pattern, input, tokens);
        if (spans.empty()) return std::nullopt;
        return spans.front();
    }
    std::optional<trace::Phase> fields_phase(trace::Phase::begin("its axis fields"));
    Analyses analyses = needs ? Analyses::build(*needs, input, tokens) : Analyses::build(pattern, input, tokens);
    const AnalysisFields fields = analyses.span_fields();
    fields_phase.reset();
    auto sweep_phase = trace::Phase::begin("its sweep over the anchors");
    Call call(pattern, input, tokens, analyses.absent, analyses.names, fields);
    std::optional<size_t> start, end;
    {
        auto attempt_phase = trace::Phase::begin("its sweep: an attempt a start");
        uint64_t survivors = 0;
        size_t tried = 0;
        with_attempts_room([&] {
            bool dead = false;
            for (; tried < tokens.size() && !end; ++tried) {
                if (is_space(tokens[tried])) continue;
                end = call.end_at(tried, survivors, dead);
                if (end) start = tried;
            }
        });
        // An explanation counts the starts the sweep looked at, as the whole scan's does.
        if (trace::recording()) {
            std::vector<std::optional<uint32_t>> results(tried);
            if (start) results[*start] = to_u32(*end, "a token index within the stored width");
            set_engine::count_starts(call.filter(), tokens, 0, results, survivors);
        }
    }
    auto select_phase = trace::Phase::begin("its sweep: the leftmost selection");
    if (!start) return std::nullopt;
    return Span{tokens[*start].start, tokens[*end - 1].end};
}

std::vector<Span> spans_from(const ast::Pattern& pattern, std::string_view input, std::span<const token::Token> tokens,
                             size_t first, const AnalysisNeeds* needs) {
    Analyses analyses = needs ? Analyses::build(*needs, input, tokens) : Analyses::build(pattern, input, tokens);
    const AnalysisFields fields = analyses.span_fields();
    if (needs ? needs->reset_start : pattern.mentions_reset_start()) {
        Call call(pattern, input, tokens, analyses.absent, analyses.names, fields);
        std::vector<Span> spans;
        with_attempts_room([&] {
            for (ResetMatch& m : reset_matches(call, first)) spans.push_back(m.span);
        });
        return spans;
    }
    // Only the starts the selection reads are attempted, all with one memo, and the sweep's
    // filters rule starts out before an attempt: where a match covers the rest of the input,
    // one attempt walks it, not one a start.
    Call call(pattern, input, tokens, analyses.absent, analyses.names, fields);
    std::vector<Span> out;
    uint64_t survivors = 0;
    with_attempts_room([&] {
        bool dead = false;
        size_t p = first;
        while (p < tokens.size()) {
            if (is_space(tokens[p])) {
                ++p;
                continue;
            }
            const std::optional<size_t> end = call.end_at(p, survivors, dead);
            if (end) {
                out.push_back(Span{tokens[p].start, tokens[*end - 1].end});
                p = *end;
                dead = false;
            } else {
                ++p;
            }
        }
    });
    return out;
}

std::vector<Span> reset_spans_from(const ast::Pattern& pattern, std::string_view input,
                                   std::span<const token::Token> tokens, size_t first) {
    return spans_from(pattern, input, tokens, first);
}

std::vector<std::optional<size_t>> ends_at(const ast::Pattern& pattern, std::string_view input,
                                           std::span<const token::Token> tokens, std::span<const size_t> starts,
                                           const AnalysisNeeds& needs) {
    Analyses analyses = Analyses::build(needs, input, tokens);
    const AnalysisFields fields = analyses.span_fields();
    Call call(pattern, input, tokens, analyses.absent, analyses.names, fields);
    std::vector<std::optional<size_t>> ends(starts.size());
    uint64_t survivors = 0;
    with_attempts_room([&] {
        for (size_t k = 0; k < starts.size(); ++k) {
            if (starts[k] >= tokens.size() || is_space(tokens[starts[k]])) fatal(START_TOKEN_MSG);
            // The starts are not each other's next: no run memo carries from one to the next.
            bool dead = false;
            ends[k] = call.end_at(starts[k], survivors, dead);
        }
    });
    return ends;
}

namespace {

// With `strict`, a span the attempt at its start does not reproduce is fatal; without, it gives
// none (a lex of windows that turned out not to show an attempt all it reads).
std::optional<std::vector<Match>> captures_here(const ast::Pattern& pattern, std::string_view input,
                                                std::span<const token::Token> tokens, std::span<const Span> spans,
                                                bool keep_lists, const TestKnobs& knobs, bool strict) {
    Analyses analyses = Analyses::build(pattern, input, tokens);
    AnalysisFields fields = analyses.fields();
    fields.lists_read = keep_lists;
    const std::vector<std::string>& ids = analyses.names;  // register id = position here

    // One sorted name list for every match of the call; `by_id` maps an id to its sorted place.
    // Only names the pattern binds are captures: a register that is only read (a back-reference
    // to a name bound nowhere) is listed on no road.
    std::vector<std::string> bound;
    pattern.collect_capture_names(bound);
    std::vector<size_t> order;
    for (size_t k = 0; k < ids.size(); ++k) {
        if (std::find(bound.begin(), bound.end(), ids[k]) != bound.end()) order.push_back(k);
    }
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return ids[a] < ids[b]; });
    auto sorted = std::make_shared<std::vector<std::string>>();
    constexpr size_t NOT_LISTED = SIZE_MAX;
    std::vector<size_t> by_id(ids.size(), NOT_LISTED);
    for (size_t k = 0; k < order.size(); ++k) {
        sorted->push_back(ids[order[k]]);
        by_id[order[k]] = k;
    }
    const Names names = sorted->empty() ? Names{} : Names(std::move(sorted));

    // The list registers, in the order the tree names them: (register id, sorted place).
    std::vector<std::pair<uint16_t, size_t>> list_ids;
    if (keep_lists) {
        std::vector<std::string> list_names;
        pattern.collect_list_registers(list_names);
        for (const std::string& name : list_names) {
            auto id = register_id(ids, name);
            if (id && by_id[*id] != NOT_LISTED) list_ids.emplace_back(*id, by_id[*id]);
        }
    }

    // \K moves a match's start away from where its attempt starts: the matches are found again
    // by the same leftmost selection, and those that are the given spans kept, in order.
    std::vector<ResetMatch> reset;
    size_t next_reset = 0;
    // One call for every span: the attempts share its memo.
    Call call(pattern, input, tokens, analyses.absent, ids, fields, knobs);
    if (pattern.mentions_reset_start()) reset = reset_matches(call, 0);

    std::vector<Match> out(spans.size());
    uint64_t survivors = 0;
    for (size_t k = 0; k < spans.size(); ++k) {
        const Span want = spans[k];
        std::optional<State> best;
        if (pattern.mentions_reset_start()) {
            while (next_reset < reset.size() && !(reset[next_reset].span == want)) ++next_reset;
            if (next_reset == reset.size()) fatal(nfa::SPAN_REPRODUCED_MSG);
            best = std::move(reset[next_reset++].state);
        } else {
            const auto it = std::partition_point(tokens.begin(), tokens.end(),
                                                 [&](const token::Token& t) { return t.start < want.start; });
            const size_t t = static_cast<size_t>(it - tokens.begin());
            if (t >= tokens.size() || is_space(tokens[t])) {
                if (!strict) return std::nullopt;
                fatal(nfa::SPAN_REPRODUCED_MSG);
            }
            best = call.preferred_at(t, survivors);
            if (!best || best->pos <= t || tokens[best->pos - 1].end != want.end) {
                if (!strict) return std::nullopt;
                fatal(nfa::SPAN_REPRODUCED_MSG);
            }
        }

        Match& m = out[k];
        m.start = want.start;
        m.end = want.end;
        if (names) {
            std::vector<Span> regs(names->size());
            for (size_t id = 0; id < ids.size(); ++id) {
                if (by_id[id] == NOT_LISTED) continue;
                if (auto got = best->registers.get(static_cast<uint16_t>(id))) {
                    regs[by_id[id]] = Span{to_u32(got->first, WIDTH_MSG), to_u32(got->second, WIDTH_MSG)};
                }
            }
            m.regs = regs.size() <= 2 ? Regs::inline_of(regs) : Regs::shared_of(regs);
            m.names = names;
        }
        if (keep_lists && !list_ids.empty()) {
            RegisterLists lists;
            for (const auto& [id, place] : list_ids) lists.emplace_back(place, std::vector<Span>{});
            std::vector<const HistNode*> made;
            set_engine::bindings_newest_first(best->history.get(), made);
            for (auto h = made.rbegin(); h != made.rend(); ++h) {
                for (size_t e = 0; e < list_ids.size(); ++e) {
                    if (list_ids[e].first == (*h)->id) {
                        lists[e].second.push_back(
                            Span{to_u32((*h)->start, WIDTH_MSG), to_u32((*h)->end, WIDTH_MSG)});
                    }
                }
            }
            m.lists = std::move(lists);
        }
    }
    return out;
}

}  // namespace

std::vector<Match> captures(const ast::Pattern& pattern, std::string_view input,
                            std::span<const token::Token> tokens, std::span<const Span> spans, bool keep_lists,
                            const TestKnobs& knobs) {
    return with_attempts_room([&] { return *captures_here(pattern, input, tokens, spans, keep_lists, knobs, true); });
}

namespace {

// Whether an attempt at a match's start reads nothing but the tokens of the lines around the
// match: its matches are bounded, it resumes no chain, moves no start, reads neither the input's
// ends nor a guard, field, assertion or context, and the analyses it reads are its registers'
// alone (every other analysis is a reading of the whole input).
bool reads_its_own_lines(const ast::Pattern& pattern) {
    if (!prefilter::prefix_can_settle(pattern) || pattern.depends_on_more_than_its_lines()) return false;
    if (!prefilter::settle_reach(pattern)) return false;
    const AnalysisNeeds needs = AnalysisNeeds::of(pattern);
    const auto none = [](const std::array<bool, 3>& grains) {
        return std::none_of(grains.begin(), grains.end(), [](bool b) { return b; });
    };
    return needs.guards.empty() && !needs.spectral && none(needs.seam) && none(needs.observation) &&
           none(needs.gravity) && !needs.stress && !needs.super && !needs.order && !needs.rare && !needs.phase_in &&
           !needs.field_anchor && !needs.reset_start && needs.echo_orbits.empty() && needs.joins.empty() &&
           needs.kin.empty() && !needs.context.any();
}

// Whether the window holds `need` significant tokens on each side of [s, e), or reaches the
// input's edge on that side.
bool holds_context(const prefilter::SettledWindow& w, size_t s, size_t e, size_t need, size_t length) {
    return (w.start == 0 || prefilter::significant_ending_by(w.tokens, s) >= need) &&
           (w.end == length || prefilter::significant_starting_from(w.tokens, e) >= need);
}

// Appends the tokens of `more` from index `from` on, its bracket partners moved to their new
// places; a partner before `from` is not in the list and the token is left unpaired (no attempt
// here reads partners: a balanced group is unbounded).
void append_from(lexer::TokenList& into, const lexer::TokenList& more, size_t from) {
    const size_t base = into.size();
    into.reserve(base + more.size() - from);
    for (size_t i = from; i < more.size(); ++i) {
        token::Token t = more[i];
        if (const std::optional<size_t> m = t.mate())
            t.mate_plus_one = *m >= from ? token::mate_value(base + *m - from) : 0;
        into.push_back(t);
    }
}

}  // namespace

std::optional<std::vector<Match>> captures_in_windows(const ast::Pattern& pattern, std::string_view input,
                                                      std::span<const Span> spans) {
    if (spans.empty()) return std::vector<Match>{};
    if (!reads_its_own_lines(pattern)) return std::nullopt;
    const size_t n = *prefilter::settle_reach(pattern);
    prefilter::ByteReader reader(input);
    // One span's window is bounded by its reach alone; many must lex well under the whole input.
    const size_t budget = spans.size() == 1 ? SIZE_MAX : input.size() / 4;
    size_t lexed = 0;
    // The windows' tokens one after the other: each window's are the whole lex's over its bytes,
    // and a window that overlaps the one before adds only the tokens past it. Between two runs
    // lies a gap, which no attempt reaches: each span has 2n significant tokens of its run on
    // either side, and an attempt reads at most n from its start.
    lexer::TokenList stitched;
    size_t run_start = 0;
    size_t covered = 0;
    std::optional<prefilter::SettledWindow> window;
    for (const Span& span : spans) {
        // Neighbouring matches often share a window: it serves every span it settles.
        if (window && window->start <= span.start && span.end <= window->end &&
            holds_context(*window, span.start, span.end, 2 * n, input.size()))
            continue;
        window = prefilter::settle_window(input, nullptr, &reader, span.start, span.end, n);
        if (!window) return std::nullopt;
        lexed += window->end - window->start;
        if (lexed > budget) return std::nullopt;
        if (stitched.empty() || window->start > covered) {
            run_start = window->start;
        } else if (window->start < run_start) {
            // Reaching back past its run's start: the run would not hold its tokens in order.
            return std::nullopt;
        }
        const auto first = std::partition_point(window->tokens.begin(), window->tokens.end(),
                                                [&](const token::Token& t) { return t.start < covered; });
        append_from(stitched, window->tokens, static_cast<size_t>(first - window->tokens.begin()));
        covered = std::max(covered, window->end);
    }
    return with_attempts_room([&] { return captures_here(pattern, input, stitched, spans, false, {}, false); });
}

}  // namespace vesk::engine::set_road
