#include "token/blob_runs.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>

#include "token/log_tables.h"
#include "token/byte_simd.h"
#include "token/isa.h"

namespace vesk::spectral {

namespace {

constexpr double TWO_POW_32 = 4294967296.0;
constexpr double TWO_POW_38 = 274877906944.0;  // 64 × 2^32: a full window's divisor

inline float threshold_fraction(uint8_t hundredths) { return static_cast<float>(hundredths) / 100.0f; }

// A full window's entropy over the most it can hold (6 bits per byte).
inline bool full_window_high(float f, int64_t v) {
    float entropy = static_cast<float>(6.0 - static_cast<double>(v) / TWO_POW_38);
    return f <= entropy / 6.0f;
}

// Near the start of a text the window holds N < 64 bytes; it is still divided by 6, so a short
// window is high only when log2 N / 6 reaches the threshold.
// log2 of the short window sizes, computed once: every one-line input starts with 63 of them.
const std::array<double, 64>& short_window_log2() {
    static const std::array<double, 64> table = [] {
        std::array<double, 64> t{};
        for (size_t n = 1; n < t.size(); ++n) t[n] = std::log2(static_cast<double>(n));
        return t;
    }();
    return table;
}

inline bool short_window_high(float f, int64_t v, size_t n, const double* log2_of) {
    double nd = static_cast<double>(n);
    float entropy = static_cast<float>(log2_of[n] - static_cast<double>(v) / (nd * TWO_POW_32));
    return f <= entropy / 6.0f;
}

// The bound for each threshold, bisected once per process.
int64_t bisect_bound(uint8_t threshold) {
    const float f = threshold_fraction(threshold);
    if (!full_window_high(f, 0)) return -1;
    int64_t lo = 0, hi = int64_t{6} << 38;
    if (full_window_high(f, hi)) return hi;
    while (hi - lo > 1) {  // lo always qualifies, hi never does
        int64_t mid = lo + (hi - lo) / 2;
        if (full_window_high(f, mid)) {
            lo = mid;
        } else {
            hi = mid;
        }
    }
    return lo;
}

// A window's entropy is at most log2 of the number of distinct bytes in it, so a position can
// be high only when the bytes around it hold at least this many distinct values (the margin
// covers the rounding of the computed entropy).
size_t distinct_needed(uint8_t threshold) {
    const double need = 6.0 * static_cast<double>(threshold_fraction(threshold)) - 1e-3;
    size_t d = 1;
    while (d <= 256 && std::log2(static_cast<double>(d)) < need) ++d;
    return d;
}

// Per threshold, computed on first use: a call reads one or two thresholds, and the whole table
// (up to 65,536 logarithms) cost the first call of a process a few tenths of a millisecond.
// Racing first readers compute the same value.
size_t distinct_for(uint8_t threshold) {
    static std::array<std::atomic<uint16_t>, 256> memo{};  // 0: not yet computed
    uint16_t d = memo[threshold].load(std::memory_order_relaxed);
    if (d == 0) {
        d = static_cast<uint16_t>(distinct_needed(threshold));
        memo[threshold].store(d, std::memory_order_relaxed);
    }
    return d;
}

// Whether [from, end) holds at least `need` distinct byte values; stops as soon as it does.
inline bool has_distinct(const uint8_t* p, size_t from, size_t end, size_t need) {
    if (need <= 1) return true;
    bool seen[256] = {};
    size_t distinct = 0;
    for (size_t i = from; i < end; ++i) {
        distinct += !seen[p[i]];
        seen[p[i]] = true;
        if (distinct >= need) return true;
    }
    return false;
}

int64_t bound_for(uint8_t threshold) {
    // Kept plus 2, so that 0 says not yet bisected (a bound is at least -1).
    static std::array<std::atomic<int64_t>, 256> memo{};
    int64_t b = memo[threshold].load(std::memory_order_relaxed);
    if (b == 0) {
        b = bisect_bound(threshold) + 2;
        memo[threshold].store(b, std::memory_order_relaxed);
    }
    return b - 2;
}

// What one more occurrence adds, for the counts a 64-byte window holds (at most 65): the first
// entries of the fixed-point delta table, without building its 4,096 entries.
const std::array<int64_t, 66>& window_deltas() {
    static const std::array<int64_t, 66> table = [] {
        std::array<int64_t, 66> t{};
        for (size_t c = 0; c < t.size(); ++c) t[c] = fixlog(c + 1) - fixlog(c);
        return t;
    }();
    return table;
}

// The scan itself, written once and built for each tier. The answer is yes as soon as the
// current run of hot positions reaches the minimum: it can only grow from there.
__attribute__((always_inline)) inline bool scan(std::string_view text, size_t start, size_t end, uint8_t threshold,
                                                size_t min_run) {
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    end = std::min(end, text.size());
    start = std::min(start, end);
    if (min_run == 0) return true;
    // Low-entropy spans (words, numbers, hex digests) are turned away without the full scan.
    if (!has_distinct(p, start >= 63 ? start - 63 : 0, end, distinct_for(threshold))) return false;
    const float f = threshold_fraction(threshold);
    const int64_t bound = bound_for(threshold);
    const int64_t* delta = window_deltas().data();

    // A count never exceeds 65 (a byte counted before the one leaving is taken out).
    uint8_t counts[256] = {};
    int64_t v = 0;
    for (size_t i = start >= 64 ? start - 64 : 0; i < start; ++i) v += delta[counts[p[i]]++];

    size_t run_start = start;
    size_t pos = start;
    // Windows shorter than 64 bytes, only near the start of the text.
    const double* log2_of = short_window_log2().data();
    for (; pos < end && pos < 63; ++pos) {
        const uint8_t b = p[pos];
        v += delta[counts[b]++];
        if (short_window_high(f, v, pos + 1, log2_of) && !byte_simd::is_space(b)) {
            if (pos + 1 - run_start >= min_run) return true;
        } else {
            run_start = pos + 1;
        }
    }
    for (; pos < end; ++pos) {
        const uint8_t b = p[pos];
        v += delta[counts[b]++];
        if (pos >= 64) v -= delta[--counts[p[pos - 64]]];
        if (v <= bound && !byte_simd::is_space(b)) {
            if (pos + 1 - run_start >= min_run) return true;
        } else {
            run_start = pos + 1;
        }
    }
    return false;
}

}  // namespace

int64_t full_window_bound(uint8_t threshold) { return bound_for(threshold); }

bool holds_a_run_portable(std::string_view text, size_t start, size_t end, uint8_t threshold, size_t min_run) {
    return scan(text, start, end, threshold, min_run);
}

__attribute__((target("avx2,bmi,bmi2,popcnt"))) bool entropy_flags_avx2(std::string_view text, size_t start,
                                                                         size_t end, uint8_t threshold,
                                                                         size_t min_run) {
    return scan(text, start, end, threshold, min_run);
}

__attribute__((target("avx512f,avx512bw,avx2,bmi,bmi2,popcnt"))) bool entropy_flags_avx512(
    std::string_view text, size_t start, size_t end, uint8_t threshold, size_t min_run) {
    return scan(text, start, end, threshold, min_run);
}

bool holds_a_run(std::string_view text, size_t start, size_t end, uint8_t threshold, size_t min_run) {
    switch (isa::tier()) {
        case isa::Tier::Avx512: return entropy_flags_avx512(text, start, end, threshold, min_run);
        case isa::Tier::Avx2: return entropy_flags_avx2(text, start, end, threshold, min_run);
        default: return holds_a_run_portable(text, start, end, threshold, min_run);
    }
}

std::vector<Span> long_spans(std::string_view text, size_t from, size_t to, size_t min_len) {
    to = std::min(to, text.size());
    from = std::min(from, to);
    // Runs are cut at the window's edges; the window reaches min_len beyond the range, so a run
    // that meets the range keeps at least min_len bytes inside it exactly when it is that long.
    const size_t wstart = from >= min_len ? from - min_len : 0;
    const size_t wend = std::min(text.size(), to + std::min(min_len, text.size()));
    std::vector<Span> out;
    for (auto [s, e] : byte_simd::nonspace_spans_at_least(text.substr(wstart, wend - wstart), min_len)) {
        size_t cs = std::max(s + wstart, from), ce = std::min(e + wstart, to);
        if (cs < ce) out.emplace_back(cs, ce);
    }
    return out;
}

std::vector<Span> merge_spans(std::span<const Span> spans) {
    std::vector<Span> out;
    for (const Span& s : spans) {
        if (!out.empty() && s.first <= out.back().second) {
            out.back().second = std::max(out.back().second, s.second);
        } else {
            out.push_back(s);
        }
    }
    return out;
}

std::vector<Span> runs_over_spans(std::string_view text, std::span<const Span> spans, uint8_t threshold,
                                  size_t min_run) {
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    std::vector<Span> held;
    for (Span s : spans) {
        if (!holds_a_run(text, s.first, s.second, threshold, min_run)) continue;
        // Restores the full extent of a span clipped at a piece boundary.
        size_t start = std::min(s.first, text.size()), end = std::min(s.second, text.size());
        while (start > 0 && !byte_simd::is_space(p[start - 1])) --start;
        while (end < text.size() && !byte_simd::is_space(p[end])) ++end;
        held.emplace_back(start, end);
    }
    return merge_spans(held);
}

namespace {

// How far one look ahead reads at least: a literal's occurrences a few bytes apart share it.
constexpr size_t AHEAD_READ = 4096;

// The start of the first blob candidate in text[from, to) (a stretch of BLOB_MIN_SPAN non-space
// bytes, counted from `from` for one that began before it) that begins before `before`, or
// SIZE_MAX. Read byte by byte: a line start or a literal's occurrence asks, too often to gather spans.
size_t first_candidate(std::string_view text, size_t from, size_t to, size_t before) {
    size_t run_start = from;
    for (size_t i = from; i < to && run_start < before; ++i) {
        if (byte_simd::is_space(static_cast<uint8_t>(text[i])))
            run_start = i + 1;
        else if (i + 1 - run_start >= BLOB_MIN_SPAN)
            return run_start;
    }
    return SIZE_MAX;
}

}  // namespace

bool runs_read_alike_from(std::string_view text, size_t at) {
    if (at == 0) return true;
    return first_candidate(text, at, std::min(text.size(), at + BLOB_WINDOW + BLOB_MIN_SPAN), at + BLOB_WINDOW) ==
           SIZE_MAX;
}

bool runs_read_alike_from(RunsAlikeAhead& ahead, std::string_view text, size_t at) {
    if (at == 0) return true;
    const bool same_text = ahead.data == text.data() && ahead.size == text.size();
    if (same_text && at >= ahead.from && at <= ahead.to) {
        // A candidate found at or after `at` starts there for `at` too (no longer one began between
        // the look's start and it); none in the stretch read answers while `at`'s reach lies inside it.
        if (ahead.candidate != SIZE_MAX && ahead.candidate >= at) return ahead.candidate >= at + BLOB_WINDOW;
        if (ahead.candidate == SIZE_MAX && (ahead.to == text.size() || at + BLOB_WINDOW + BLOB_MIN_SPAN <= ahead.to))
            return true;
    }
    const size_t to = std::min(text.size(), at + std::max(AHEAD_READ, BLOB_WINDOW + BLOB_MIN_SPAN));
    const size_t candidate = first_candidate(text, at, to, SIZE_MAX);
    ahead =
        RunsAlikeAhead{text.data(), text.size(), at, candidate == SIZE_MAX ? to : candidate + BLOB_MIN_SPAN, candidate};
    return candidate == SIZE_MAX || candidate >= at + BLOB_WINDOW;
}

std::vector<Span> high_entropy_runs(std::string_view text) {
    if (text.size() < BLOB_MIN_SPAN) return {};
    std::vector<Span> spans = long_spans(text, 0, text.size(), BLOB_MIN_SPAN);
    return runs_over_spans(text, spans, BLOB_THRESHOLD, BLOB_MIN_RUN);
}

}  // namespace vesk::spectral
