/*
 * Looks for repeating record lengths in a token sequence by comparing it with itself shifted by
 * each lag. Tokens become shape symbols, each lag gets the share of positions that match, and that
 * share is weighed against how often two symbols would match by chance. One path returns all lags
 * that pass, strongest first; the other returns the single best one.
 */
#include "fields/periods.h"

#include <algorithm>
#include <bit>

#include "fields/shape.h"

namespace vesk::context {

namespace {

constexpr float LIVE_LEVEL = 0.2f;
constexpr float OVER_CHANCE = 1.4f;

// Floats in their total order: the sign-adjusted bit patterns.
int32_t total_order_key(float f) {
    const int32_t bits = std::bit_cast<int32_t>(f);
    return bits < 0 ? bits ^ INT32_MAX : bits;
}

// A chance of 0 passes outright, avoiding the division. As agreement is at most 1, no lag can pass
// once chance exceeds about 0.71.
bool beats_chance(float agreement, float chance) { return chance <= 0 || agreement / chance >= OVER_CHANCE; }

}  // namespace

std::vector<uint32_t> period_symbols(std::span<const token::Token> tokens, std::string_view text) {
    std::vector<uint32_t> out;
    out.reserve(tokens.size());
    for (const token::Token& t : tokens) {
        if (t.kind.is(token::KindTag::Whitespace)) continue;
        out.push_back(shape::shape_class(t.kind, text.substr(t.start, t.end - t.start)));
    }
    return out;
}

// Sums the squared share of each distinct symbol, found as runs after sorting: A A B gives 4/9 +
// 1/9 ≈ 0.56.
float chance_of(std::span<const uint32_t> symbols) {
    if (symbols.empty()) return 0;
    std::vector<uint32_t> sorted(symbols.begin(), symbols.end());
    std::sort(sorted.begin(), sorted.end());
    const double n = static_cast<double>(sorted.size());
    double sum = 0;
    for (size_t i = 0; i < sorted.size();) {
        size_t j = i;
        while (j < sorted.size() && sorted[j] == sorted[i]) ++j;
        const double share = static_cast<double>(j - i) / n;
        sum += share * share;
        i = j;
    }
    return static_cast<float>(sum);
}

// Every lag in range is returned, unfiltered and ascending; 2d ≤ n leaves at least d comparisons.
// A B C A B C scores 0 at lag 2 and 1 at lag 3.
std::vector<LagAgreement> live_lags(std::span<const uint32_t> symbols) {
    std::vector<LagAgreement> out;
    const size_t n = symbols.size();
    for (size_t d = 2; 2 * d <= n && d <= MAX_PERIOD_LAG; ++d) {
        uint32_t same = 0;
        for (size_t j = 0; j + d < n; ++j) same += symbols[j] == symbols[j + d];
        out.push_back({static_cast<uint32_t>(d), static_cast<float>(same) / static_cast<float>(n - d)});
    }
    return out;
}

std::vector<uint16_t> live_periods(std::span<const token::Token> tokens, std::string_view text) {
    const std::vector<uint32_t> symbols = period_symbols(tokens, text);
    std::vector<LagAgreement> lags = live_lags(symbols);
    const float chance = chance_of(symbols);
    std::erase_if(lags, [&](const LagAgreement& l) { return !(l.agreement >= LIVE_LEVEL && beats_chance(l.agreement, chance)); });
    // Stability keeps the shorter lag first among equal agreements.
    std::stable_sort(lags.begin(), lags.end(), [](const LagAgreement& a, const LagAgreement& b) {
        return total_order_key(a.agreement) > total_order_key(b.agreement);
    });
    std::vector<uint16_t> out;
    out.reserve(lags.size());
    for (const LagAgreement& l : lags) out.push_back(static_cast<uint16_t>(l.lag));
    return out;
}

RecordPeriod best_period(std::span<const uint32_t> symbols) {
    std::optional<LagAgreement> best;
    for (const LagAgreement& l : live_lags(symbols)) {
        if (best ? l.agreement > best->agreement : l.agreement >= LIVE_LEVEL) best = l;
    }
    if (!best) return {};
    // Chance is the same for every lag, so testing the strongest alone settles whether one passes.
    // The lag is returned even when the test fails.
    return {beats_chance(best->agreement, chance_of(symbols)), best->lag};
}

RecordPeriod record_period(std::span<const token::Token> tokens, std::string_view text) {
    return best_period(period_symbols(tokens, text));
}

}  // namespace vesk::context
