/*
 * Checks the spectral analysis of a text: the frames of readings it takes at a fixed stride, the
 * onsets it reports and the signatures averaged from frames over a byte range. Some tests use
 * inputs whose readings can be worked out by hand, such as a seven-byte cycle or a single repeated
 * byte. The broadest one runs the analysis at stride one, so that every byte has a frame, and
 * compares it with `plain_readings`, a slow recount that keeps no running window sums. Entropy,
 * rarity and periodicity are covered by that recount, while texture and onsets are checked by
 * properties.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>

#include "token/log_tables.h"
#include "fields/byte_frames.h"
#include "support/text_fixtures.h"

namespace test_byte_frames {

using namespace vesk;
using spectral::SpectralField;
using spectral::SpectralNeeds;
using spectral::SpectralParams;

namespace {

const SpectralNeeds ALL = SpectralNeeds::all();

// At stride one, frame i is the reading just after byte i, so frames can be indexed by text
// position.
SpectralParams stride_one() {
    SpectralParams p;
    p.stride = 1;
    return p;
}

// The readings recounted from scratch at every position: the window's byte counts, the
// window's centred autocorrelation summed directly, and the n-gram memory as a plain list.
struct Plain {
    std::vector<float> entropy, strength, rarity;
    std::vector<uint16_t> period;
};

Plain plain_readings(std::string_view text) {
    const SpectralParams p;
    const auto* x = reinterpret_cast<const uint8_t*>(text.data());
    const size_t n = text.size(), w = p.entropy_window, pw = p.period_window, lag = p.max_lag;
    Plain out;
    // These live outside the loop because a reading holds until the next evaluation: positions
    // between two period evaluations repeat the last result, and positions before the first one
    // read zero.
    float strength = 0, rarity = 0;
    uint16_t period = 0;
    std::vector<uint64_t> recent;
    for (size_t i = 0; i < n; ++i) {
        // The window trails the position and is shorter at the start of the text; the test also
        // keeps the unsigned subtraction from wrapping.
        const size_t w0 = i + 1 >= w ? i + 1 - w : 0;
        uint64_t counts[256] = {};
        for (size_t j = w0; j <= i; ++j) ++counts[x[j]];
        int64_t s = 0;
        for (uint64_t c : counts) s += spectral::fixlog(c);
        const double nd = static_cast<double>(i - w0 + 1);
        // This is log2(n) minus the sum of c·log2(c) over n, with `s` in fixed point scaled by
        // 2^32. Dividing by 6 maps six bits to 1.0, and richer windows are clamped there. Two
        // equally frequent bytes give one bit, so about 0.167.
        out.entropy.push_back(std::clamp(static_cast<float>(std::log2(nd) - s / (nd * 4294967296.0)) / 6.0f, 0.0f, 1.0f));
        if (i + 1 >= p.ngram) {
            uint64_t h = 0x14650fb0739d0383ull;
            for (size_t j = i + 1 - p.ngram; j <= i; ++j) h = (h ^ x[j]) * 0x100000001b3ull;
            // Counted before the current hash is pushed, so a first sighting gives 1/(0+1) = 1 and
            // a second gives 0.5.
            const auto earlier = std::count(recent.begin(), recent.end(), h);
            rarity = 1.0f / static_cast<float>(earlier + 1);
            recent.push_back(h);
            // Forgets the oldest n-gram beyond the memory's size, so a repeat from further back
            // counts as new again.
            if (recent.size() > p.ngram_memory) recent.erase(recent.begin());
        }
        if (i + 1 >= pw && i % p.min_period_interval == 0) {
            const size_t s0 = i + 1 - pw;
            double m = 0;
            for (size_t j = s0; j <= i; ++j) m += x[j];
            m /= static_cast<double>(pw);
            double v = 0;
            for (size_t j = s0; j <= i; ++j) v += (x[j] - m) * (x[j] - m);
            double best = 0;
            size_t best_lag = 0;
            // A window of one repeated byte has no variance; skipping it avoids dividing zero by
            // zero and leaves strength and period at zero.
            if (v > 2.220446049250313e-16) {
                for (size_t k = 2; k <= lag; ++k) {
                    double c = 0;
                    // The sum loses k products while `v` keeps the full window, so a longer lag
                    // scores lower for the same cycle: a seven-byte cycle is stronger at 7 than at
                    // 14. The strict comparison below also keeps the shorter lag on a tie.
                    for (size_t j = s0; j + k <= i; ++j) c += (x[j] - m) * (x[j + k] - m);
                    if (c / v > best) best = c / v, best_lag = k;
                }
            }
            strength = static_cast<float>(best);
            // A weak correlation keeps its strength but reports no period.
            period = strength < 0.2f ? 0 : static_cast<uint16_t>(best_lag);
        }
        out.strength.push_back(strength);
        out.rarity.push_back(rarity);
        out.period.push_back(period);
    }
    return out;
}

std::string cycle_of(std::string_view unit, size_t len) {
    // `unit` must not be empty, or the loop below would never reach `len`.
    std::string out;
    while (out.size() < len) out += unit;
    out.resize(len);
    return out;
}

}  // namespace

TEST(Spectral, FramesFollowTheStrideAndAShortTextHasNoPeriodicity) {
    const std::string text = fixtures::random_text(1, 100).substr(0, 100);
    const SpectralField f = spectral::analyze(text, ALL);
    // At a stride of 16, 100 bytes make six full frames and a last one of four bytes.
    ASSERT_EQ(f.frames.size(), 7u);
    EXPECT_EQ(f.len, 100u);
    for (const auto& fr : f.frames) {
        EXPECT_EQ(fr.periodicity, 0.0f);
        EXPECT_EQ(fr.period, 0);
    }
    for (uint64_t o : f.onsets) EXPECT_GE(o, 32u);
    // The last frame describes bytes 96..99: a signature there reads that frame alone.
    EXPECT_EQ(f.signature(96, 100), f.frames[6]);
    // An end past the text is cut off at its last frame.
    EXPECT_EQ(f.signature(97, 5000), f.frames[6]);
}

TEST(Spectral, ACycleOfSevenBytesHasPeriodSeven) {
    const SpectralField f = spectral::analyze(cycle_of("abcdefg", 1024), ALL);
    for (size_t i = 0; i < f.frames.size(); ++i) {
        // Skips frames ending before byte 512, where the period window has not yet given a
        // reading. Frame 31 ends at byte 511 and is skipped; frame 32 ends at 527 and is checked.
        if ((i + 1) * 16 - 1 < 512) continue;
        EXPECT_EQ(f.frames[i].period, 7) << "frame " << i;
        EXPECT_GT(f.frames[i].periodicity, 0.95f);
        EXPECT_LE(f.frames[i].periodicity, 1.0f);
    }
}

TEST(Spectral, OneRepeatedByteHasNoEntropyAndNoPeriod) {
    const SpectralField f = spectral::analyze(std::string(2000, 'x'), ALL);
    for (const auto& fr : f.frames) {
        EXPECT_NEAR(fr.entropy, 0.0f, 1e-9f);  // fixed-point rounding leaves at most ~1e-13
        EXPECT_EQ(fr.periodicity, 0.0f);
        EXPECT_EQ(fr.period, 0);
    }
}

TEST(Spectral, RarityAndEntropyAtTheirFirstPositions) {
    std::string distinct;
    for (int b = 0; b < 64; ++b) distinct += static_cast<char>(0x80 + b);
    const SpectralField f = spectral::analyze_needing(distinct, stride_one(), ALL);
    ASSERT_EQ(f.frames.size(), 64u);
    // An n-gram is four bytes, so rarity has nothing to read until the fourth byte.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(f.frames[i].rarity, 0.0f);
    EXPECT_EQ(f.frames[3].rarity, 1.0f);
    EXPECT_EQ(f.frames[63].entropy, 1.0f);  // 64 distinct bytes: log2(64) / 6

    const SpectralField twice = spectral::analyze_needing("abcdabcd", stride_one(), ALL);
    EXPECT_EQ(twice.frames[7].rarity, 0.5f);  // "abcd" seen once before
}

TEST(Spectral, TextureSharesOfAScaleSumToTheDecayedMass) {
    const std::string text = fixtures::random_text(7, 300);
    const SpectralField f = spectral::analyze_needing(text, stride_one(), ALL);
    const float taus[5] = {2, 8, 32, 128, 512};
    for (size_t t : {1u, 10u, 200u}) {
        for (size_t s = 0; s < 5; ++s) {
            float sum = 0;
            for (size_t c = 0; c < 5; ++c) sum += f.frames[t - 1].texture[5 * s + c];
            // Each byte decays the older mass by exp(-1/tau) and adds the remainder, so t bytes
            // leave 1 - exp(-t/tau). For tau 8 after 10 bytes that is about 0.713.
            const double mass = 1.0 - std::pow(std::exp(-1.0 / taus[s]), static_cast<double>(t));
            EXPECT_NEAR(sum, mass, 1e-4) << "scale " << s << " after " << t;
        }
    }
}

TEST(Spectral, ThePartsNotAskedForReadZero) {
    const std::string text = fixtures::random_text(3, 4000);
    const SpectralField all = spectral::analyze(text, ALL);
    const SpectralField entropy = spectral::analyze(text, SpectralNeeds{true, false, false, false, false});
    ASSERT_EQ(all.frames.size(), entropy.frames.size());
    EXPECT_TRUE(entropy.onsets.empty());
    for (size_t i = 0; i < all.frames.size(); ++i) {
        EXPECT_EQ(entropy.frames[i].entropy, all.frames[i].entropy);
        EXPECT_EQ(entropy.frames[i].rarity, 0.0f);
        EXPECT_EQ(entropy.frames[i].period, 0);
        EXPECT_EQ(entropy.frames[i].texture, decltype(entropy.frames[i].texture){});
    }
    EXPECT_EQ(SpectralNeeds::unpack(0x0101010101).packed(), ALL.packed());
    // Each flag takes one byte, the first flag lowest: bytes 0 and 2 set here give the first and
    // third flags.
    EXPECT_EQ(SpectralNeeds::unpack(0x0000010001).packed(), (SpectralNeeds{true, false, true, false, false}.packed()));
}

TEST(Spectral, SignatureAveragesTheCoveringFramesAndKeepsTheStrongestPeriod) {
    const std::string text = cycle_of("abcdefg", 700) + fixtures::random_text(5, 600);
    const SpectralField f = spectral::analyze(text, ALL);
    // Empty and reversed ranges, and any range of an empty text, yield a default frame instead of
    // an average over no frames.
    EXPECT_EQ(f.signature(0, 0), spectral::SpectralFrame{});
    EXPECT_EQ(f.signature(30, 10), spectral::SpectralFrame{});
    EXPECT_EQ(spectral::analyze("", ALL).signature(0, 10), spectral::SpectralFrame{});

    const auto sig = f.signature(16, 48);  // frames 1 and 2
    EXPECT_FLOAT_EQ(sig.entropy, (f.frames[1].entropy + f.frames[2].entropy) / 2);
    EXPECT_FLOAT_EQ(sig.texture[7], (f.frames[1].texture[7] + f.frames[2].texture[7]) / 2);

    size_t strongest = 0;
    for (size_t i = 0; i < f.frames.size(); ++i)
        if (f.frames[i].periodicity > f.frames[strongest].periodicity) strongest = i;
    const auto whole = f.signature(0, text.size());
    // Periodicity is the maximum, not the mean, and the period comes from that same frame, so the
    // pair stays consistent.
    EXPECT_EQ(whole.periodicity, f.frames[strongest].periodicity);
    EXPECT_EQ(whole.period, f.frames[strongest].period);
}

// The incremental window sums (entropy counts, cross products kept between overlapping
// evaluations, the bounded n-gram memory) against a recount at every position.
TEST(Spectral, IncrementalReadingsEqualARecountOnRandomAndRealText) {
    std::vector<std::string> texts = {fixtures::random_text(11, 6000), cycle_of("GET /a?id=12 200\n", 3000)};
    texts.push_back(fixtures::log_sample("OpenSSH").substr(0, 9000));
    // More distinct 4-grams than the memory holds, so that forgetting is exercised.
    std::string many;
    // 10007 is prime, so the 3000 products leave 3000 different remainders.
    for (int i = 0; i < 3000; ++i) many += std::to_string(i * 7919 % 10007) + ",";
    texts.push_back(many);
    for (const std::string& text : texts) {
        const SpectralField f = spectral::analyze_needing(text, stride_one(), ALL);
        const Plain plain = plain_readings(text);
        ASSERT_EQ(f.frames.size(), text.size());
        for (size_t i = 0; i < text.size(); ++i) {
            ASSERT_FLOAT_EQ(f.frames[i].entropy, plain.entropy[i]) << i;
            ASSERT_EQ(f.frames[i].rarity, plain.rarity[i]) << i;
            ASSERT_NEAR(f.frames[i].periodicity, plain.strength[i], 1e-5) << i;
            // Strength may differ by rounding between the two computations, so near the 0.2 cutoff
            // one side could report a period and the other none. The period is compared only where
            // that cannot decide it.
            if (std::fabs(plain.strength[i] - 0.2f) > 1e-4) {
                ASSERT_EQ(f.frames[i].period, plain.period[i]) << i;
            }
        }
    }
}

TEST(Spectral, OnsetsMarkAShiftInTexture) {
    const std::string text = std::string(600, 'a') + fixtures::random_text(2, 600) + std::string(600, '7');
    const SpectralField f = spectral::analyze(text, ALL);
    ASSERT_FALSE(f.onsets.empty());
    EXPECT_TRUE(std::is_sorted(f.onsets.begin(), f.onsets.end()));
    // One onset within a short reach of each of the two shifts.
    auto near = [&](uint64_t at) {
        // Readings trail the text, so an onset is accepted at the shift or up to 63 bytes after
        // it, not before.
        return std::any_of(f.onsets.begin(), f.onsets.end(), [&](uint64_t o) { return o >= at && o < at + 64; });
    };
    EXPECT_TRUE(near(600));
    EXPECT_TRUE(near(1200));
    for (size_t i = 1; i < f.onsets.size(); ++i) EXPECT_GE(f.onsets[i] - f.onsets[i - 1], 4u);
}

}  // namespace test_byte_frames
