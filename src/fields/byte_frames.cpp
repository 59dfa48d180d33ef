/*
 * Turns a text into frames of byte statistics and a list of onset positions, in one pass. For each
 * byte analyze_needing updates the parts asked for, hands the fresh entropy and texture to the
 * onset test, and copies the running values into a frame where a stride ends. The entropy window
 * and the onset test carry state from byte to byte, so they have to see positions in ascending
 * order with none skipped. The periodicity search runs only at intervals, and the frames between
 * repeat its latest answer. SpectralField::signature later averages the finished frames without
 * the text.
 */
#include "fields/byte_frames.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <tuple>

#include "base/interrupt.h"
#include "token/log_tables.h"
#include "fields/ngram_memory.h"
#include "token/trace.h"

namespace vesk::spectral {

namespace {

constexpr std::array<float, TIME_SCALES> TAUS = {2.0f, 8.0f, 32.0f, 128.0f, 512.0f};

struct Decays {
    std::array<float, TIME_SCALES> d{}, inc{};
};

// Single-precision decays; each increment is computed from its single-precision decay.
const Decays& decays() {
    static const Decays table = [] {
        Decays t;
        for (size_t s = 0; s < TIME_SCALES; ++s) {
            // At a scale of 2 bytes the decay is exp(-0.5), about 0.6065, and the increment
            // 0.3935. The two add up to 1, so after p bytes the five class entries of a scale sum
            // to 1 − d^p.
            t.d[s] = static_cast<float>(std::exp(-1.0 / static_cast<double>(TAUS[s])));
            t.inc[s] = 1.0f - t.d[s];
        }
        return t;
    }();
    return table;
}

constexpr std::array<uint8_t, 256> CLASS_OF = [] {
    std::array<uint8_t, 256> t{};
    for (int b = 0; b < 256; ++b) {
        uint8_t c = 4;
        if (b >= '0' && b <= '9') {
            c = 0;
        } else if (b == '_' || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z')) {
            c = 1;
        } else if (b == 0x09 || b == 0x0A || b == 0x0C || b == 0x0D || b == 0x20) {
            c = 2;
        } else if (b >= 0x21 && b <= 0x7E) {
            // Digits, letters and the underscore lie in this range too, so they have to be tested
            // first.
            c = 3;
        }
        t[b] = c;
    }
    return t;
}();

// The trailing-window byte entropy, kept as an exact fixed-point sum of count × log2(count).
class EntropyWindow {
public:
    EntropyWindow(uint64_t window) : w_(window) {
        // A window of w bytes holds at most min(w, 256) distinct values, so 64 bytes reach 6 bits
        // at most. The floor of 2 gives a one-byte window the divisor 1 instead of 0.
        norm_ = std::log2(static_cast<float>(std::max<uint64_t>(2, std::min<uint64_t>(window, 256))));
    }

    float step(const uint8_t* x, uint64_t p) {
        add(x[p]);
        if (p >= w_) remove(x[p - w_]);
        const uint64_t n = std::min(p + 1, w_);
        const double nd = static_cast<double>(n);
        // Entropy is log2(n) minus the sum of c × log2(c) over n; sum_ is scaled by 2^32. With n =
        // 64, equal bytes give 6 − 384 / 64 = 0 and distinct bytes give 6, which normalises to 1.
        const double h = std::log2(nd) - static_cast<double>(sum_) / (nd * 4294967296.0);
        const float e = static_cast<float>(h) / norm_;
        return std::clamp(e, 0.0f, 1.0f);
    }

private:
    void add(uint8_t b) {
        const uint64_t c = counts_[b]++;
        sum_ += c < FIXED_LOG_ENTRIES ? fixed_log_delta_table()[c] : fixlog(c + 1) - fixlog(c);
    }
    void remove(uint8_t b) {
        // Decrementing first gives the same table index add used when it raised this count, so the
        // integer sum returns exactly to its earlier value and does not drift.
        const uint64_t c = --counts_[b];
        sum_ -= c < FIXED_LOG_ENTRIES ? fixed_log_delta_table()[c] : fixlog(c + 1) - fixlog(c);
    }

