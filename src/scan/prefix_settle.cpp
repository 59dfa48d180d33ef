#include "scan/prefix_settle.h"

#include <algorithm>

#include "accel/line_cuts.h"
#include "accel/parallel_lex.h"
#include "accel/prefilter.h"
#include "engine/nfa_scan.h"
#include "engine/sig_stream.h"
#include "lang/nfa_analysis.h"
#include "values/civil.h"

namespace vesk::prefilter {

namespace {

// A safe line start at or after `from` and within twice that, cut with the strings that open
// before the limit; none when there is none or it is the input's end.
std::optional<size_t> prefix_cut(std::string_view input, size_t from) {
    const size_t limit = std::min(input.size(), from * 2);
    const std::vector<parallel_lex::QuotedSpan> quoted = parallel_lex::quote_reach_opening_in(input, 0, limit);
    const Quoted view(quoted);
    const std::optional<size_t> cut = cut_forward(input, &view, from, limit);
    if (!cut || *cut >= input.size()) return std::nullopt;
    return cut;
}

// The last safe line start at or before `at`; none when there is none.
std::optional<size_t> prefix_cut_back(std::string_view input, size_t at) {
    const std::vector<parallel_lex::QuotedSpan> quoted = parallel_lex::quote_reach_opening_in(input, 0, at);
    const Quoted view(quoted);
    return cut_back(input, &view, at, 0);
}

}  // namespace

bool prefix_can_settle(const ast::Pattern& pattern) {
    return !nfa::chained(pattern) && !pattern.mentions_reset_start() && !pattern.mentions_stream_end_anchor() &&
           !pattern.depends_on_whole_input();
}

std::optional<size_t> settle_reach(const ast::Pattern& pattern) {
    // An unbounded match may still grow past the prefix from a start before the first match
    // found there, so its prefix never settles.
    const std::optional<size_t> longest = nfa::bounded_max_len(pattern);
    if (!longest) return std::nullopt;
    size_t look = 0;
    pattern.widest_forward_window(look);
    return look + std::max<size_t>(*longest, 1);
}

FirstFromPrefix settle_first_from_a_prefix(const ast::Pattern& pattern, const nfa::Program& runnable,
                                           std::string_view input) {
    if (!prefix_can_settle(pattern)) return {};
    const std::optional<size_t> k = settle_reach(pattern);
    if (!k) return {};
    std::optional<nfa::Program> stamped;
    std::optional<nfa::AbsentLiterals> absent;
    lexer::TokenList tokens;
    size_t lexed_to = 0;
    // A small prefix answers a match near the start in microseconds; doubling it up to 64 KiB
    // keeps the lex and the scans within twice what the match's distance needs, and bounds the
    // waste before the whole input is lexed.
    for (size_t size = 512; size <= 65536; size *= 2) {
        if (input.size() <= size) break;
        const std::optional<size_t> cut = prefix_cut(input, size);
        if (!cut) break;
        if (!stamped) {
            stamped = runnable;
            const typed::ClockReading clock = typed::read_clock();
            stamped->now = clock.now;
            stamped->tz_offset = clock.tz_offset;
            absent = absent_guard_literals(pattern, input);
        }
        // Cut at safe line starts, so the pieces lexed one after the other are the whole lex.
        append_tokens(tokens, lex_window(input, lexed_to, *cut));
        lexed_to = *cut;
        const std::optional<size_t> before = start_of_kth_from_end(tokens, *k);
        if (!before) continue;
        const std::vector<size_t> sig = nfa::Stitched::significant_of(tokens);
        std::vector<engine::Span> spans;
        nfa::walk_serial(*stamped, input, nfa::Stitched{tokens, sig}, *absent, false, spans);
        if (!spans.empty() && spans.front().end <= *before) return {false, spans.front()};
    }
    return {};
}

std::optional<SettledPrefix> settled_prefix_matches(const ast::Pattern& pattern, std::string_view input,
                                                    size_t prefix) {
    if (!prefix_can_settle(pattern)) return std::nullopt;
    const std::optional<size_t> k = settle_reach(pattern);
    if (prefix >= input.size()) {
        auto spans = nfa::scan_nfa_over_serial_from(pattern, input, lexer::lex(input), 0);
        if (!spans) return std::nullopt;
        return SettledPrefix{std::move(*spans), true};
    }
    if (!k) return std::nullopt;
    // A cut at an arbitrary byte could fall inside a string or a token; the prefix ends at the
    // last safe line start before it instead.
    const std::optional<size_t> cut = prefix_cut_back(input, prefix);
    if (!cut) return SettledPrefix{{}, false};
    const lexer::TokenList tokens = lex_window(input, 0, *cut);
    auto spans = nfa::scan_nfa_over_serial_from(pattern, input, tokens, 0);
    if (!spans) return std::nullopt;
    SettledPrefix out;
    if (const std::optional<size_t> before = start_of_kth_from_end(tokens, *k))
        for (const engine::Span& s : *spans)
            if (s.end <= *before) out.spans.push_back(s);
    return out;
}

}  // namespace vesk::prefilter
