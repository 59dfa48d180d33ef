/*
 * Slides three windows over a sequence of symbols and turns the symbol counts in each into a
 * normalised entropy, so that every position gets a reading behind, ahead and around it, plus the
 * gap between the first two. Bytes, tokens and supertokens are all reduced to small symbols and
 * share the same frame builder. The callers then pick local peaks of the gap, bytes with a margin
 * and a minimum distance, symbols with fixed settings. For tokens and supertokens the peak indexes
 * are finally mapped back to text offsets.
 */
#include "fields/observation.h"

#include <algorithm>
#include <cmath>

#include "token/log_tables.h"

namespace vesk::observation {

namespace {

constexpr uint8_t CLASS_COUNT = 5;

// The result must stay below CLASS_COUNT. Control bytes outside the five listed whitespace ones,
// such as 0x0B, fall into class 3 with the punctuation.
uint8_t byte_class(uint8_t b) {
    if (b >= '0' && b <= '9') return 0;
    if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z')) return 1;
    if (b == 0x09 || b == 0x0A || b == 0x0C || b == 0x0D || b == 0x20) return 2;
    return b < 0x80 ? 3 : 4;
}

int64_t fixlog_of(uint64_t c) {
    return c < spectral::FIXED_LOG_ENTRIES ? spectral::fixed_log_table()[c] : spectral::fixlog(c);
}

// A window of symbols: the positions it holds, those of them counted, and Σ c·log2 c of the
// counts, kept as symbols enter and leave.
class Window {
public:
    explicit Window(uint64_t alphabet) : counts_(alphabet, 0) {}

    // A symbol outside the alphabet only raises `held_`. For the others the sum changes by the
    // difference between the new and old term, in integers, so a later `remove` cancels it exactly
    // and no rounding error builds up.
    void add(uint32_t s) {
        ++held_;
        if (s >= counts_.size()) return;
        const uint64_t c = counts_[s]++;
        sum_ += fixlog_of(c + 1) - fixlog_of(c);
        ++counted_;
    }
    // The symbol must be in the window already; the unsigned counts would wrap otherwise.
    void remove(uint32_t s) {
        --held_;
        if (s >= counts_.size()) return;
        const uint64_t c = counts_[s]--;
        sum_ += fixlog_of(c - 1) - fixlog_of(c);
        --counted_;
    }

