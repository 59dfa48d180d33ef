/*
 * Checks three analyses against answers known by other means. The byte-window entropies are
 * compared with a slow recount of each window; bracket depths and repeated-token statistics are
 * compared with small tables worked out by hand. Stress and echo run on the lexer's tokens, so
 * their frames are indexed by token, blanks included, while the observation frames of a text are
 * indexed by byte. The last test tallies keys in a plain map to confirm the echo counts on a large
 * input.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "fields/echo.h"
#include "fields/observation.h"
#include "fields/stress.h"
#include "support/text_fixtures.h"
#include "token/lexer.h"

namespace test_observation_stress_echo {

using namespace vesk;
using Offsets = std::vector<uint64_t>;

namespace {

// The frame of a position with its three windows counted from scratch.
observation::ObservationFrame recounted(std::string_view text, uint64_t p, uint64_t f) {
    // Five classes: digits, ASCII letters, blanks, other ASCII, and bytes from 0x80 up. Vertical
    // tab (11) is not among the blanks and falls in class 3.
    auto cls = [](uint8_t b) -> int {
        if (b >= '0' && b <= '9') return 0;
        if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z')) return 1;
        if (b == 9 || b == 10 || b == 12 || b == 13 || b == 32) return 2;
        return b < 0x80 ? 3 : 4;
    };
    // Shannon entropy of the classes over the inclusive range, divided by log2(5) so that an even
    // mix of all five gives 1.
    auto h = [&](int64_t from, int64_t to) -> float {
        // An empty range occurs ahead of the last byte, where dividing by n would give NaN.
        if (from > to) return 0.0f;
        double counts[5] = {};
        for (int64_t i = from; i <= to; ++i) counts[cls(static_cast<uint8_t>(text[i]))] += 1;
        const double n = static_cast<double>(to - from + 1);
        double e = 0;
        for (double c : counts)
            if (c > 0) e -= c / n * std::log2(c / n);
        return static_cast<float>(e / std::log2(5.0));
    };
    // Signed copies, because q - r near the start of the text would wrap around in uint64_t before
    // max could clamp it to 0.
    const int64_t n = static_cast<int64_t>(text.size()), q = static_cast<int64_t>(p), r = static_cast<int64_t>(f);
    const int64_t half = static_cast<int64_t>(f / 2);
    observation::ObservationFrame fr;
    // The window behind includes p itself and the one ahead starts at p + 1, so away from the
    // edges with f = 32 they hold 33 and 32 bytes.
    fr.behind = h(std::max<int64_t>(0, q - r), q);
    fr.ahead = h(q + 1, std::min(n - 1, q + r));
    fr.centred = h(std::max<int64_t>(0, q - half), std::min(n - 1, q + half));
    fr.contrast = std::fabs(fr.behind - fr.ahead);
    return fr;
}

}  // namespace

TEST(Observation, RunningWindowsEqualARecount) {
    // The accented tail brings in bytes of the fifth class, right where the windows are clipped by
    // the end of the text.
    const std::string text = fixtures::log_sample("Proxifier").substr(0, 3000) + "\xc3\xa9t\xc3\xa9";
    const auto field = observation::analyze_with(text, observation::ObservationParams::standard());
    ASSERT_EQ(field.frames.size(), text.size());
    for (uint64_t p = 0; p < text.size(); ++p) {
        // The 32 has to match the window length in the standard parameters, or every comparison
        // drifts.
        const auto want = recounted(text, p, 32);
        ASSERT_NEAR(field.frames[p].behind, want.behind, 1e-5) << p;
        ASSERT_NEAR(field.frames[p].ahead, want.ahead, 1e-5) << p;
        ASSERT_NEAR(field.frames[p].centred, want.centred, 1e-5) << p;
    }
}

TEST(Observation, ContestedPointsOfTwoRunsAndSmallTexts) {
    const auto field = observation::analyze_with(std::string(100, 'a') + std::string(100, '7'),
                                                 observation::ObservationParams::standard());
    // At 83 the window ahead is 84..115, 16 letters and 16 digits, which is one full bit, while
    // the window behind holds letters only. At 115 the roles swap: 17 letters and 16 digits
    // behind, digits only ahead.
    EXPECT_EQ(field.contested, (Offsets{83, 115}));
    EXPECT_NEAR(field.frames[83].ahead, 1.0 / std::log2(5.0), 1e-6);
    EXPECT_EQ(field.frames[83].behind, 0.0f);
    // Moving to 116 turns 17 and 16 into 16 and 17, so the contrast ties, yet only 115 is listed.
    EXPECT_EQ(field.frames[115].contrast, field.frames[116].contrast);

    EXPECT_TRUE(observation::analyze_with("", {}).frames.empty());
    const auto one = observation::analyze_with("x", {});
    EXPECT_EQ(one.frames, (std::vector<observation::ObservationFrame>{{0, 0, 0, 0}}));
    EXPECT_TRUE(one.contested.empty());
    // One class throughout: entropies stay within the fixed-point rounding of 0, nothing contested.
    const auto flat = observation::analyze_with(std::string(300, 'q'), {});
    for (const auto& fr : flat.frames) EXPECT_NEAR(fr.centred, 0.0f, 1e-9f);
    EXPECT_TRUE(flat.contested.empty());
}

TEST(Observation, SymbolPlateausAndTokenContests) {
    // Symbols: a plateau of equal contrasts is contested throughout (ties allowed).
    std::vector<uint32_t> sym(40, 0);
    for (size_t i = 20; i < 40; ++i) sym[i] = 1;
    const auto field = observation::analyze_symbols(sym, 2);
    for (uint64_t p : field.contested) EXPECT_GE(field.frames[p].contrast, 0.2f);
    EXPECT_FALSE(field.contested.empty());
    for (const auto& fr : observation::analyze_symbols(std::vector<uint32_t>(10, 0), 1).frames) EXPECT_EQ(fr.behind, 0.0f);

    EXPECT_TRUE(observation::contested_tokens(lexer::lex("a b")).empty());
    std::string text;
    for (int i = 0; i < 30; ++i) text += "word ";
    for (int i = 0; i < 30; ++i) text += "1, ";
    const auto tokens = lexer::lex(text);
    const auto starts = observation::contested_tokens(tokens);
    // Without this the loop below would pass on an empty list.
    ASSERT_FALSE(starts.empty());
    EXPECT_TRUE(std::is_sorted(starts.begin(), starts.end()));
    for (uint64_t s : starts)
        EXPECT_TRUE(std::any_of(tokens.begin(), tokens.end(), [&](const auto& t) { return t.start == s; }));
}

TEST(Stress, DepthsDistancesFallsAndPeaks) {
    struct Case {
        std::string text;
        std::vector<stress::StressFrame> frames;
        Offsets falls, peaks;
    };
    // Frame columns are the distance to the innermost open bracket, the sum of distances to all
    // open brackets, and the depth. For x in "([x])" these are 1, 1 + 2 = 3, and 2. Every token
    // here is one byte long, so token indices and byte offsets coincide. An unmatched closer
    // leaves everything at zero.
    const std::vector<Case> cases = {
        {"(a)", {{0, 0, 0}, {1, 1, 1}, {0, 0, 0}}, {}, {}},
        {"([x])", {{0, 0, 0}, {1, 1, 1}, {1, 3, 2}, {3, 3, 1}, {0, 0, 0}}, {3}, {2}},
        {"a ) b", {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, {}, {}},
    };
    for (const Case& c : cases) {
        const auto field = stress::analyze_with(lexer::lex(c.text));
        EXPECT_EQ(field.frames, c.frames) << c.text;
        EXPECT_EQ(field.falls, c.falls) << c.text;
        EXPECT_EQ(field.peaks, c.peaks) << c.text;
    }
    const auto deep = stress::analyze_with(lexer::lex("(([x]))"));
    std::vector<uint16_t> depths;
    for (const auto& f : deep.frames) depths.push_back(f.depth);
    EXPECT_EQ(depths, (std::vector<uint16_t>{0, 1, 2, 3, 2, 1, 0}));
    // Three closers follow x, but only the first, where depth goes from 3 to 2, counts as a fall.
    EXPECT_EQ(deep.falls, Offsets{4});
    EXPECT_EQ(deep.max_depth, 3);
    const auto none = stress::analyze_with({});
    EXPECT_EQ(none.count, 0u);
    EXPECT_EQ(none.max_depth, 0);
}

TEST(Echo, CountsGapsAndPeriods) {
    const auto id = echo::EchoParams::standard(orbit::OrbitGroup::of(orbit::OrbitGroup::Tag::Identity));
    {
        const std::string t = "a a a";
        const auto f = echo::analyze_with(lexer::lex(t), t, id);
        // Each a starts 2 bytes after the last, so the period is 2; the first has no gap before it
        // and the last none after. Blanks carry no key and keep zeros.
        const std::vector<echo::EchoFrame> want = {{0, 1, 3, 0, 2, 2.0f, 1, true}, {1, 2, 0, 0, 0, 0, 0, false},
                                                   {2, 3, 3, 2, 2, 2.0f, 2, true}, {3, 4, 0, 0, 0, 0, 0, false},
                                                   {4, 5, 3, 2, 0, 2.0f, 3, true}};
        EXPECT_EQ(f.frames, want);
    }
    {
        const std::string t = "x y x";
        const auto f = echo::analyze_with(lexer::lex(t), t, id);
        EXPECT_EQ(f.frames[0].count, 2u);
        // Two occurrences give a single gap, which is not enough to report a period.
        EXPECT_EQ(f.frames[0].period, 0.0f);
        EXPECT_EQ(f.frames[2].count, 1u);
        // Counts both occurrences of x, not the one key that recurs; y appears once and adds
        // nothing.
        EXPECT_EQ(f.repeated, 2u);
        EXPECT_EQ(f.groups, 2u);
        EXPECT_EQ(f.occurrences, 3u);
        EXPECT_EQ(f.groups_read, f.groups);
    }
    {
        const std::string t = "a a a       a";  // gaps 2, 2, 8: cv 0.707
        // The mean gap is 4 and the deviation is the root of 8, about 2.83, too uneven for a
        // period.
        EXPECT_EQ(echo::analyze_with(lexer::lex(t), t, id).frames[0].period, 0.0f);
    }
    {
        const std::string t = ", ( ) ; ~";
        const auto f = echo::analyze_with(lexer::lex(t), t, id);
        for (const auto& fr : f.frames) EXPECT_FALSE(fr.keyed);
        EXPECT_EQ(f.occurrences, 0u);
    }
    const std::string t = "Error error ERROR other";
    // Under the Case group the three spellings share one key, so ERROR at token 4 is the third
    // occurrence.
    const auto f = echo::analyze_with(lexer::lex(t), t, echo::EchoParams::standard(orbit::OrbitGroup::of(orbit::OrbitGroup::Tag::Case)));
    EXPECT_EQ(f.frames[0].count, 3u);
    EXPECT_EQ(f.frames[4].nth, 3u);
    EXPECT_EQ(f.frames[6].count, 1u);
}

TEST(Echo, ResultsDoNotDependOnTheSketch) {
    // Many distinct keys crowd the sketch's slots; counts must equal a plain tally.
    const std::string text = fixtures::random_text(21, 40000);
    const auto tokens = lexer::lex(text);
    const auto f = echo::analyze_with(tokens, text, echo::EchoParams::standard(orbit::OrbitGroup::of(orbit::OrbitGroup::Tag::Identity)));
    // The keys are views into text, which must outlive the map.
    std::map<std::string_view, uint32_t> tally;
    for (size_t i = 0; i < tokens.size(); ++i)
        if (f.frames[i].keyed) ++tally[std::string_view(text).substr(tokens[i].start, tokens[i].len())];
    // A second pass, since a count is only final once every token has been tallied.
    for (size_t i = 0; i < tokens.size(); ++i) {
        if (!f.frames[i].keyed) continue;
        ASSERT_EQ(f.frames[i].count, tally[std::string_view(text).substr(tokens[i].start, tokens[i].len())]);
    }
    // The lookups above touch only keys already present, so they add no entries and the size is
    // still the number of distinct keys.
    EXPECT_EQ(f.groups, tally.size());
}

}  // namespace test_observation_stress_echo