    uint64_t w_;
    float norm_;
    int64_t sum_ = 0;
    std::array<uint64_t, 256> counts_{};
};

// The strongest autocorrelation of a trailing window over lags 2..L. The cross-product sums
// are exact integers: between two evaluations whose windows overlap they are updated by the
// pairs that left and entered, otherwise recomputed; either way they are the same numbers.
class Periodicity {
public:
    Periodicity(uint64_t window, uint64_t max_lag) : p_(window), l_(max_lag), cross_(max_lag + 1, 0) {}

    // Evaluates the window ending at byte `last`; returns (strength, period).
    std::pair<float, uint16_t> evaluate(const uint8_t* x, uint64_t last) {
        // The caller must have p_ bytes up to and including `last`, or this subtraction wraps.
        const uint64_t s = last + 1 - p_;
        update_cross(x, s);
        uint64_t sum = 0, sum_sq = 0;
        for (uint64_t i = s; i < s + p_; ++i) {
            sum += x[i];
            sum_sq += uint64_t{x[i]} * x[i];
        }
        const double pd = static_cast<double>(p_);
        const double m = static_cast<double>(sum) / pd;
        const double v = static_cast<double>(sum_sq) - static_cast<double>(sum) * m;
        // Equal bytes have no variance to divide by. update_cross has already run, so cross_ and
        // start_ still agree for the next call.
        if (v <= 2.220446049250313e-16) return {0.0f, 0};
        // head: the bytes of the first P − k positions; tail: those of the last P − k.
        uint64_t head = sum - x[s + p_ - 1], tail = sum - x[s];  // lag 1
        double best = 0.0;
        uint64_t best_lag = 0;
        for (uint64_t k = 2; k <= l_; ++k) {
            // With P = 8 and k = 2, head drops position 6 and covers 0..5, while tail drops
            // position 1 and covers 2..7.
            head -= x[s + p_ - k];
            tail -= x[s + k - 1];
            const double pairs = static_cast<double>(p_ - k);
            // This is the sum of (x[i] − m)(x[i + k] − m) multiplied out, so the integer cross
            // sums stay usable although the mean changes from window to window.
            const double centred = static_cast<double>(cross_[k]) - m * static_cast<double>(head + tail) + pairs * m * m;
            // Dividing by the whole window's variance favours short lags: bytes repeating every 8
            // in a window of 512 score 504 / 512 at lag 8 but 496 / 512 at lag 16.
            const double r = centred / v;
            if (r > best) {
                best = r;
                best_lag = k;
            }
        }
        const float strength = static_cast<float>(best);
        return {strength, strength < 0.2f ? uint16_t{0} : static_cast<uint16_t>(std::min<uint64_t>(best_lag, 65535))};
    }

private:
    void update_cross(const uint8_t* x, uint64_t s) {
        const bool overlaps = have_ && s - start_ < p_;
        for (uint64_t k = 2; k <= l_; ++k) {
            uint64_t c;
            if (overlaps) {
                c = cross_[k];
                const uint64_t s0 = start_;
                // Pairs (i, i + k) that left: i in [s0, s), i + k inside the old window.
                for (uint64_t i = s0, e = std::min(s, s0 + p_ - k); i < e; ++i) c -= uint64_t{x[i]} * x[i + k];
                // Pairs that entered: the later byte j in [s0 + P, s + P), the earlier at or past s.
                for (uint64_t j = std::max(s0 + p_, s + k); j < s + p_; ++j) c += uint64_t{x[j - k]} * x[j];
            } else {
                c = 0;
                for (uint64_t i = s, e = s + p_ - k; i < e; ++i) c += uint64_t{x[i]} * x[i + k];
            }
            cross_[k] = c;
        }
        start_ = s;
        have_ = true;
    }

    uint64_t p_, l_;
    std::vector<uint64_t> cross_;
    uint64_t start_ = 0;
    bool have_ = false;
};

// The novelty test that places onsets: an entropy average and a texture distance between the
// 8- and 128-byte scales, each bias-corrected, against a running mean and mean deviation.
class OnsetTest {
public:
    // Starting one gap before byte 0 keeps the gap rule from blocking the first onset.
    OnsetTest(const SpectralParams& params) : params_(params), last_(-params.min_onset_gap) {}

