#include "prefilter/prefix_settle.h"

#include <algorithm>
#include <limits>

#include "accel/line_cuts.h"
#include "accel/parallel_lex.h"
#include "accel/prefilter.h"
#include "base/panic.h"
#include "nfa/nfa_first_token.h"
#include "nfa/nfa_scan.h"
#include "nfa/sig_stream.h"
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

// How far a settled window may reach from its match on either side: past it the window is
// refused rather than lexing a long stretch (one huge line) for one match.
constexpr size_t WINDOW_REACH = size_t{1} << 20;

// Whether the line start p touches a string the reader found.
bool touches_a_string(ByteReader& reader, size_t p) {
    return reader.string_span(p - 1).has_value() || reader.string_span(p).has_value();
}

// The cuts with the strings a reader finds up to them; none past the reach (or when the reader
// gives up, which the caller reads from it).
std::optional<size_t> reader_cut_back(std::string_view input, ByteReader& reader, size_t at, size_t floor) {
    for (;;) {
        const std::optional<size_t> p = cut_back(input, nullptr, at, floor);
        if (!p || !touches_a_string(reader, *p)) return p;
        if (reader.gave_up()) return std::nullopt;
        at = *p - 1;
    }
}

std::optional<size_t> reader_cut_forward(std::string_view input, ByteReader& reader, size_t from, size_t limit) {
    for (;;) {
        const std::optional<size_t> p = cut_forward(input, nullptr, from, limit);
        if (!p || *p == input.size() || !touches_a_string(reader, *p)) return p;
        if (reader.gave_up()) return std::nullopt;
        from = *p + 1;
    }
}

// Whether the window holds `need` significant tokens on each side of [s, e), or reaches the
// input's edge on that side.
bool holds_context(const SettledWindow& w, size_t s, size_t e, size_t need, size_t length) {
    return (w.start == 0 || significant_ending_by(w.tokens, s) >= need) &&
           (w.end == length || significant_starting_from(w.tokens, e) >= need);
}

}  // namespace

std::optional<SettledWindow> settle_window(std::string_view input, const Quoted* quoted, ByteReader* reader, size_t s,
                                           size_t e, size_t n) {
    if (!quoted && !reader) fatal("a window's cuts know the input's strings");
    const size_t length = input.size();
    const size_t need = 2 * n;
    const size_t step = n > WINDOW_REACH / 256 ? WINDOW_REACH : 256 * n;
    // The cuts never look further than the reach; a side with no cut within it refuses.
    const size_t floor = s > WINDOW_REACH ? s - WINDOW_REACH : 0;
    const size_t limit = length - e > WINDOW_REACH ? e + WINDOW_REACH : length;
    // A line or two of context settles most log lines; the wide steps serve short lines.
    for (const size_t radius : {size_t{0}, step / 8, step, 2 * step}) {
        const size_t back_at = s > radius ? s - radius : 0;
        const size_t forward_from = std::min(length, e + std::min(radius, length));
        std::optional<size_t> start;
        std::optional<size_t> end;
        if (quoted) {
            start = cut_back(input, quoted, back_at, floor);
            end = cut_forward(input, quoted, forward_from, limit);
        } else {
            start = reader_cut_back(input, *reader, back_at, floor);
            if (reader->gave_up()) return std::nullopt;
            end = reader_cut_forward(input, *reader, forward_from, limit);
            if (reader->gave_up()) return std::nullopt;
        }
        if (!start && floor > 0) return std::nullopt;
        if (!end) return std::nullopt;
        SettledWindow w{lex_window(input, start.value_or(0), *end), start.value_or(0), *end};
        if (holds_context(w, s, e, need, length)) return w;
    }
    return std::nullopt;
}

