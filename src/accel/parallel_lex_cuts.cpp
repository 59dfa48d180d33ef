// Where a large input may be cut for a parallel lex: the threshold, the piece count, the quoted
// strings no cut may enter, the cut search itself, and the blob runs and order of the pieces.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>
#include <limits>
#include <optional>
#include <vantrel/par_iter.h>

#include "accel/parallel_lex.h"
#include "base/ascii.h"
#include "base/narrow.h"
#include "base/panic.h"
#include "base/stdmsg.h"
#include "base/threads.h"
#include "base/utf8.h"
#include "fields/blob_runs_parallel.h"
#include "token/byte_simd.h"
#include "token/quantity.h"
#include "token/trace.h"

namespace vesk::parallel_lex {

namespace {

using byte_simd::is_digit;
using byte_simd::is_space;

inline uint8_t at(std::string_view b, size_t i) { return static_cast<uint8_t>(b[i]); }

// The raw value of an environment variable in debug form: valid stretches escaped as a string's
// debug form, every byte of an invalid sequence as \xHH.
std::string raw_debug(std::string_view value) {
    std::string body;
    while (!value.empty()) {
        const auto err = utf8::validate(value);
        const size_t good = err ? err->valid_up_to : value.size();
        if (good > 0) {
            const std::string q = stdmsg::debug_quote(value.substr(0, good));
            body += q.substr(1, q.size() - 2);
        }
        if (!err) break;
        const size_t bad = err->error_len ? *err->error_len : value.size() - good;
        for (size_t k = 0; k < bad; ++k) body += fmt::format("\\x{:02X}", at(value, good + k));
        value.remove_prefix(good + bad);
    }
    return "\"" + body + "\"";
}

// An unsigned 64-bit decimal: an optional "+", then ASCII digits only.
std::optional<std::string_view> u64_error(std::string_view text, uint64_t& out) { return ascii::read_u64(text, out); }

// The quoted span holding offset x, if any.
const QuotedSpan* span_holding(std::span<const QuotedSpan> spans, size_t x) {
    const auto it = std::partition_point(spans.begin(), spans.end(), [&](const QuotedSpan& s) { return s.close < x; });
    if (it == spans.end() || it->open > x) return nullptr;
    return &*it;
}

// When the blank at x or the candidate cut c lies in a quoted span: where the search goes on.
std::optional<size_t> past_quoted(std::span<const QuotedSpan> spans, size_t x, size_t c) {
    if (const QuotedSpan* s = span_holding(spans, x)) return s->close + 1;
    if (const QuotedSpan* s = span_holding(spans, c)) return s->close + 1;
    return std::nullopt;
}

// Offset of the first whitespace byte in [p, w), or w.
size_t next_space(std::string_view b, size_t p, size_t w) { return p + byte_simd::nonspace_run(b.substr(p, w - p)); }
size_t space_run_from(std::string_view b, size_t p) { return p + byte_simd::space_run(b.substr(p)); }

struct CutCounters {
    uint64_t at_newline = 0;
    uint64_t at_space_run = 0;
    uint64_t uncut = 0;
    uint64_t runs_walked = 0;
};

// A newline that is a character literal (a quote on either side, or a quote and a backslash
// before it) is text, not a line end.
bool newline_in_char_literal(std::string_view b, size_t q) {
    const size_t n = b.size();
    if (q + 1 >= n || at(b, q + 1) != '\'') return false;
    if (q >= 1 && at(b, q - 1) == '\'') return true;
    return q >= 2 && at(b, q - 2) == '\'' && at(b, q - 1) == '\\';
}

// Rules that look at the byte before a token treat a form feed as text, not as a blank (a path
// must follow a tab, line end or space), while a piece's first token has no byte before it.
bool blank_ends_in_form_feed(std::string_view b, size_t c) { return c > 0 && at(b, c - 1) == '\f'; }

// The first cut after a line feed in [t, w), past the indentation that follows it.
std::optional<size_t> newline_cut(std::string_view b, std::span<const QuotedSpan> spans, size_t t, size_t w) {
    const size_t n = b.size();
    size_t p = t;
    while (p < w) {
        const void* hit = std::memchr(b.data() + p, '\n', w - p);
        if (hit == nullptr) return std::nullopt;
        const size_t q = static_cast<size_t>(static_cast<const char*>(hit) - b.data());
        if (newline_in_char_literal(b, q)) {
            p = q + 1;
            continue;
        }
        const size_t c = space_run_from(b, q + 1);
        if (c >= n) return std::nullopt;
        if (blank_ends_in_form_feed(b, c)) {
            p = q + 1;
            continue;
        }
        if (const auto past = past_quoted(spans, q, c)) {
            p = *past;
            continue;
        }
        return c;
    }
    return std::nullopt;
}

// Whether the token that ends before a whitespace run [a, c) could, in a lex of the whole input,
// reach on over the run into what follows: a number and its spaced unit, a date and its time,
// a signed or spaced number, a quoted or escaped blank.
bool run_may_join(std::string_view b, size_t a, size_t c) {
    const size_t n = b.size();
    if (c >= n || a == 0) return true;
    const uint8_t before = at(b, a - 1);
    if (before == '\'' || before == '\\' || blank_ends_in_form_feed(b, c)) return true;
    const uint8_t next = at(b, c);
    if (is_digit(next) || next == '+' || next == '-') return true;
    return c - a == 1 && at(b, a) == ' ' && is_digit(before) && quantity::symbol_len(b, c, true).has_value();
}

// The first cut after a whitespace run starting in [t, w) that no token can cross.
std::optional<size_t> space_run_cut(std::string_view b, std::span<const QuotedSpan> spans, size_t t, size_t w,
                                    CutCounters& counters) {
    size_t p = t;
    while (p < w) {
        const size_t a = next_space(b, p, w);
        if (a >= w) return std::nullopt;
        const size_t c = space_run_from(b, a);
        ++counters.runs_walked;
        if (const auto past = past_quoted(spans, a, c)) {
            p = *past;
            continue;
        }
        if (run_may_join(b, a, c)) {
            p = c;
            continue;
        }
        return c;
    }
    return std::nullopt;
}

std::optional<trace::Phase> phase_if(const char* label) {
    if (label == nullptr) return std::nullopt;
    return trace::Phase::begin(label);
}

constexpr size_t PIECE_BYTES = 8192;
constexpr size_t STRIPED_FROM = 1000000;
constexpr size_t STRIPE_MIN = 32768;
constexpr size_t STRIPE_WINDOW = 32768;

inline size_t ceil_div(size_t a, size_t b) { return a / b + (a % b != 0); }

// Quote bytes a token could start at, in ascending order: a quote inside a blob run opens
// nothing, since the lexer reads the run as one token.
struct QuoteWalk {
    byte_simd::QuoteApostrophePositions quotes;
    std::span<const spectral::Span> runs;
    size_t run;  // the first run that may still hold a later quote