    void step(uint64_t p, float entropy, const std::array<float, TEXTURE_ENTRIES>& tex, std::vector<uint64_t>& out) {
        avg_ = avg_ + (entropy - avg_) * AVG_RATE;
        float corrected = avg_, c1 = 1.0f, c3 = 1.0f;
        if (!settled_) {
            // The running powers only shrink; once every correction is exactly 1 they are left
            // alone, which also keeps them from sinking into subnormals, where each multiply
            // costs a hundred cycles.
            pow_avg_ *= 0.992f;
            pow1_ *= decays().d[1];
            pow3_ *= decays().d[3];
            // The averages start at 0 and hold only 1 − r^n of their weight after n bytes;
            // dividing by that share removes the early bias. The floor keeps the divisor away from
            // 0.
            corrected = avg_ / std::max(1.0f - pow_avg_, 0.0001f);
            c1 = 1.0f / std::max(1.0f - pow1_, 0.0001f);
            c3 = 1.0f / std::max(1.0f - pow3_, 0.0001f);
            settled_ = 1.0f - pow_avg_ == 1.0f && 1.0f - pow1_ == 1.0f && 1.0f - pow3_ == 1.0f;
        }
        float dist = 0.0f;
        for (size_t c = 0; c < BYTE_CLASSES; ++c) {
            const float diff = tex[5 + c] * c1 - tex[15 + c] * c3;
            dist += diff * diff;
        }
        const float v = 2.0f * std::fabs(entropy - corrected) + std::sqrt(dist);
        if (p == 0) {
            mean_ = v;
            dev_ = v * 0.5f + 0.01f;
        } else {
            const float old = mean_;
            dev_ = dev_ + (std::fabs(v - old) - dev_) * 0.02f;
            mean_ = mean_ + (v - old) * 0.02f;
        }
        // The first 32 bytes only train the mean and deviation.
        if (p < 32) return;
        const float spread = params_.onset_spread * dev_;
        // std::max keeps its first argument when the second is NaN.
        const float t = params_.onset_level > 0 ? mean_ + std::max(spread, params_.onset_level * mean_) : mean_ + spread;
        // With mean 0.1, deviation 0.01 and the default parameters, t is 0.1 + max(0.04, 0.005) =
        // 0.14. An onset disarms the test until v drops below 0.07, so one lasting shift is listed
        // once.
        if (v > t && armed_ && static_cast<int64_t>(p) - last_ >= params_.min_onset_gap) {
            out.push_back(p);
            armed_ = false;
            last_ = static_cast<int64_t>(p);
        } else if (v < t * 0.5f) {
            armed_ = true;
        }
    }

private:
    static constexpr float AVG_RATE = 1.0f - 0.992f;
    const SpectralParams& params_;
    float avg_ = 0, mean_ = 0, dev_ = 0;
    float pow_avg_ = 1, pow1_ = 1, pow3_ = 1;
    bool armed_ = true;
    bool settled_ = false;
    int64_t last_;
};

}  // namespace

uint8_t byte_class(uint8_t b) { return CLASS_OF[b]; }

SpectralNeeds SpectralNeeds::unpack(uint64_t packed) {
    auto at = [&](int i) { return ((packed >> (8 * i)) & 0xFF) != 0; };
    // The order is that of the struct's fields, and packed() must use the same byte for each.
    return {at(0), at(1), at(2), at(3), at(4)};
}

uint64_t SpectralNeeds::packed() const {
    return uint64_t{entropy} | uint64_t{period} << 8 | uint64_t{texture} << 16 | uint64_t{onset} << 24 |
           uint64_t{rarity} << 32;
}

SpectralField analyze_needing(std::string_view text, const SpectralParams& params, const SpectralNeeds& needs) {
    SpectralField field;
    const uint64_t n = text.size();
    field.len = n;
    field.stride = std::max<uint64_t>(params.stride, 1);
    field.needs = needs;
    if (n == 0) return field;
    const auto* x = reinterpret_cast<const uint8_t*>(text.data());
    const uint64_t stride = field.stride;

    const uint64_t w = std::max<uint64_t>(params.entropy_window, 1);
    const uint64_t pw = params.period_window < 9 ? 8 : params.period_window;
    const uint64_t lag = std::clamp<uint64_t>(params.max_lag, 2, pw / 2);
    uint64_t work = lag > std::numeric_limits<uint64_t>::max() / pw ? std::numeric_limits<uint64_t>::max() : lag * pw;
    // Caps the estimated periodicity work at about a billion products. The defaults cost 128 × 512
    // = 65,536 an evaluation, so 15,258 fit, and the interval stays at 64 until a text reaches
    // 991,770 bytes.
    const uint64_t budget = work <= 1'000'000'000 ? 1'000'000'000 / work : 0;
    const uint64_t interval = std::max({n / std::max<uint64_t>(budget, 1), params.min_period_interval, uint64_t{1}});
    const uint64_t g = std::max<uint64_t>(params.ngram, 1);

    const Decays& dk = decays();
    std::array<float, TEXTURE_ENTRIES> tex{};
    float entropy = 0, strength = 0, rarity = 0;
    uint16_t period = 0;
    uint64_t evaluations = 0;

    EntropyWindow window(w);
    Periodicity periodicity(pw, lag);
    OnsetTest onset(params);
    std::optional<fields::NgramMemory> memory;
    if (needs.rarity) memory.emplace(std::max<uint64_t>(params.ngram_memory, 1), n);

    field.frames.reserve(n / stride + 1);
    for (uint64_t p = 0; p < n; ++p) {
        if ((p & 0xFFFF) == 0) interrupt::poll();
        const uint8_t b = x[p];
        if (needs.texture) {
            for (size_t s = 0; s < TIME_SCALES; ++s)
                for (size_t c = 0; c < BYTE_CLASSES; ++c) tex[5 * s + c] *= dk.d[s];
            const uint8_t cls = CLASS_OF[b];
            for (size_t s = 0; s < TIME_SCALES; ++s) tex[5 * s + cls] += dk.inc[s];
        }
        if (needs.entropy) entropy = window.step(x, p);
        if (needs.rarity && p + 1 >= params.ngram) {
            uint64_t h = fields::FNV_START;
            for (uint64_t i = p + 1 - g; i <= p; ++i) h = (h ^ x[i]) * fields::FNV_PRIME;
            rarity = 1.0f / static_cast<float>(uint64_t{memory->push(h)} + 1);
        }
        // With the defaults the first evaluation comes at p = 512 and reads bytes 1 to 512; until
        // then strength and period stay 0.
        if (needs.period && p + 1 >= pw && p % interval == 0) {
            std::tie(strength, period) = periodicity.evaluate(x, p);
            ++evaluations;
        }
        if (needs.onset) onset.step(p, entropy, tex, field.onsets);
        // A text of 40 bytes with stride 16 gets frames at bytes 15, 31 and 39; the last one
        // covers the remainder.
        if ((p + 1) % stride == 0 || p + 1 == n) {
            SpectralFrame& f = field.frames.emplace_back();
            f.texture = tex;
            f.entropy = entropy;
            f.periodicity = strength;
            f.rarity = rarity;
            f.period = period;
        }
    }
    trace::counted("the spectral field: period evaluations", evaluations);
    return field;
}

SpectralFrame SpectralField::signature(uint64_t start, uint64_t end) const {
    SpectralFrame out;
    if (frames.empty() || start >= end) return out;
    const uint64_t last_frame = frames.size() - 1;
    const uint64_t first = std::min(start / stride, last_frame);
    // `end` is exclusive: with stride 16, bytes [10, 20) read frames 0 and 1.
    const uint64_t last = std::min((end - 1) / stride, last_frame);
    float best = -std::numeric_limits<float>::infinity();
    for (uint64_t i = first; i <= last; ++i) {
        const SpectralFrame& f = frames[i];
        for (size_t k = 0; k < TEXTURE_ENTRIES; ++k) out.texture[k] += f.texture[k];
        out.entropy += f.entropy;
        out.rarity += f.rarity;
        // Strict, so the earliest of equally strong frames supplies the period.
        if (f.periodicity > best) {
            best = f.periodicity;
            out.period = f.period;
        }
    }
    const float count = static_cast<float>(last - first + 1);
    for (float& t : out.texture) t /= count;
    out.entropy /= count;
    out.rarity /= count;
    out.periodicity = best;
    return out;
}

}  // namespace vesk::spectral