bool settled_windows_read(const ast::Pattern& pattern, const nfa::Program& program) {
    // Line anchors read a window as they read the whole input: its tokens carry the input's
    // offsets, and an anchor reads the input's own bytes around them. The input's start would take
    // the window's first token for the input's.
    const bool line_anchored = reads_a_prefix_as_the_whole(pattern) && !pattern.any_node([](const ast::Pattern& n) {
        const auto* a = n.as<ast::Pattern::Anchor>();
        return a && a->kind.is<ast::AnchorKind::InputStart>();
    });
    if (!program.runnable() || !(prefix_can_settle(pattern) || line_anchored)) return false;
    // Guards read the rest of the input and context readings more than the match's lines; an
    // attempt over a window would read neither as the whole lex does.
    if (pattern.depends_on_more_than_its_lines()) return false;
    for (const nfa::Inst& inst : program.insts)
        if (std::holds_alternative<nfa::Inst::Guard>(inst.v)) return false;
    return settle_reach(pattern).has_value();
}

std::optional<std::vector<engine::Match>> captures_by_settled_windows(const ast::Pattern& pattern,
                                                                      const nfa::Program& program,
                                                                      typed::ClockReading clock, std::string_view input,
                                                                      std::span<const engine::Span> spans) {
    if (spans.empty() || !settled_windows_read(pattern, program)) return std::nullopt;
    const std::optional<size_t> n = settle_reach(pattern);
    ByteReader reader(input);
    nfa::AttemptScratch scratch = nfa::AttemptScratch::for_program(program, clock);
    const nfa::AbsentLiterals absent;
    // One span's window is bounded by its reach alone; many must lex well under the whole input.
    const size_t budget = spans.size() == 1 ? SIZE_MAX : input.size() / 4;
    size_t lexed = 0;
    std::vector<engine::Match> out;
    out.reserve(spans.size());
    std::optional<SettledWindow> window;
    for (const engine::Span& span : spans) {
        // Neighbouring matches often share a window: it serves every span it settles.
        if (!window || span.start < window->start || window->end < span.end ||
            !holds_context(*window, span.start, span.end, 2 * *n, input.size())) {
            window = settle_window(input, nullptr, &reader, span.start, span.end, *n);
            if (!window) return std::nullopt;
            lexed += window->end - window->start;
            if (lexed > budget) return std::nullopt;
        }
        const lexer::TokenList& tokens = window->tokens;
        const auto first = std::lower_bound(tokens.begin(), tokens.end(), span.start,
                                            [](const token::Token& t, size_t at) { return t.start < at; });
        if (first == tokens.end() || first->start != span.start) return std::nullopt;
        // The window's tokens carry offsets into the whole input, so the attempt reads the whole
        // input's bytes and its match needs no shift.
        const std::span<const token::Token> from(&*first, static_cast<size_t>(tokens.end() - first));
        std::optional<engine::Match> m = nfa::captures_at_first_token(program, input, from, scratch, absent);
        if (!m || m->start != span.start || m->end != span.end) return std::nullopt;
        out.push_back(std::move(*m));
    }
    return out;
}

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

namespace {

// Prefixes from 512 bytes, doubling up to 64 KiB, each cut at a safe line start, lexed once (a
// longer one adds only its new bytes) and walked; `settled(spans, before)` decides from a
// prefix's spans and the start of the reach-th significant token from its end whether the
// answer is known; false when no prefix up to 64 KiB settles it.
template <class Settled>
bool over_growing_prefixes(const ast::Pattern& pattern, const nfa::Program& runnable, typed::ClockReading clock,
                           std::string_view input, size_t reach, Settled&& settled) {
    std::optional<nfa::AbsentLiterals> absent;
    lexer::TokenList tokens;
    size_t lexed_to = 0;
    // A small prefix answers a match near the start in microseconds; doubling it up to 64 KiB
    // keeps the lex and the scans within twice what the match's distance needs, and bounds the
    // waste before the whole input is lexed.
    for (size_t size = FIRST_PREFIX_BYTES; size <= 65536; size *= 2) {
        if (input.size() <= size) break;
        const std::optional<size_t> cut = prefix_cut(input, size);
        if (!cut) break;
        if (!absent) absent = absent_guard_literals(pattern, input);
        // Cut at safe line starts, so the pieces lexed one after the other are the whole lex.
        append_tokens(tokens, lex_window(input, lexed_to, *cut));
        lexed_to = *cut;
        const std::optional<size_t> before = start_of_kth_from_end(tokens, reach);
        if (!before) continue;
        const std::vector<size_t> sig = nfa::Stitched::significant_of(tokens);
        std::vector<engine::Span> spans;
        nfa::walk_serial(runnable, clock, input, nfa::Stitched{tokens, sig}, *absent, false, spans);
        if (settled(spans, *before)) return true;
    }
    return false;
}

}  // namespace