    // Computes (counted / n)·log2 n − Σ c·log2 c / n, with the sum scaled by 2^32. Four held
    // symbols with counts 2 and 2 give 2 − 4 / 4 = 1 bit, or about 0.43 after dividing by log2 5.
    // `held_` must be a valid index into `log2_of`.
    float entropy(double norm, const std::vector<double>& log2_of) const {
        if (held_ == 0 || norm == 0) return 0.0f;
        const double n = static_cast<double>(held_);
        const double h = ((static_cast<double>(counted_) / n) * log2_of[held_] - static_cast<double>(sum_) / (n * 4294967296.0)) / norm;
        return h > 0 ? static_cast<float>(h) : 0.0f;
    }

private:
    std::vector<uint64_t> counts_;
    uint64_t held_ = 0, counted_ = 0;
    int64_t sum_ = 0;
};

// The frames of a sequence with windows reaching f behind and ahead and `half` around.
template <class SymbolAt>
std::vector<ObservationFrame> frames_of(uint64_t n, uint64_t alphabet, uint64_t f, uint64_t half, double norm,
                                        SymbolAt symbol) {
    // When entropy is read, the fullest windows hold f + 1 positions (behind) or 2·half + 1
    // (centred), so the table needs one entry more than that.
    std::vector<double> log2_of(std::max(f, 2 * half) + 2, 0.0);
    for (size_t i = 1; i < log2_of.size(); ++i) log2_of[i] = std::log2(static_cast<double>(i));
    std::vector<ObservationFrame> frames(n);
    Window behind(alphabet), ahead(alphabet), centred(alphabet);
    // Windows at p = 0: behind [0, 0], ahead [1, min(n − 1, f)], centred [0, min(n − 1, half)].
    behind.add(symbol(0));
    for (uint64_t i = 1; i <= std::min(n - 1, f); ++i) ahead.add(symbol(i));
    for (uint64_t i = 0; i <= std::min(n - 1, half); ++i) centred.add(symbol(i));
    for (uint64_t p = 0; p < n; ++p) {
        // Moves each window one step, with n at least 1 and f at least 1 required. For f = 2 and p
        // = 3, behind takes in 3 and drops 0 to hold 1 to 3, while ahead drops 3 and takes in 5 to
        // hold 4 and 5.
        if (p > 0) {
            behind.add(symbol(p));
            if (p > f) behind.remove(symbol(p - f - 1));
            ahead.remove(symbol(p));
            if (p + f < n) ahead.add(symbol(p + f));
            if (p + half < n) centred.add(symbol(p + half));
            if (p > half) centred.remove(symbol(p - half - 1));
        }
        ObservationFrame& fr = frames[p];
        fr.behind = behind.entropy(norm, log2_of);
        fr.ahead = ahead.entropy(norm, log2_of);
        fr.centred = centred.entropy(norm, log2_of);
        fr.contrast = std::fabs(fr.behind - fr.ahead);
    }
    return frames;
}

float contrast_at(const std::vector<ObservationFrame>& frames, uint64_t p, int64_t step) {
    const int64_t q = static_cast<int64_t>(p) + step;
    if (q < 0 || q >= static_cast<int64_t>(frames.size())) return 0.0f;
    return frames[q].contrast;
}

std::vector<uint64_t> starts_at(std::span<const uint64_t> positions, std::span<const uint64_t> starts) {
    std::vector<uint64_t> out;
    for (uint64_t p : positions) out.push_back(starts[p]);
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

ObservationField analyze_with(std::string_view text, const ObservationParams& params) {
    ObservationField field;
    const uint64_t n = text.size();
    field.len = n;
    if (n == 0) return field;
    const uint64_t f = std::max<uint64_t>(params.window, 1);
    const uint64_t half = f < 2 ? 1 : f / 2;
    const auto* x = reinterpret_cast<const uint8_t*>(text.data());
    field.frames = frames_of(n, CLASS_COUNT, f, half, std::log2(5.0), [&](uint64_t i) { return byte_class(x[i]); });
    // In a text longer than two windows, `half` positions at each end are passed over: n = 100 and
    // f = 32 leave p = 16 to 83.
    const uint64_t o = n > 2 * f ? half : 0;
    bool any = false;
    uint64_t last = 0;
    for (uint64_t p = o; p + o < n; ++p) {
        const float c = field.frames[p].contrast;
        const float before = contrast_at(field.frames, p, -1), after = contrast_at(field.frames, p, 1);
        // A peak must exceed at least one neighbour, so the inside of a flat stretch is not taken
        // but its edges can be.
        if (!(c >= params.threshold && c >= before && c >= after && (c > before || c > after))) continue;
        // The earlier peak wins, even if a higher one follows within the gap. `any` keeps the
        // initial `last` of 0 from counting as a peak.
        if (any && p - last < params.min_gap) continue;
        field.contested.push_back(p);
        any = true;
        last = p;
    }
    return field;
}

ObservationField analyze_symbols(std::span<const uint32_t> symbols, uint64_t alphabet) {
    ObservationField field;
    const uint64_t n = symbols.size();
    field.len = n;
    if (n == 0) return field;
    // An alphabet of one symbol has no variety to measure; the norm of 0 makes all entropies 0, so
    // nothing is contested.
    const double norm = alphabet >= 2 ? std::log2(static_cast<double>(alphabet)) : 0.0;
    field.frames = frames_of(n, alphabet, 32, 16, norm, [&](uint64_t i) { return symbols[i]; });
    for (uint64_t p = 1; p + 1 < n; ++p) {
        const float c = field.frames[p].contrast;
        // Unlike the byte version, equal neighbours are enough here, so a whole plateau is
        // reported, and no minimum gap applies.
        if (c >= 0.2f && c >= field.frames[p - 1].contrast && c >= field.frames[p + 1].contrast)
            field.contested.push_back(p);
    }
    return field;
}

std::vector<uint64_t> contested_tokens(std::span<const token::Token> tokens) {
    std::vector<uint32_t> symbols;
    std::vector<uint64_t> starts;
    for (const token::Token& t : tokens) {
        if (t.kind.is(token::KindTag::Whitespace)) continue;
        symbols.push_back(t.kind.code());
        starts.push_back(t.start);
    }
    // Widening before adding 1 keeps the largest code from wrapping. The norm follows this largest
    // code, not the number of distinct kinds.
    const uint64_t alphabet = symbols.empty() ? 1 : uint64_t{*std::max_element(symbols.begin(), symbols.end())} + 1;
    return starts_at(analyze_symbols(symbols, alphabet).contested, starts);
}

std::vector<uint64_t> contested_supertokens(std::span<const supertoken::Supertoken> supers) {
    std::vector<uint32_t> symbols;
    std::vector<uint64_t> starts;
    for (const supertoken::Supertoken& s : supers) {
        symbols.push_back(static_cast<uint32_t>(s.role) + 1);
        starts.push_back(s.start);
    }
    const uint64_t alphabet = symbols.empty() ? 1 : uint64_t{*std::max_element(symbols.begin(), symbols.end())} + 1;
    return starts_at(analyze_symbols(symbols, alphabet).contested, starts);
}

}  // namespace vesk::observation
