/*
 * Checks the search for high-entropy runs by comparing the fast routines with slow recounts
 * written here. A byte is hot when the entropy of the window of up to 64 bytes ending at it,
 * divided by 6 bits, reaches a threshold given in hundredths, and a run is a long enough stretch
 * of hot bytes. The tests go from the fixed-point logarithm tables through the hot-run scan and
 * its full-window bound to the spans built on top. Random inputs come from fixed seeds, so a
 * failure repeats.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "token/blob_runs.h"
#include "token/log_tables.h"
#include "token/byte_simd.h"
#include "token/isa.h"

namespace test_blob_runs {

using namespace vesk;
using spectral::Span;
using Spans = std::vector<Span>;

namespace {

// 64 distinct bytes, so a full window over the repeated alphabet reaches 6 bits per byte, the most
// that 64 bytes can have.
const std::string ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

bool cpu_has(const char* flag) {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        // The spaces around the flag make it match as a whole word, so avx2 is not found inside a
        // longer name. Where the file cannot be read the answer is false and the vector checks are
        // skipped.
        if (line.rfind("flags", 0) == 0) return (line + " ").find(std::string(" ") + flag + " ") != std::string::npos;
    }
    return false;
}

// The hot-run rule recounted from scratch at every position, with the full-window test taken
// straight from the entropy formula instead of the bisected bound.
bool holds_a_run_recounted(std::string_view text, size_t start, size_t end, uint8_t hundredths, size_t min_run) {
    const float f = static_cast<float>(hundredths) / 100.0f;
    size_t run_start = start;
    for (size_t p = start; p < end; ++p) {
        // The window may reach back before the start of the range, but not before the text. Near
        // the beginning of the text it is shorter than 64 bytes.
        size_t w0 = p >= 63 ? p - 63 : 0;
        size_t counts[256] = {};
        for (size_t i = w0; i <= p; ++i) counts[static_cast<uint8_t>(text[i])]++;
        // The sum of c × log2 c over the byte counts, scaled by 2^32. Dividing it by n × 2^32 and
        // subtracting from log2 n gives the entropy in bits.
        int64_t v = 0;
        for (size_t c : counts) v += spectral::fixlog(c);
        double n = static_cast<double>(p - w0 + 1);
        float entropy = static_cast<float>(std::log2(n) - static_cast<double>(v) / (n * 4294967296.0));
        // Whitespace is never hot, so it ends a run whatever its window holds.
        bool hot = f <= entropy / 6.0f && !byte_simd::is_space(static_cast<uint8_t>(text[p]));
        if (!hot) {
            if (p - run_start >= min_run) return true;
            run_start = p + 1;
        }
    }
    // A run still open at the end of the range has no cold byte to close it and is measured here.
    return end - run_start >= min_run;
}

// Maximal non-whitespace runs of the whole text, filtered and clipped the slow way.
Spans long_spans_slow(std::string_view text, size_t from, size_t to, size_t min_len) {
    Spans out;
    // The minimum applies to the whole run before clipping, so a clipped span may be shorter than
    // min_len.
    for (auto [s, e] : byte_simd::nonspace_spans_at_least_portable(text, min_len)) {
        size_t cs = std::max(s, from), ce = std::min(e, to);
        if (cs < ce) out.emplace_back(cs, ce);
    }
    return out;
}

}  // namespace

TEST(FixedLogTables, EntriesFollowTheirDefinition) {
    const auto& t = spectral::fixed_log_table();
    const auto& d = spectral::fixed_log_delta_table();
    EXPECT_EQ(t[0], 0);
    EXPECT_EQ(t[1], 0);
    EXPECT_EQ(t[2], int64_t{1} << 33);  // 2 × log2 2 × 2^32
    EXPECT_EQ(t[4], int64_t{1} << 35);
    EXPECT_EQ(d[0], 0);
    EXPECT_EQ(d[1], int64_t{0x200000000});
    for (size_t c = 0; c + 1 < t.size(); ++c) ASSERT_EQ(d[c], t[c + 1] - t[c]);
    // The last difference needs the value for 4096, which is computed directly. It equals 4096 ×
    // 12 × 2^32, as log2 4096 is 12.
    EXPECT_EQ(d[4095], spectral::fixlog(4096) - t[4095]);
    EXPECT_EQ(spectral::fixlog(4096), int64_t{4096} * 12 << 32);
    for (size_t c : {3, 5, 63, 64, 65, 1000, 4095}) {
        double exact = std::log2(static_cast<double>(c)) * static_cast<double>(c) * 4294967296.0;
        // An error of at most one half means that the entry is the exact value rounded to the
        // nearest integer.
        EXPECT_LE(std::fabs(static_cast<double>(t[c]) - exact), 0.5) << c;
    }
}

// Spans are half open and cover the whole stretch between whitespace, including its first bytes,
// whose short windows are not yet hot: after the 5 bytes of "key: " the 128-byte run is 5..133.
// The hex digest has 16 symbols, so at most 4 of the 6 bits.
TEST(BlobRuns, CasesOfTheBase64Alphabet) {
    struct Case {
        const char* what;
        std::string text;
        Spans expected;
    };
    const std::string doubled = ALPHABET + ALPHABET;
    std::string halves = doubled.substr(0, 40) + " " + doubled.substr(40, 40);
    const Case cases[] = {
        {"47 bytes", doubled.substr(0, 47), {}},
        {"the alphabet twice", doubled, {{0, 128}}},
        {"the alphabet once", ALPHABET, {}},
        {"the alphabet and its first 32", ALPHABET + ALPHABET.substr(0, 32), {{0, 96}}},
        {"two doubled alphabets", doubled + " " + doubled, {{0, 128}, {129, 257}}},
        {"a hex digest", "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08", {}},
        {"halves of 40 split by a space", halves, {}},
        {"a run after prose", "key: " + doubled + " end", {{5, 133}}},
    };
    for (const auto& c : cases) EXPECT_EQ(spectral::high_entropy_runs(c.text), c.expected) << c.what;
}

// With distinct bytes the entropy is log2 of the window length. log2 34 / 6 is about 0.848 and
// log2 35 / 6 about 0.855, so position 34, the 35th byte, is the first hot one.
TEST(BlobRuns, ShortWindowsNearTheStartNeedThirtyFiveDistinctBytes) {
    // Positions 0..33 are never hot at 0.85: a run of 48 hot positions needs 82 bytes.
    std::string text = ALPHABET + ALPHABET.substr(0, 17);  // hot from 34 to 80: 47 positions
    EXPECT_FALSE(spectral::holds_a_run(text, 0, text.size(), 85, 48));
    text += ALPHABET[17];  // 48 positions
    EXPECT_TRUE(spectral::holds_a_run(text, 0, text.size(), 85, 48));
}

TEST(BlobRuns, IncrementalScanEqualsRecountingEveryWindow) {
    std::mt19937_64 rng(11);
    const std::string hexish = "0123456789abcdef";
    size_t held = 0, not_held = 0;
    for (int trial = 0; trial < 60; ++trial) {
        size_t len = 40 + rng() % 400;
        // Mixed texture: base64 stretches, low-entropy stretches, whitespace.
        std::string text;
        while (text.size() < len) {
            size_t piece = 1 + rng() % 120;
            // Half of the pieces are base64 text, a quarter hex, and a quarter arbitrary bytes,
            // which may include whitespace.
            int kind = static_cast<int>(rng() % 4);
            for (size_t i = 0; i < piece; ++i) {
                if (kind == 0 || kind == 1) text += ALPHABET[rng() % ALPHABET.size()];
                else if (kind == 2) text += hexish[rng() % hexish.size()];
                else text += static_cast<char>(rng());
            }
            if (rng() % 3 == 0) text += ' ';
        }
        for (uint8_t threshold : {30, 50, 70, 85, 95, 100}) {
            for (size_t min_run : {1, 10, 48}) {
                // The range starts and ends anywhere inside the text and may be empty, so windows
                // often reach back over bytes before it.
                size_t start = rng() % text.size(), end = start + rng() % (text.size() - start + 1);
                bool expected = holds_a_run_recounted(text, start, end, threshold, min_run);
                ASSERT_EQ(spectral::holds_a_run_portable(text, start, end, threshold, min_run), expected)
                    << trial << " " << int(threshold) << " " << min_run;
                // The vector forms run only where the processor has the instructions, since
                // calling them elsewhere would fault.
                if (cpu_has("avx2")) {
                    ASSERT_EQ(spectral::entropy_flags_avx2(text, start, end, threshold, min_run), expected);
                }
                if (cpu_has("avx512bw")) {
                    ASSERT_EQ(spectral::entropy_flags_avx512(text, start, end, threshold, min_run), expected);
                }
                (expected ? held : not_held)++;
            }
        }
    }
    // Both answers occur, so the comparison means something either way.
    EXPECT_GT(held, 20u);
    EXPECT_GT(not_held, 20u);
}

TEST(BlobRuns, FullWindowBoundIsTheLastQualifyingValue) {
    for (int t : {1, 50, 85, 99, 100, 101, 255}) {
        auto h = static_cast<uint8_t>(t);
        float f = static_cast<float>(h) / 100.0f;
        // The divisor is 2^38, which is 64 × 2^32: the fixed-point scale times the length of a
        // full window.
        auto high = [&](int64_t v) { return f <= static_cast<float>(6.0 - static_cast<double>(v) / 274877906944.0) / 6.0f; };
        int64_t bound = spectral::full_window_bound(h);
        if (bound < 0) {
            EXPECT_FALSE(high(0)) << t;
        } else {
            EXPECT_TRUE(high(bound)) << t;
            // 6 × 2^38 is the sum for 64 equal bytes, the largest a full window can have. Above it
            // there is no window to test, so the next value is checked only below it.
            if (bound < (int64_t{6} << 38)) {
                EXPECT_FALSE(high(bound + 1)) << t;
            }
        }
    }
    // A threshold above 100 asks for more than 6 bits, which even a sum of 0 cannot give, and -1
    // says that no window qualifies.
    EXPECT_EQ(spectral::full_window_bound(101), -1);
}

TEST(RunsReadAlike, TheLookAheadKeptAnswersAsEachPositionsOwnLook) {
    // Texts of short words with stretches long enough to hold a run here and there, asked at
    // positions in increasing order with steps from one byte to past the kept stretch, and over a
    // second text between: the kept look must answer as a fresh one everywhere.
    std::mt19937 rng(7);
    for (int round = 0; round < 40; ++round) {
        std::string text;
        while (text.size() < 20000) {
            // About one word in 23 has 40 to 69 bytes; the others have 1 to 6.
            const size_t len = rng() % 23 == 0 ? 40 + rng() % 30 : 1 + rng() % 6;
            for (size_t i = 0; i < len; ++i) text += ALPHABET[rng() % ALPHABET.size()];
            text += rng() % 9 == 0 ? "\n" : " ";
        }
        const std::string other(300, 'x');
        spectral::RunsAlikeAhead ahead;
        // Every fourth round takes steps of up to 5000 bytes, which can jump past the kept
        // stretch; the others stay within 9 bytes and mostly reuse it.
        for (size_t at = 0; at < text.size(); at += 1 + rng() % (round % 4 == 0 ? 5000 : 9)) {
            ASSERT_EQ(spectral::runs_read_alike_from(ahead, text, at), spectral::runs_read_alike_from(text, at))
                << "round " << round << " at " << at;
            // The same kept look is asked about another text, so it must notice the change and
            // then answer correctly for the first text again.
            if (rng() % 97 == 0) { EXPECT_FALSE(spectral::runs_read_alike_from(ahead, other, 1)); }
        }
    }
}

TEST(LongSpans, EqualTheClippedMaximalRunsOfTheWholeText) {
    std::mt19937_64 rng(5);
    for (int trial = 0; trial < 300; ++trial) {
        size_t len = rng() % 600;
        std::string text;
        for (size_t i = 0; i < len; ++i) text += (rng() % 40 == 0) ? ' ' : 'x';
        size_t from = len ? rng() % (len + 1) : 0;
        size_t to = from + rng() % (len - from + 1);
        for (size_t m : {0, 1, 10, 48}) {
            // A minimum of 0 is compared with 1, because an empty run is not a span.
            ASSERT_EQ(spectral::long_spans(text, from, to, m), long_spans_slow(text, from, to, std::max<size_t>(m, 1)))
                << trial << " " << from << ".." << to << " m " << m;
        }
    }
}

TEST(RunsOverSpans, PieceClippedSpansAreWidenedAndJoined) {
    const std::string doubled = ALPHABET + ALPHABET;
    std::string text = "ab " + doubled + doubled + " cd";
    // The run cut into two pieces at 131: each piece's clipped span widens back to the whole.
    Spans pieces = {{3, 131}, {131, 259}};
    EXPECT_EQ(spectral::runs_over_spans(text, pieces, 85, 48), (Spans{{3, 259}}));
    // Spans that touch, such as 0..5 and 5..9, are joined and 7..8 is absorbed. The gap between 9
    // and 10 keeps the last one apart.
    EXPECT_EQ(spectral::merge_spans(Spans{{0, 5}, {5, 9}, {7, 8}, {10, 12}}), (Spans{{0, 9}, {10, 12}}));
}

}  // namespace test_blob_runs