FirstFromPrefix settle_first_from_a_prefix(const ast::Pattern& pattern, const nfa::Program& runnable,
                                           typed::ClockReading clock, std::string_view input) {
    if (!prefix_can_settle(pattern)) return {};
    const std::optional<size_t> k = settle_reach(pattern);
    if (!k) return {};
    FirstFromPrefix out;
    over_growing_prefixes(pattern, runnable, clock, input, *k,
                          [&](const std::vector<engine::Span>& spans, size_t before) {
                              if (spans.empty() || spans.front().end > before) return false;
                              out = {false, spans.front()};
                              return true;
                          });
    return out;
}

bool reads_a_prefix_as_the_whole(const ast::Pattern& pattern) {
    using K = ast::AnchorKind;
    if (nfa::chained(pattern) || pattern.contains_guard() || pattern.has_field_anchor() || pattern.has_spectral() ||
        nfa::asserts_past_line_looks(pattern) || pattern.context_uses().any())
        return false;
    return !pattern.any_node([](const ast::Pattern& n) {
        const auto* a = n.as<ast::Pattern::Anchor>();
        return a && !a->kind.is<K::LineStart>() && !a->kind.is<K::LineEnd>() && !a->kind.is<K::InputStart>();
    });
}

FirstFromPrefix first_of_a_line_anchored_prefix(const ast::Pattern& pattern, const nfa::Program& runnable,
                                                typed::ClockReading clock, std::string_view input) {
    if (!reads_a_prefix_as_the_whole(pattern)) return {};
    const std::optional<size_t> k = settle_reach(pattern);
    if (!k) return {};
    // No match can start past the input's first token: the attempt there is the only one.
    const bool only_at_start = pattern.min_tokens_past_start() == std::numeric_limits<size_t>::max();
    FirstFromPrefix out;
    // One token more than the reach, so an anchor after the attempt's last token reads a token
    // the prefix holds, as the whole input's does.
    over_growing_prefixes(pattern, runnable, clock, input, *k + 1,
                          [&](const std::vector<engine::Span>& spans, size_t before) {
                              if (spans.empty()) {
                                  if (!only_at_start) return false;
                                  out = {false, std::nullopt};
                                  return true;
                              }
                              if (spans.front().end > before) return false;
                              out = {false, spans.front()};
                              return true;
                          });
    return out;
}

std::optional<engine::Span> a_prefix_holds_a_match(const ast::Pattern& pattern, const nfa::Program& runnable,
                                                   typed::ClockReading clock, std::string_view input) {
    if (!prefix_can_settle(pattern)) return std::nullopt;
    // A match the prefix holds is a run of tokens the whole lex holds too, so the whole scan has
    // a match at or before it, whatever follows and however long the pattern's matches may be;
    // only what its assertions read past the match must lie inside the prefix.
    size_t look = 0;
    pattern.widest_forward_window(look);
    std::optional<engine::Span> first;
    over_growing_prefixes(pattern, runnable, clock, input, look + 1,
                          [&](const std::vector<engine::Span>& spans, size_t before) {
                              // Spans ascend without overlapping: the first ends soonest.
                              if (spans.empty() || spans.front().end > before) return false;
                              first = spans.front();
                              return true;
                          });
    return first;
}

