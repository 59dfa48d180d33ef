/*
 * Checks how per-token profiles combine into windows and relations. Each test lexes a short text
 * or a log sample, profiles tokens with WindowProfile::of_token, and compares what the context
 * functions return with a fold built by hand from WindowProfile::combine. A profile is read either
 * from the bare text or from a full set of axes built over the same tokens. Counts and directions
 * are compared exactly, while float sums grouped differently are compared within a tolerance.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <random>
#include <string>

#include "fields/context.h"
#include "fields/echo.h"
#include "fields/observation.h"
#include "fields/periods.h"
#include "fields/seam.h"
#include "fields/byte_frames.h"
#include "fields/stress.h"
#include "support/text_fixtures.h"
#include "token/lexer.h"

namespace vesk::context {
// A short form for failure messages.
void PrintTo(const WindowProfile& p, std::ostream* os) {
    *os << "{tokens " << p.tokens << ", magnitude " << p.magnitude_sum << ", turns " << p.turns << "}";
}
}  // namespace vesk::context

namespace test_context {

using namespace vesk;
using context::AxisFields;
using context::WindowProfile;

namespace {

// Every axis present, as the explainer passes them.
struct AllAxes {
    spectral::SpectralField spectral;
    stress::StressField stress;
    echo::EchoField echo;
    observation::ObservationField observation;
    seam::SeamField seam;
    context::MagnitudeTrend trend;
    // Holds pointers to the sibling members above, so a copied or moved AllAxes would still point
    // into the old object. Keep the instance in place while its axes are in use.
    AxisFields axes;

    AllAxes(std::string_view text, const std::vector<token::Token>& tokens)
        : spectral(spectral::analyze(text, spectral::SpectralNeeds::all())),
          stress(stress::analyze_with(tokens)),
          echo(echo::analyze_with(tokens, text, echo::EchoParams::standard(orbit::OrbitGroup::of(orbit::OrbitGroup::Tag::Identity)))),
          observation(observation::analyze_with(text, observation::ObservationParams::standard())),
          seam(seam::analyze_with(text, seam::SeamParams::standard())) {
        // The fixed seed gives the same trend on every run, so a failing comparison can be
        // repeated.
        std::mt19937 rng(1);
        for (const auto& t : tokens) {
            // Spans and records grow together, one of each per token, whitespace included, so both
            // lists line up with the token indices.
            trend.spans.emplace_back(t.start, t.end);
            // The values run from -3 to 3, 0 to 4 and -1 to 1. The cast to int comes before the
            // subtraction because the generator's result is unsigned and 0 - 1 would wrap. Braces
            // also fix the order of the three draws.
            trend.records.push_back({float(rng() % 7) - 3.0f, uint16_t(rng() % 5), int8_t(int(rng() % 3) - 1)});
        }
        // Assigned in the body, once the fields are built and the trend is filled.
        axes = {text, &spectral, &stress, &echo, &observation, &seam, &trend};
    }
};

// The index of the first profile where two lists differ, or the shorter length when one is a
// prefix of the other, or none: printing whole profiles would bury the difference.
std::optional<size_t> first_difference(const std::vector<WindowProfile>& a, const std::vector<WindowProfile>& b) {
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        if (!(a[i] == b[i])) return i;
    if (a.size() != b.size()) return std::min(a.size(), b.size());
    return std::nullopt;
}

// A left fold over the half-open range, starting from a default profile; an empty range returns
// that default. The caller keeps both bounds within the list.
WindowProfile fold_all(const std::vector<WindowProfile>& ps, size_t from, size_t to) {
    WindowProfile p;
    for (size_t i = from; i < to; ++i) p = WindowProfile::combine(p, ps[i]);
    return p;
}

}  // namespace

TEST(WindowProfile, CombineIsAssociativeAndKeepsTrendAndPeriodRules) {
    const std::string text = fixtures::log_sample("Linux").substr(0, 4000);
    const auto tokens = lexer::lex(text);
    const AllAxes all(text, tokens);
    std::vector<WindowProfile> ps;
    for (size_t i = 0; i < tokens.size(); ++i)
        if (!tokens[i].kind.is(token::KindTag::Whitespace)) ps.push_back(WindowProfile::of_token(i, tokens[i], all.axes));
    // The folds below read indices 0 to 99, so a short list has to stop the test here.
    ASSERT_GT(ps.size(), 100u);
    const WindowProfile whole = fold_all(ps, 0, 100);
    // Cuts at 1 and 99 leave a single profile on one side, the smallest pieces a fold can join.
    for (size_t cut : {1u, 17u, 50u, 99u}) {
        const WindowProfile split = WindowProfile::combine(fold_all(ps, 0, cut), fold_all(ps, cut, 100));
        EXPECT_EQ(split.turns, whole.turns);
        EXPECT_EQ(split.first_direction, whole.first_direction);
        EXPECT_EQ(split.last_direction, whole.last_direction);
        EXPECT_EQ(split.tokens, whole.tokens);
        EXPECT_EQ(split.depth_sum, whole.depth_sum);
        EXPECT_EQ(split.period, whole.period);
        // The split adds the same floats in another grouping, so rounding may differ.
        EXPECT_NEAR(split.magnitude_sum, whole.magnitude_sum, 1e-3);
    }
    // A turn can arise at the seam between two profiles: the left one ends at 1 and the right one
    // starts at -1, which counts one. Direction 0 on both sides counts none.
    WindowProfile up, down, zero;
    up.trend_count = down.trend_count = zero.trend_count = 1;
    up.first_direction = up.last_direction = 1;
    down.first_direction = down.last_direction = -1;
    EXPECT_EQ(WindowProfile::combine(up, down).turns, 1u);
    EXPECT_EQ(WindowProfile::combine(zero, zero).turns, 0u);
    // With equal periodicity of 0.5 the left operand wins, so period 3 stays and 7 is dropped.
    // Operand order therefore matters.
    WindowProfile older, newer;
    older.periodicity_max = newer.periodicity_max = 0.5f;
    older.period = 3, newer.period = 7;
    EXPECT_EQ(WindowProfile::combine(older, newer).period, 3);
    // Starting at negative infinity lets a negative magnitude become the maximum; a start of 0
    // would hide it.
    EXPECT_EQ(WindowProfile{}.magnitude_max, -INFINITY);
}

TEST(WindowProfile, TheEnginesInputsLeaveTheOtherAxesZero) {
    const std::string text = "f(x) = 12 + 3";
    const auto tokens = lexer::lex(text);
    const AxisFields bare{text};
    for (size_t i = 0; i < tokens.size(); ++i) {
        const WindowProfile p = WindowProfile::of_token(i, tokens[i], bare);
        EXPECT_EQ(p.entropy_sum, 0.0f);
        EXPECT_EQ(p.depth_max, 0);
        EXPECT_EQ(p.novel + p.echoed + p.cuts + p.contested, 0u);
        EXPECT_EQ(p.trend_count, 1u);
        EXPECT_EQ(p.flat, 0u);
    }
}

TEST(ContextField, WindowsCoverTheLast32SignificantTokens) {
    std::string text;
    // Each word is followed by one space, so word n is token 2(n - 1) and the 40th is token 78,
    // with its space at 79.
    for (int i = 1; i <= 40; ++i) text += "w" + std::string(size_t(i % 7 + 1), 'x') + " ";
    const auto tokens = lexer::lex(text);
    const AxisFields bare{text};
    const auto supers = supertoken::SuperContext::build(tokens, text);
    const auto field = context::fold_range(tokens, bare, supers, {}, 0, tokens.size());
    ASSERT_EQ(field.token_windows.size(), tokens.size());
    std::vector<WindowProfile> ps;
    for (size_t i = 0; i < tokens.size(); i += 2) ps.push_back(WindowProfile::of_token(i, tokens[i], bare));
    // The 40th number is token 78; its window covers numbers 9 to 40.
    // The window sums its parts in its own grouping, so floats agree to rounding.
    const WindowProfile want = fold_all(ps, 8, 40);
    EXPECT_EQ(field.token_windows[78].tokens, 32u);
    EXPECT_NEAR(field.token_windows[78].magnitude_sum, want.magnitude_sum, 1e-4);
    EXPECT_NEAR(field.token_windows[78].magnitude_squares, want.magnitude_squares, 1e-3);
    // A maximum does not depend on grouping, so it is compared exactly, unlike the sums.
    EXPECT_EQ(field.token_windows[78].magnitude_max, want.magnitude_max);
    EXPECT_TRUE(field.token_windows[79] == field.token_windows[78]);  // whitespace repeats the total
    EXPECT_TRUE(context::fold_range({}, bare, supertoken::SuperContext{}, {}, 0, 0).token_windows.empty());
}

TEST(ContextField, ParallelFoldEqualsTheSequentialFold) {
    std::vector<std::string> texts = {fixtures::log_sample("Apache") + fixtures::log_sample("HDFS")};
    std::string mixed;
    // The test for 7 comes first, so i = 21 gives a semicolon although it also divides by 3.
    for (int i = 0; i < 4000; ++i) mixed += i % 7 == 0 ? "; " : i % 3 == 0 ? "k = v, " : "call(a, [1, 2]) ";
    texts.push_back(mixed);
    for (const std::string& text : texts) {
        const auto tokens = lexer::lex(text);
        const auto supers = supertoken::SuperContext::build(tokens, text);
        const AllAxes all(text, tokens);
        for (const AxisFields& axes : {AxisFields{text}, all.axes}) {
            const auto serial = context::fold_range(tokens, axes, supers, {}, 0, tokens.size());
            // Without enough super profiles the comparisons below could pass on nearly empty
            // lists.
            EXPECT_GT(serial.super_profiles.size(), 100u);
            for (size_t threads : {1u, 2u, 3u, 8u}) {
                // No tolerance is given here, so the parallel fold must reproduce the serial float
                // sums for each thread count, not merely come close.
                const auto parallel = context::fold_windows_parallel_with(tokens, axes, supers, {}, threads);
                EXPECT_EQ(first_difference(parallel.token_windows, serial.token_windows), std::nullopt) << threads;
                EXPECT_EQ(first_difference(parallel.super_profiles, serial.super_profiles), std::nullopt) << threads;
                EXPECT_EQ(first_difference(parallel.super_windows, serial.super_windows), std::nullopt) << threads;
            }
        }
    }
}

TEST(RelationContext, KeysEchoesEnclosingRegimeAndPhase) {
    const AxisFields* none = nullptr;
    (void)none;
    {
        const std::string text = "a = 1 b = 2 a = 5";
        const auto tokens = lexer::lex(text);
        const AxisFields axes{text};
        const auto frames = echo::analyze_with(tokens, text, echo::EchoParams::standard(orbit::OrbitGroup::of(orbit::OrbitGroup::Tag::Identity))).frames;
        const auto rc = context::relate(tokens, axes, {}, frames, false, 0);
        const size_t first_a = 0, one = 4, second_a = 12;  // a, space, =, space, 1, ...
        // The second a is keyed to the 1 that followed the first a, not to the 5 that comes after
        // it: keys look backwards.
        EXPECT_EQ(rc.keys[second_a], WindowProfile::combine({}, WindowProfile::of_token(one, tokens[one], axes)));
        EXPECT_EQ(rc.readings[second_a].echo, WindowProfile::combine({}, WindowProfile::of_token(first_a, tokens[first_a], axes)));
        // The first a has nothing before it, so its echo and key stay default.
        EXPECT_EQ(rc.readings[first_a].echo, WindowProfile{});
        EXPECT_EQ(rc.keys[first_a], WindowProfile{});
        // UINT16_MAX marks a token without a phase, here because no period was passed.
        EXPECT_EQ(rc.phases[0], UINT16_MAX);
    }
    {
        const std::string text = "f(x, g(y)) z";
        const auto tokens = lexer::lex(text);
        const AxisFields axes{text};
        const auto rc = context::relate(tokens, axes, {}, {}, false, 0);
        auto prof = [&](size_t i) { return WindowProfile::of_token(i, tokens[i], axes); };
        EXPECT_EQ(rc.readings[2].enclosing, WindowProfile::combine({}, prof(0)));                      // x
        // Enclosing names fold from the outermost in: f, then g. After both brackets close, z has
        // none.
        EXPECT_EQ(rc.readings[7].enclosing, WindowProfile::combine(WindowProfile::combine({}, prof(0)), prof(5)));  // y
        EXPECT_EQ(rc.readings[11].enclosing, WindowProfile{});                                        // z
    }
    {
        const std::string text = "a b c d e f";
        const auto tokens = lexer::lex(text);
        const AxisFields axes{text};
        // A boundary at 0 is ignored; one at the start of d resets the regime before it.
        const auto rc = context::relate(tokens, axes, std::vector<uint64_t>{0, 6}, {}, true, 3);
        // Byte 6 is where d starts, and d is also token 6. The regime excludes the token itself,
        // so d sees an empty one while c sees a and b.
        EXPECT_EQ(rc.readings[6].regime, WindowProfile{});
        EXPECT_EQ(rc.readings[4].regime.tokens, 2u);
        std::vector<uint16_t> phases;
        for (size_t i = 0; i < tokens.size(); i += 2) phases.push_back(rc.phases[i]);
        EXPECT_EQ(phases, (std::vector<uint16_t>{0, 1, 2, 0, 1, 2}));
        // With period 3, d returns to phase 0 and reads the profile of a, the earlier token in
        // that phase.
        EXPECT_EQ(rc.readings[6].phase, WindowProfile::combine({}, WindowProfile::of_token(0, tokens[0], axes)));
        // Whitespace takes no phase and does not advance the count.
        EXPECT_EQ(rc.phases[1], UINT16_MAX);
    }
    EXPECT_TRUE(context::relate({}, AxisFields{}, {}, {}, false, 0).readings.empty());
}

}  // namespace test_context
