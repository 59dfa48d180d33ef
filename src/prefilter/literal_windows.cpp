#include "prefilter/literal_windows.h"

#include <algorithm>
#include <queue>
#include <string>

#include "accel/line_cuts.h"
#include "accel/parallel_lex.h"
#include "accel/prefilter.h"
#include "base/interrupt.h"
#include "nfa/nfa_program.h"
#include "nfa/nfa_scan.h"
#include "nfa/sig_stream.h"
#include "lang/nfa_analysis.h"
#include "token/byte_simd.h"
#include "token/trace.h"
#include "values/civil.h"

namespace vesk::prefilter {

namespace {

struct Occurrence {
    size_t start = 0;
    size_t end = 0;
};

// One gathered window: cut at safe line starts around the occurrence windows it holds.
struct Gathered {
    size_t start = 0;
    size_t end = 0;
    size_t core_start = 0;
    size_t core_end = 0;
};

// A gathered window being lexed and widened; token offsets are absolute.
struct PendingWindow {
    lexer::TokenList tokens;
    size_t start = 0;
    size_t end = 0;
    size_t core_start = 0;
    size_t core_end = 0;
};

size_t saturating_mul(size_t a, size_t b) {
    if (a != 0 && b > SIZE_MAX / a) return SIZE_MAX;
    return a * b;
}

size_t per_mille(size_t bytes, size_t length) { return saturating_mul(bytes, 1000) / std::max<size_t>(length, 1); }

void report(std::string_view input, const std::string& message) { trace::rung("windows", message, input.size()); }

// The occurrence windows of the first literal (longest first) that stays under the limits: at
// most one window per 32,000 bytes and under 190 per mille of the input covered. An empty list
// when that literal never occurs; none when every literal is given up.
// `before` stops the search at the occurrences that start before it (the input's length: all of
// them); the limits stay the whole input's, so a literal given up among the first occurrences is
// given up among all of them.
std::optional<std::vector<Occurrence>> windows_under_limit(std::string_view input, const LiteralList& given,
                                                           size_t radius, size_t before = SIZE_MAX) {
    // Under 32,000 bytes no window at all is allowed, so a literal either never occurs (an empty
    // list) or is given up: only whether some literal is absent decides, and a line's call need
    // not copy and sort the list to learn it.
    if (input.size() < 32000) {
        for (const std::string& literal : given)
            if (!literal.empty() && !byte_simd::find(input, literal)) return std::vector<Occurrence>{};
        return std::nullopt;
    }
    // Sorted in a copy of its own: a line's call above reads the plan's list without copying it.
    LiteralList literals = given;
    std::stable_sort(literals.begin(), literals.end(),
                     [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    const size_t n = input.size();
    const size_t most_windows = n / 32000;
    for (const std::string& literal : literals) {
        if (literal.empty()) continue;
        std::vector<Occurrence> windows;
        size_t covered = 0;
        bool given_up = false;
        size_t from = 0;
        while (from <= n) {
            const std::optional<size_t> hit = byte_simd::find(input.substr(from), literal);
            if (!hit) break;
            const size_t p = from + *hit;
            if (p >= before) break;
            const size_t start = p > radius ? p - radius : 0;
            const size_t end = std::min(n, radius > n - p ? n : p + radius);
            if (!windows.empty() && start <= windows.back().end) {
                if (end > windows.back().end) {
                    covered += end - windows.back().end;
                    windows.back().end = end;
                }
            } else {
                windows.push_back({start, end});
                covered += end - start;
            }
            if (windows.size() > most_windows || per_mille(covered, n) > 189) {
                given_up = true;
                break;
            }
            from = p + 1;
        }
        if (!given_up) return windows;
    }
    return std::nullopt;
}

// The occurrence windows cut at safe line starts and merged where the cuts meet; none when they
// would take more than the budget.
std::optional<std::vector<Gathered>> gather_windows(std::string_view input, const Quoted* quoted,
                                                    const std::vector<Occurrence>& windows, size_t budget) {
    std::vector<Gathered> out;
    size_t gathered = 0;
    for (const Occurrence& w : windows) {
        const size_t remaining = budget > gathered ? budget - gathered : 0;
        const size_t last_end = out.empty() ? 0 : out.back().end;
        const size_t floor = std::max(last_end, w.start > remaining ? w.start - remaining : 0);
        if (const std::optional<size_t> c = cut_back(input, quoted, w.start, floor)) {
            const std::optional<size_t> e =
                cut_forward(input, quoted, w.end, *c + remaining < *c ? SIZE_MAX : *c + remaining);
            if (!e) return std::nullopt;
            out.push_back({*c, *e, w.start, w.end});
            gathered += *e - *c;
            continue;
        }
        if (last_end + remaining < w.start) return std::nullopt;
        if (!out.empty()) {
            Gathered& g = out.back();
            if (g.end < w.end) {
                const std::optional<size_t> e = cut_forward(input, quoted, w.end, g.end + remaining);
                if (!e) return std::nullopt;
                gathered += *e - g.end;
                g.end = *e;
            }
            g.core_end = std::max(g.core_end, w.end);
        } else {
            const std::optional<size_t> e = cut_forward(input, quoted, w.end, remaining);
            if (!e) return std::nullopt;
            out.push_back({0, *e, w.start, w.end});
            gathered += *e;
        }
    }
    return out;
}

// Lexing accounted against the budget.
struct LexBudget {
    std::string_view input;
    size_t lexed = 0;
    size_t budget = 0;

    std::optional<lexer::TokenList> lex(size_t start, size_t end) {
        lexed += end - start;
        if (lexed > budget) return std::nullopt;
        return lex_window(input, start, end);
    }
};

}  // namespace

std::optional<LiteralWindowPlan> literal_window_plan(const ast::Pattern& pattern) {
    const std::optional<size_t> bound = nfa::bounded_max_len(pattern);
    if (!bound || *bound == 0) return std::nullopt;
    // What a window cannot see: a resumed chain, a moved match start, the input's own ends, and
    // readings of more than the lines around a match. `^`, `$` and the line guards are read in
    // the input's bytes at the upcoming token, which a kept match always has in its window.
    if (nfa::chained(pattern) || pattern.mentions_reset_start() || pattern.mentions_stream_end_anchor() ||
        !nfa::reads_only_its_lines(pattern))
        return std::nullopt;
    LiteralList literals;
    collect_contained_literals(pattern, literals);
    if (std::none_of(literals.begin(), literals.end(), [](const std::string& l) { return !l.empty(); }))
        return std::nullopt;
    std::optional<nfa::Program> program = nfa::compile_unless(pattern, false);
    if (!program || !program->runnable()) return std::nullopt;
    return LiteralWindowPlan{pattern, std::move(*program), *bound, std::move(literals)};
}

std::optional<std::vector<engine::Span>> required_window_spans_gated(const ast::Pattern& pattern,
                                                                     std::string_view input, bool first_only) {
    const std::optional<LiteralWindowPlan> plan = literal_window_plan(pattern);
    if (!plan) return std::nullopt;
    return required_window_spans_gated(*plan, typed::read_clock(), input, first_only);
}

namespace {

// The gathered windows lexed, settled and scanned, in order: the spans they settle, sorted, or none
// when settling passes the budget or a window's context is too long to lex. With `first_only` the
// windows after the first that yields a match are left unread, and `scanned_to` is the end of the
// last window scanned. `reporting`: whether a decline is reported when tracing.
std::optional<std::vector<engine::Span>> scan_gathered(const LiteralWindowPlan& plan, typed::ClockReading clock,
                                                       std::string_view input,
                                                       const std::vector<Gathered>& gathered_list, const Quoted* quoted,
                                                       size_t budget, bool first_only, bool reporting,
                                                       size_t& scanned_to) {
    const ast::Pattern& pattern = plan.pattern;
    const size_t n = plan.bound;
    const size_t radius = saturating_mul(256, n);
    const size_t length = input.size();
    const std::vector<Gathered>* gathered = &gathered_list;
    // Computed once for every window: the guards ask about the whole input.
    const nfa::AbsentLiterals absent = absent_guard_literals(pattern, input);
    const nfa::Program& program = plan.program;

    const size_t need = saturating_mul(2, n);
    LexBudget account{input, 0, budget};
    std::vector<engine::Span> out;
    // The last window scanned, kept so that a later window widening back into it joins it.
    std::optional<PendingWindow> done;
    size_t done_spans_from = 0;
    size_t windows_scanned = 0, width_scanned = 0, widest = 0;
    auto over_budget = [&]() -> std::optional<std::vector<engine::Span>> {
        if (reporting && trace::on())
            report(input, "declining: settling lexed " + std::to_string(account.lexed) + " bytes, past the budget of " +
                              std::to_string(budget));
        return std::nullopt;
    };

    for (size_t gi = 0; gi < gathered->size(); ++gi) {
        const Gathered& g = (*gathered)[gi];
        interrupt::poll();
        std::optional<lexer::TokenList> first = account.lex(g.start, g.end);
        if (!first) return over_budget();
        PendingWindow w{std::move(*first), g.start, g.end, g.core_start, g.core_end};
        for (size_t round = 0;;) {
            const bool back_ok = w.start == 0 || significant_ending_by(w.tokens, w.core_start) >= need;
            const bool forward_ok = w.end == length || significant_starting_from(w.tokens, w.core_end) >= need;
            if (back_ok && forward_ok) break;
            if (round == 2) return std::nullopt;  // unsettled: the context is too long to lex here
            ++round;
            const size_t r = saturating_mul(radius, round);
            if (!back_ok) {
                const size_t target = w.core_start > r ? w.core_start - r : 0;
                const size_t m = cut_back(input, quoted, target, 0).value_or(0);
                if (done && m <= done->end) {
                    // Joins the window before: scan the two as one.
                    auto gap = account.lex(done->end, w.start);
                    if (!gap) return over_budget();
                    lexer::TokenList joined = std::move(done->tokens);
                    append_tokens(joined, *gap);
                    append_tokens(joined, w.tokens);
                    w = PendingWindow{std::move(joined), done->start, w.end, done->core_start, w.core_end};
                    out.resize(done_spans_from);
                    --windows_scanned;
                    done.reset();
                    round = 0;
                    continue;
                }
                if (m < w.start) {
                    auto before = account.lex(m, w.start);
                    if (!before) return over_budget();
                    append_tokens(*before, w.tokens);
                    w.tokens = std::move(*before);
                    w.start = m;
                }
            }
            if (!forward_ok) {
                const size_t target = std::min(length, w.core_end + std::min(r, length));
                const size_t m = cut_forward(input, quoted, target, length).value_or(length);
                if (gi + 1 < gathered->size() && m >= (*gathered)[gi + 1].start) {
                    // Reaches the next window: take it in, with the gap between.
                    const Gathered& next = (*gathered)[++gi];
                    auto rest = account.lex(w.end, next.end);
                    if (!rest) return over_budget();
                    append_tokens(w.tokens, *rest);
                    w.end = next.end;
                    w.core_end = next.core_end;
                    round = 0;
                    continue;
                }
                if (m > w.end) {
                    auto after = account.lex(w.end, m);
                    if (!after) return over_budget();
                    append_tokens(w.tokens, *after);
                    w.end = m;
                }
            }
        }
        // Settled on both sides: its scan is the whole input's over the core.
        const std::vector<size_t> sig = nfa::Stitched::significant_of(w.tokens);
        std::vector<engine::Span> spans;
        nfa::walk_serial(program, clock, input, nfa::Stitched{w.tokens, sig}, absent, false, spans);
        done_spans_from = out.size();
        if (w.end == length) {
            out.insert(out.end(), spans.begin(), spans.end());
        } else if (const std::optional<size_t> limit = start_of_kth_from_end(w.tokens, n)) {
            for (const engine::Span& s : spans)
                if (s.end <= *limit) out.push_back(s);
        }
        ++windows_scanned;
        width_scanned += w.end - w.start;
        widest = std::max(widest, w.end - w.start);
        if (reporting && trace::on())
            report(input, "span " + std::to_string(w.start) + ".." + std::to_string(w.end) + " lexed to " +
                              std::to_string(w.tokens.size()) + " tokens");
        const bool stop = first_only && !out.empty();
        scanned_to = w.end;
        done = std::move(w);
        if (stop) break;
    }
    if (reporting && trace::on())
        report(input, "settled " + std::to_string(windows_scanned) + " span(s), lexing " +
                          std::to_string(width_scanned) + " bytes, " +
                          std::to_string(per_mille(width_scanned, length)) + " per mille of the input, the widest " +
                          std::to_string(widest));
    std::sort(out.begin(), out.end(), [](const engine::Span& a, const engine::Span& b) { return a.start < b.start; });
    out.erase(
        std::unique(out.begin(), out.end(),
                    [](const engine::Span& a, const engine::Span& b) { return a.start == b.start && a.end == b.end; }),
        out.end());
    return out;
}

// What a look at the occurrences in a prefix tells a first-match question.
struct Probe {
    enum class Tag : uint8_t { Answered, GivenUp, Unsure } tag = Tag::Unsure;
    std::vector<engine::Span> spans;
};

// The windows of the occurrences before `before` alone, for a first match: every literal given
// up among them is given up among all of them (the rung declines); a window that holds a match
// answers when every cut it took lies where the strings read so far decide it. Anything else is
// unsure, and the whole input decides.
Probe probe_first(const LiteralWindowPlan& plan, typed::ClockReading clock, std::string_view input, size_t before) {
    const size_t length = input.size();
    const size_t radius = saturating_mul(256, plan.bound);
    const std::optional<std::vector<Occurrence>> windows = windows_under_limit(input, plan.literals, radius, before);
    if (!windows) return {Probe::Tag::GivenUp, {}};
    if (windows->empty()) return {};
    const size_t budget = static_cast<size_t>(static_cast<unsigned __int128>(length) * 189 / 1000);
    // The strings opening before the reach: a cut before it is decided by them alone, so a window
    // that ends there is the one the whole input's strings would cut.
    const size_t reach = std::min(length, 2 * before + saturating_mul(4, radius));
    const std::vector<parallel_lex::QuotedSpan> quoted_list = parallel_lex::quote_reach_opening_in(input, 0, reach);
    const Quoted quoted(quoted_list);
    const std::optional<std::vector<Gathered>> gathered = gather_windows(input, &quoted, *windows, budget);
    if (!gathered) return {};
    size_t scanned_to = 0;
    std::optional<std::vector<engine::Span>> spans =
        scan_gathered(plan, clock, input, *gathered, &quoted, budget, true, false, scanned_to);
    if (!spans || spans->empty() || scanned_to > reach) return {};
    return {Probe::Tag::Answered, std::move(*spans)};
}

}  // namespace

std::optional<std::vector<engine::Span>> required_window_spans_gated(const LiteralWindowPlan& plan,
                                                                     typed::ClockReading clock, std::string_view input,
                                                                     bool first_only) {
    const size_t n = plan.bound;
    const size_t radius = saturating_mul(256, n);
    // A first match needs only the occurrences up to the window that holds it: prefixes growing
    // eightfold answer from the first windows, or give a frequent literal up as soon as its count
    // there passes the whole input's limit, before the occurrences of the rest are counted.
    if (first_only)
        for (size_t before = 8192; before < input.size() / 8; before *= 8) {
            Probe probe = probe_first(plan, clock, input, before);
            if (probe.tag == Probe::Tag::Answered) return std::move(probe.spans);
            if (probe.tag == Probe::Tag::GivenUp) return std::nullopt;
        }
    const std::optional<std::vector<Occurrence>> windows = windows_under_limit(input, plan.literals, radius);
    if (!windows) return std::nullopt;
    if (windows->empty()) return std::vector<engine::Span>{};
    const size_t length = input.size();
    if (trace::on()) {
        size_t covered = 0;
        for (const Occurrence& w : *windows) covered += w.end - w.start;
        report(input, "taking " + std::to_string(windows->size()) + " window(s) covering " + std::to_string(covered) +
                          " bytes, " + std::to_string(per_mille(covered, length)) + " per mille of the input");
    }
    const size_t budget = static_cast<size_t>(static_cast<unsigned __int128>(length) * 189 / 1000);
    // A gathering without the strings first: reading them costs a pass over the whole input,
    // which is wasted when the windows cannot fit anyway.
    if (!gather_windows(input, nullptr, *windows, budget)) {
        if (trace::on())
            report(input, "declining: the windows settle past the budget of " + std::to_string(budget) +
                              " bytes before the strings are read");
        return std::nullopt;
    }
    // Every reading a quote could open, not one guess: a cut never enters a string. Read only
    // when a string can run over a line end at all, which most logs never let it.
    std::vector<parallel_lex::QuotedSpan> quoted_list;
    const bool crossing = strings_may_cross_lines(input);
    if (crossing) quoted_list = parallel_lex::quote_reach(input, lexer::blob_runs_of(input));
    const Quoted quoted_view(quoted_list);
    const Quoted* quoted = crossing ? &quoted_view : nullptr;
    const std::optional<std::vector<Gathered>> gathered = gather_windows(input, quoted, *windows, budget);
    if (!gathered) {
        if (trace::on())
            report(input, "declining: the windows settle past the budget of " + std::to_string(budget) + " bytes");
        return std::nullopt;
    }
    if (trace::on()) {
        size_t width = 0;
        for (const Gathered& g : *gathered) width += g.end - g.start;
        report(input, "gathered into " + std::to_string(gathered->size()) + " span(s) covering " +
                          std::to_string(width) + " bytes, " + std::to_string(per_mille(width, length)) +
                          " per mille of the input");
    }

    size_t scanned_to = 0;
    return scan_gathered(plan, clock, input, *gathered, quoted, budget, first_only, true, scanned_to);
}

WindowHits window_hits(std::span<const LiteralWindowPlan* const> plans, typed::ClockReading clock,
                       std::string_view input, bool stop_at_first) {
    const size_t length = input.size();
    WindowHits out;
    out.found.assign(plans.size(), false);
    if (plans.empty()) return out;

    // Per plan: the literal searched for (longest, as the likeliest rare one) and the program run
    // in its windows at the call's clock; guards are read on a plan's first window.
    struct Search {
        std::string_view literal;
        const nfa::Program& program;
        std::optional<nfa::AbsentLiterals> absent;
    };
    std::vector<Search> searches;
    searches.reserve(plans.size());
    using Next = std::pair<size_t, size_t>;  // (occurrence, plan)
    std::priority_queue<Next, std::vector<Next>, std::greater<>> next;
    for (size_t k = 0; k < plans.size(); ++k) {
        std::string_view longest;
        for (const std::string& l : plans[k]->literals)
            if (l.size() > longest.size()) longest = l;
        searches.push_back(Search{longest, plans[k]->program, std::nullopt});
        // A plan always holds a non-empty literal; one that never occurs cannot match.
        if (const std::optional<size_t> hit = byte_simd::find(input, longest)) next.push({*hit, k});
    }
    if (next.empty()) return out;

    std::vector<parallel_lex::QuotedSpan> quoted_list;
    const bool crossing = strings_may_cross_lines(input);
    if (crossing) quoted_list = parallel_lex::quote_reach(input, lexer::blob_runs_of(input));
    const Quoted quoted_view(quoted_list);
    const Quoted* quoted = crossing ? &quoted_view : nullptr;

    const size_t budget = static_cast<size_t>(static_cast<unsigned __int128>(length) * 189 / 1000);
    size_t lexed = 0, windows = 0;
    std::vector<engine::Span> spans;
    while (!next.empty()) {
        const auto [p, k] = next.top();
        next.pop();
        Search& search = searches[k];
        const size_t n = plans[k]->bound;
        const size_t need = saturating_mul(2, n);
        const size_t core_end = p + search.literal.size();
        // Widened, doubling, until 2n significant tokens stand on both sides of the occurrence:
        // every match holding it then lies inside with its whole context.
        lexer::TokenList tokens;
        size_t start = 0, end = length;
        // The occurrence's own line first: log lines mostly hold the context a match needs.
        for (size_t radius = 0;; radius = radius == 0 ? saturating_mul(16, n) : saturating_mul(radius, 2)) {
            start = cut_back(input, quoted, p > radius ? p - radius : 0, 0).value_or(0);
            end = cut_forward(input, quoted, radius > length - core_end ? length : core_end + radius, length)
                      .value_or(length);
            lexed += end - start;
            if (lexed > budget) {
                if (trace::on())
                    report(input, "set windows declining after " + std::to_string(windows) +
                                      " window(s): past the budget of " + std::to_string(budget) + " bytes");
                out.declined = true;
                return out;
            }
            tokens = lex_window(input, start, end);
            const bool back_ok = start == 0 || significant_ending_by(tokens, p) >= need;
            const bool forward_ok = end == length || significant_starting_from(tokens, core_end) >= need;
            if (back_ok && forward_ok) break;
        }
        ++windows;
        if (!search.absent) search.absent = absent_guard_literals(plans[k]->pattern, input);
        const std::vector<size_t> sig = nfa::Stitched::significant_of(tokens);
        spans.clear();
        nfa::walk_serial(search.program, clock, input, nfa::Stitched{tokens, sig}, *search.absent, false, spans);
        // A span ending before the last n significant tokens is the whole input's own.
        const size_t limit = end == length ? SIZE_MAX : start_of_kth_from_end(tokens, n).value_or(0);
        if (std::any_of(spans.begin(), spans.end(), [&](const engine::Span& s) { return s.end <= limit; })) {
            out.found[k] = true;
            if (stop_at_first) {
                out.declined = !next.empty();
                return out;
            }
            continue;
        }
        // Later occurrences with 2n significant tokens after them in this window were settled too.
        size_t from = p + 1;
        if (end == length) {
            from = length + 1;
        } else if (const std::optional<size_t> covered = start_of_kth_from_end(tokens, need)) {
            if (*covered >= search.literal.size()) from = std::max(from, *covered - search.literal.size() + 1);
        }
        if (from >= length) continue;
        if (const std::optional<size_t> hit = byte_simd::find(input.substr(from), search.literal))
            next.push({from + *hit, k});
    }
    if (trace::on())
        report(input, "set windows settled every plan in " + std::to_string(windows) + " window(s), lexing " +
                          std::to_string(lexed) + " bytes, " + std::to_string(per_mille(lexed, length)) +
                          " per mille of the input");
    return out;
}

}  // namespace vesk::prefilter