bool the_match_tests_prefix_settles(const ast::Pattern& pattern, const nfa::Program& runnable,
                                    typed::ClockReading clock, std::string_view input, engine::Span first) {
    constexpr size_t PREFIX = 65536;
    if (input.size() <= PREFIX) return false;
    size_t look = 0;
    pattern.widest_forward_window(look);
    const std::optional<size_t> longest = nfa::bounded_max_len(pattern);
    const size_t k = look + (longest ? std::max<size_t>(*longest, 1) : 1);
    // The cut, with the strings that open before it: a line of more than the first look's reach
    // has its cut searched further.
    std::vector<parallel_lex::QuotedSpan> quoted;
    std::optional<size_t> cut;
    for (size_t limit = std::min(input.size(), 2 * PREFIX);; limit = std::min(input.size(), 2 * limit)) {
        quoted = parallel_lex::quote_reach_opening_in(input, 0, limit);
        const Quoted opened(quoted);
        cut = cut_forward(input, &opened, PREFIX, limit);
        if (cut || limit == input.size()) break;
    }
    if (!cut || *cut >= input.size()) return false;
    const Quoted view(quoted);
    // The prefix's last k significant tokens, lexed from a safe line start before its end.
    std::optional<size_t> before;
    for (size_t radius = 4096;; radius *= 2) {
        const size_t from = *cut > radius ? cut_back(input, &view, *cut - radius, 0).value_or(0) : 0;
        before = start_of_kth_from_end(lex_window(input, from, *cut), k);
        if (before || from == 0) break;
    }
    if (!before) return false;
    if (first.end <= *before) return true;
    // No match of the prefix ends by the margin when the input's first starts past it.
    if (first.start >= *before) return false;
    // A first match across the margin: the prefix's own first match, which may be a shorter way
    // from the same start, decides.
    const lexer::TokenList tokens = lex_window(input, 0, *cut);
    const std::vector<engine::Span> spans = nfa::scan_serial_from(runnable, clock, pattern, input, tokens, 0);
    return !spans.empty() && spans.front().end <= *before;
}

std::optional<SettledPrefix> settled_prefix_matches(const ast::Pattern& pattern, const nfa::Program* runnable,
                                                    typed::ClockReading clock, std::string_view input, size_t prefix) {
    if (!prefix_can_settle(pattern) || !runnable) return std::nullopt;
    const std::optional<size_t> k = settle_reach(pattern);
    if (prefix >= input.size())
        return SettledPrefix{nfa::scan_serial_from(*runnable, clock, pattern, input, lexer::lex(input), 0), true};
    if (!k) return std::nullopt;
    // A cut at an arbitrary byte could fall inside a string or a token; the prefix ends at the
    // last safe line start before it instead.
    const std::optional<size_t> cut = prefix_cut_back(input, prefix);
    if (!cut) return SettledPrefix{{}, false};
    const lexer::TokenList tokens = lex_window(input, 0, *cut);
    const std::vector<engine::Span> spans = nfa::scan_serial_from(*runnable, clock, pattern, input, tokens, 0);
    SettledPrefix out;
    if (const std::optional<size_t> before = start_of_kth_from_end(tokens, *k))
        for (const engine::Span& s : spans)
            if (s.end <= *before) out.spans.push_back(s);
    return out;
}

std::optional<SettledPrefix> settled_prefix_matches(const ast::Pattern& pattern, std::string_view input,
                                                    size_t prefix) {
    std::optional<nfa::Program> program = nfa::compile_unless(pattern, false);
    if (!program || !program->runnable()) return std::nullopt;
    return settled_prefix_matches(pattern, &*program, typed::read_clock(), input, prefix);
}

}  // namespace vesk::prefilter