    static QuoteWalk over(std::string_view b, size_t from, std::span<const spectral::Span> runs) {
        const auto it =
            std::partition_point(runs.begin(), runs.end(), [&](const spectral::Span& r) { return r.second <= from; });
        return QuoteWalk{byte_simd::QuoteApostrophePositions::make(b), runs, static_cast<size_t>(it - runs.begin())};
    }

    // The first such quote at or after pos and below to.
    std::optional<size_t> next(size_t pos, size_t to) {
        for (;;) {
            const auto hit = quotes.next_at_or_after(pos);
            if (!hit || *hit >= to) return std::nullopt;
            while (run < runs.size() && runs[run].second <= *hit) ++run;
            if (run < runs.size() && runs[run].first <= *hit) {
                pos = runs[run].second;
                continue;
            }
            return hit;
        }
    }
};

// The length of the character literal opening at the single quote q (one byte, or a backslash
// and one byte, between quotes), 0 when there is none.
size_t char_literal_len(std::string_view b, size_t q) {
    const size_t n = b.size();
    if (q + 1 >= n || at(b, q + 1) == '\'') return 0;
    if (at(b, q + 1) == '\\') return q + 3 < n && at(b, q + 3) == '\'' ? 4 : 0;
    return q + 2 < n && at(b, q + 2) == '\'' ? 3 : 0;
}

}  // namespace

// ---- The threshold ------------------------------------------------------------------------------

size_t threshold_from(const char* value) {
    if (value == nullptr) return DEFAULT_THRESHOLD;
    const std::string_view text(value);
    if (!utf8::is_valid(text)) {
        fatal(fmt::format("{} is set but unreadable: environment variable was not valid unicode: {}", THRESHOLD_VAR,
                          raw_debug(text)));
    }
    uint64_t v = 0;
    if (const auto err = u64_error(text, v)) {
        fatal(fmt::format("{} is set to {}, which is not a byte count: {}", THRESHOLD_VAR, stdmsg::debug_quote(text),
                          *err));
    }
    return static_cast<size_t>(v);
}

size_t parallel_lex_threshold() {
    // A throwing initialiser leaves the cell unset, so a bad value fails again on the next use.
    static const size_t threshold = threshold_from(std::getenv(THRESHOLD_VAR));
    return threshold;
}

Cutting Cutting::of_process() { return Cutting{threads::pool_width(), parallel_lex_threshold()}; }

// ---- Quoted strings -----------------------------------------------------------------------------

QuoteRead quote_scan(std::string_view b, size_t from, size_t to, std::span<const spectral::Span> runs) {
    QuoteRead out;
    QuoteWalk walk = QuoteWalk::over(b, from, runs);
    auto lines = lexer::QuoteLineCursor::make(b);
    size_t pos = from;
    while (const auto hit = walk.next(pos, to)) {
        const size_t q = *hit;
        std::optional<size_t> end;
        if (at(b, q) == '\'') {
            if (const size_t lit = char_literal_len(b, q)) {
                pos = q + lit;
                continue;
            }
            end = lexer::single_quoted_end(b, q);
        } else {
            end = lexer::double_quoted_end_at(b, q, lines);
        }
        if (end) {
            if (*end <= q) fatal("internal error: entered unreachable code: a rule that settles every quote abandons no reading");
            out.spans.push_back(QuotedSpan{q, *end - 1});
            pos = *end;
        } else {
            pos = q + 1;
        }
    }
    out.resume = pos;
    return out;
}

QuoteRead quote_scan(std::string_view b, size_t from, size_t to) {
    return quote_scan(b, from, to, lexer::blob_runs_of(b));
}

std::vector<QuotedSpan> quoted_spans(std::string_view b, std::span<const spectral::Span> runs) {
    return quote_scan(b, 0, b.size(), runs).spans;
}

std::vector<QuotedSpan> quoted_spans(std::string_view b) { return quoted_spans(b, lexer::blob_runs_of(b)); }

std::vector<QuotedSpan> quoted_spans_in_stripes(std::string_view b, size_t stripes, std::span<const spectral::Span> runs) {
    const size_t n = b.size();
    const size_t stripe_len = std::max(ceil_div(n, std::max<size_t>(stripes, 1)), STRIPE_MIN);
    // Stripes start one past a line feed that no backslash escapes.
    std::vector<size_t> starts{0};
    for (;;) {
        const size_t c = starts.back() + stripe_len;
        if (c >= n) break;
        const size_t window_end = std::min(n, c + STRIPE_WINDOW);
        std::optional<size_t> next;
        for (size_t p = c; p < window_end;) {
            const void* hit = std::memchr(b.data() + p, '\n', window_end - p);
            if (hit == nullptr) break;
            const size_t q = static_cast<size_t>(static_cast<const char*>(hit) - b.data());
            const size_t before = (q >= 1 && at(b, q - 1) == '\r') ? q - 1 : q;
            if (before >= 1 && at(b, before - 1) == '\\') {
                p = q + 1;
                continue;
            }
            next = q + 1;
            break;
        }
        if (!next) {
            if (window_end == n) break;
            return quoted_spans(b, runs);
        }
        if (*next >= n) break;
        starts.push_back(*next);
    }
    if (starts.size() < 2) return quoted_spans(b, runs);

    const size_t count = starts.size();
    const uint32_t items = to_u32(count, "a piece count of at most four a core, and one");
    const uint32_t per_item = static_cast<uint32_t>(std::min<uint64_t>(stripe_len * 3 / 20, UINT32_MAX));
    std::vector<QuoteRead> reads(count);
    auto end_of = [&](size_t i) { return i + 1 < count ? starts[i + 1] : n; };
    vantrel::sched::par_iter::fill_indexed(
        vantrel::sched::plan::JobPlan::make(items).with_estimated_per_item_ns(per_item), std::span<QuoteRead>(reads),
        1, [&](uint64_t first, std::span<QuoteRead> out) {
            for (size_t k = 0; k < out.size(); ++k) {
                const size_t i = static_cast<size_t>(first) + k;
                out[k] = quote_scan(b, starts[i], end_of(i), runs);
            }
        });

    // A string of an earlier stripe that closes inside a later one moves where that stripe's
    // reading must start: read it again from there.
    std::vector<QuotedSpan> out;
    size_t resume = 0;
    for (size_t i = 0; i < count; ++i) {
        QuoteRead read = resume > starts[i] ? quote_scan(b, resume, end_of(i), runs) : std::move(reads[i]);
        if (resume > starts[i] && resume >= end_of(i)) read.resume = resume;
        out.insert(out.end(), read.spans.begin(), read.spans.end());
        resume = read.resume;
    }
    return out;
}

std::vector<QuotedSpan> quoted_spans_in_pieces(std::string_view b, std::span<const spectral::Span> runs) {
    return quoted_spans_in_stripes(b, 4 * threads::pool_width(), runs);
}

namespace {

// Every string or character literal that could open at a quote byte in [from, to), whatever the
// lexer read before it, as (open, close) pairs in ascending order of `open`.
void reach_from(std::string_view b, size_t from, size_t to, std::span<const spectral::Span> runs,
                std::vector<QuotedSpan>& out) {
    // The quotes are sought below `to` alone: a prefix of a large input must not search the rest
    // of it for a quote it would not take. The strings that open there still close past it.
    QuoteWalk walk = QuoteWalk::over(b.substr(0, to), from, runs);
    auto lines = lexer::QuoteLineCursor::make(b);
    for (size_t pos = from; const auto hit = walk.next(pos, to);) {
        const size_t q = *hit;
        pos = q + 1;
        std::optional<size_t> end;
        if (at(b, q) == '\'') {
            if (const size_t lit = char_literal_len(b, q)) out.push_back(QuotedSpan{q, q + lit - 1});
            end = lexer::single_quoted_end(b, q);
        } else {
            end = lexer::double_quoted_end_at(b, q, lines);
        }
        if (end) out.push_back(QuotedSpan{q, *end - 1});
    }
}

// Joins spans that overlap, so that a bisection finds the one holding an offset.
std::vector<QuotedSpan> merged(std::vector<QuotedSpan> spans) {
    std::sort(spans.begin(), spans.end(), [](const QuotedSpan& x, const QuotedSpan& y) { return x.open < y.open; });
    std::vector<QuotedSpan> out;
    for (const QuotedSpan& s : spans) {
        if (!out.empty() && s.open <= out.back().close) {
            out.back().close = std::max(out.back().close, s.close);
        } else {
            out.push_back(s);
        }
    }
    return out;
}

constexpr size_t REACH_STRIPE_MIN = 65536;

}  // namespace

std::vector<QuotedSpan> quote_reach_opening_in(std::string_view b, size_t from, size_t to) {
    std::vector<QuotedSpan> all;
    reach_from(b, from, std::min(to, b.size()), {}, all);
    return merged(std::move(all));
}

std::vector<QuotedSpan> quote_reach(std::string_view b, std::span<const spectral::Span> runs) {
    const size_t n = b.size();
    std::vector<QuotedSpan> all;
    if (n < STRIPED_FROM) {
        reach_from(b, 0, n, runs, all);
        return merged(std::move(all));
    }
    // Every quote is read on its own, so stripes need no join beyond the merge.
    const size_t stripe = threads::leaf_items(n, REACH_STRIPE_MIN);
    const size_t count = ceil_div(n, stripe);
    std::vector<std::vector<QuotedSpan>> slots(count);
    const uint32_t per_item = static_cast<uint32_t>(std::min<uint64_t>(stripe * 3 / 20, UINT32_MAX));
    vantrel::sched::par_iter::fill_indexed(
        vantrel::sched::plan::JobPlan::make(to_u32(count, "a piece count of at most four a core, and one"))
            .with_estimated_per_item_ns(per_item),
        std::span<std::vector<QuotedSpan>>(slots), 1, [&](uint64_t first, std::span<std::vector<QuotedSpan>> out) {
            for (size_t k = 0; k < out.size(); ++k) {
                const size_t i = static_cast<size_t>(first) + k;
                reach_from(b, i * stripe, std::min(n, (i + 1) * stripe), runs, out[k]);
            }
        });
    for (auto& slot : slots) all.insert(all.end(), slot.begin(), slot.end());
    return merged(std::move(all));
}

// ---- Cuts ---------------------------------------------------------------------------------------

Bounds safe_boundaries(std::string_view b, size_t wanted) { return safe_boundaries(b, wanted, lexer::blob_runs_of(b)); }

Bounds safe_boundaries(std::string_view b, size_t wanted, std::span<const spectral::Span> runs) {
    const size_t n = b.size();
    if (wanted < 2) return Bounds{0, n};
    const std::vector<QuotedSpan> spans = quote_reach(b, runs);
    CutCounters counters;
    Bounds cuts;
    cuts.reserve(wanted + 1);
    for (size_t d = 1; d < wanted; ++d) {
        const size_t t = static_cast<size_t>(static_cast<unsigned __int128>(d) * n / wanted);
        const size_t w = std::min(n, static_cast<size_t>(static_cast<unsigned __int128>(d + 1) * n / wanted));
        if (t >= w) {
            ++counters.uncut;
            continue;
        }
        if (const auto c = newline_cut(b, spans, t, w)) {
            ++counters.at_newline;
            cuts.push_back(*c);
        } else if (const auto c2 = space_run_cut(b, spans, t, w, counters)) {
            ++counters.at_space_run;
            cuts.push_back(*c2);
        } else {
            ++counters.uncut;
        }
    }
    trace::counted("the boundaries: divisions cut at a newline", counters.at_newline);
    trace::counted("the boundaries: divisions cut at a whitespace run", counters.at_space_run);
    trace::counted("the boundaries: divisions left uncut", counters.uncut);
    trace::counted("the boundaries: whitespace runs the fallback walked", counters.runs_walked);

    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    Bounds out;
    out.reserve(cuts.size() + 2);
    out.push_back(0);
    out.insert(out.end(), cuts.begin(), cuts.end());
    out.push_back(n);
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

BoundsAndBlobs bounds_and_blobs(std::string_view b, const Cutting& cutting, Labels labels) {
    const size_t n = b.size();
    BoundsAndBlobs out;
    if (cutting.workers < 2 || n < cutting.threshold) {
        out.blobs = lexer::blob_runs_of(b);
        return out;
    }
    // The blob runs come first: the quoted strings that keep cuts out are read around them. An
    // input this large has them found on the scheduler too (the same runs as serially).
    {
        auto phase = phase_if(labels.blobs);
        out.blobs = spectral::high_entropy_runs_parallel(b);
    }
    out.bounds = pieces_over(b, cutting, out.blobs, labels.boundaries);
    return out;
}

Bounds pieces_over(std::string_view b, const Cutting& cutting, std::span<const spectral::Span> runs,
                   const char* label) {
    if (cutting.workers < 2 || b.size() < cutting.threshold) return {};
    auto phase = phase_if(label);
    size_t wanted = std::clamp(b.size() / PIECE_BYTES, 4 * cutting.workers, 16 * cutting.workers);
    if (cutting.piece_bytes > 0) wanted = std::max(wanted, b.size() / cutting.piece_bytes);
    return safe_boundaries(b, wanted, runs);
}

// ---- Pieces -------------------------------------------------------------------------------------

Runs chunk_blobs(std::span<const spectral::Span> runs, size_t start, size_t end) {
    // Runs are ascending and disjoint, so those inside the range are one stretch of the list.
    auto it = std::partition_point(runs.begin(), runs.end(), [&](const spectral::Span& r) { return r.first < start; });
    Runs out;
    for (; it != runs.end() && it->second <= end; ++it) out.emplace_back(it->first - start, it->second - start);
    return out;
}

std::vector<size_t> longest_first(std::span<const Range> ranges) {
    std::vector<size_t> order(ranges.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t x, size_t y) {
        return ranges[x].second - ranges[x].first > ranges[y].second - ranges[y].first;
    });
    return order;
}

std::vector<Range> ranges_of(const Bounds& bounds) {
    std::vector<Range> out;
    for (size_t i = 0; i + 1 < bounds.size(); ++i) out.emplace_back(bounds[i], bounds[i + 1]);
    return out;
}

}  // namespace vesk::parallel_lex
