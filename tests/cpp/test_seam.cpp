/*
 * Checks how a text is split into segments from the entropy of what follows and precedes each
 * position. A context model counts the followers of each context, and the field built over a text
 * adds forward and backward entropy into a strength per byte. Cuts then come from token starts and
 * strength peaks, and segments run between neighbouring cuts. The tests go from the counting
 * model, through whole-text analysis and hand-made strength vectors, to the variants over symbol,
 * token and supertoken sequences.
 */
#include <gtest/gtest.h>

#include <string>

#include "fields/seam.h"
#include "fields/seam_model.h"
#include "support/text_fixtures.h"
#include "token/lexer.h"

namespace test_seam {

using namespace vesk;
using seam::ContextModel;
using seam::SeamParams;
using Cuts = std::vector<uint64_t>;

TEST(SeamModel, BumpsCountFollowersInFirstSeenOrder) {
    ContextModel direct(8, 1);
    EXPECT_TRUE(direct.direct());
    // The return value is how many follower entries the lookup walked, in first-seen order: 0 on
    // an empty list, 1 to reach x, 1 when y is missing behind x, and 2 once y is stored second.
    EXPECT_EQ(direct.bump('a', 'x'), 0u);
    EXPECT_EQ(direct.bump('a', 'x'), 1u);
    EXPECT_EQ(direct.bump('a', 'y'), 1u);
    EXPECT_EQ(direct.bump('a', 'y'), 2u);
    ASSERT_NE(direct.find('a'), nullptr);
    EXPECT_EQ(direct.find('b'), nullptr);
    EXPECT_EQ(direct.find('a')->total, 4u);
    EXPECT_FLOAT_EQ(direct.find('a')->entropy(), 1.0f);  // counts 2 and 2

    ContextModel hashed(8, 3);
    EXPECT_FALSE(hashed.direct());
    hashed.bump(0x616263, 'z');
    EXPECT_EQ(hashed.find(0x616263)->entropy(), 0.0f);  // one follower counted once
    hashed.bump(0x616263, 'q');
    EXPECT_FLOAT_EQ(hashed.find(0x616263)->entropy(), 1.0f);
    EXPECT_EQ(hashed.find(0x616264), nullptr);

    // A zero count must read as 0, not minus infinity, so that an empty count cannot spoil an
    // entropy sum.
    EXPECT_EQ(seam::log2_count(0), 0.0f);
    EXPECT_EQ(seam::log2_count(4096), 12.0f);
    EXPECT_EQ(seam::log2_count(8), 3.0f);
}

TEST(SeamModel, LargeCountsBestOrderWalkAndClusters) {
    ContextModel m(8, 1);
    for (int i = 0; i < 5000; ++i) m.bump(1, 'a');
    for (int i = 0; i < 5000; ++i) m.bump(1, 'b');
    EXPECT_NEAR(m.find(1)->entropy(), 1.0f, 1e-6);

    ContextModel walk(8, 1);
    walk.bump(7, 'a');
    for (int i = 0; i < 3; ++i) walk.bump(7, 'b');
    for (int i = 0; i < 2; ++i) walk.bump(7, 'c');
    // The cost is each count times its place after sorting by count: 3*1 + 2*2 + 1*3 = 10.
    // First-seen order (1, 3, 2) would give 1 + 6 + 6 = 13.
    EXPECT_EQ(walk.ordered_walk(), 10u);  // sorted 3, 2, 1

    // Vigilance above any overlap: one class per context, the symbols kept.
    ContextModel own(8, 1);
    own.bump(1, 'a'), own.bump(1, 'b'), own.bump(2, 'c');
    // The pair is contexts, then classes; below, the first stays 2 while the second falls to 1.
    EXPECT_EQ(own.clusters(2.0f), (std::pair<uint32_t, uint32_t>{2, 2}));
    EXPECT_EQ(own.find(1)->pairs, (std::vector<std::pair<uint32_t, uint32_t>>{{'a', 1}, {'b', 1}}));
    EXPECT_EQ(own.find(1)->total, 2u);
    // Vigilance 0: every context joins the first class and is re-derived from it.
    ContextModel one(8, 1);
    one.bump(1, 'a'), one.bump(1, 'a'), one.bump(2, 'b'), one.bump(2, 'b');
    EXPECT_EQ(one.clusters(0.0f), (std::pair<uint32_t, uint32_t>{2, 1}));
    // The class is half a, half b after the second context joins: 1 of each.
    EXPECT_EQ(one.find(2)->pairs, (std::vector<std::pair<uint32_t, uint32_t>>{{'a', 1}, {'b', 1}}));
}

TEST(SeamField, SmallTextsAndTokenStartCuts) {
    const auto empty = seam::analyze_with("", SeamParams::standard());
    EXPECT_TRUE(empty.cuts.empty());
    EXPECT_TRUE(empty.strong_cuts().empty());
    EXPECT_TRUE(empty.segments().empty());

    const auto one = seam::analyze_with("x", SeamParams::standard());
    // Offset 0 is a cut in any non-empty text, but it is not reported as a strong one.
    EXPECT_EQ(one.cuts, Cuts{0});
    EXPECT_EQ(one.segments(), (std::vector<std::pair<uint64_t, uint64_t>>{{0, 1}}));
    EXPECT_TRUE(one.strong_cuts().empty());

    EXPECT_EQ(seam::analyze_with("a b", SeamParams::standard()).cuts, (Cuts{0, 1, 2}));
}

TEST(SeamField, CutsFallAtTokenStartsAndNeverInsideShortTokens) {
    const std::string text = fixtures::log_sample("OpenSSH").substr(0, 20000);
    const auto field = seam::analyze_with(text, SeamParams::standard());
    std::vector<uint8_t> is_cut(text.size(), 0);
    for (uint64_t c : field.cuts) is_cut[c] = 1;
    for (const token::Token& t : lexer::lex(text)) {
        if (t.start > 0) {
            EXPECT_TRUE(is_cut[t.start]) << t.start;
        }
        // Only tokens shorter than 13 bytes must stay whole; longer ones may be cut inside, so
        // they are not checked here.
        if (t.len() < 13) {
            for (uint32_t j = t.start + 1; j < t.end; ++j) EXPECT_FALSE(is_cut[j]) << j;
        }
    }
    EXPECT_EQ(field.internal_cuts().size() + 1, field.cuts.size());
    for (uint64_t c : field.strong_cuts()) EXPECT_TRUE(is_cut[c]);
    // Strength is forward entropy before plus backward entropy after.
    for (size_t p = 1; p < text.size(); ++p) ASSERT_EQ(field.strength[p], field.forward[p - 1] + field.backward[p]);
}

TEST(SeamField, NoRepeatedContextReadsZero) {
    // No letter recurs, so each context has a single follower and zero entropy in both directions.
    // Token starts are switched off to leave strength as the only source of cuts.
    SeamParams p = SeamParams::standard();
    p.lexer_boundaries = false;
    const auto field = seam::analyze_with("abcdefghijklmnopqrstuvwxyz", p);
    for (float s : field.strength) EXPECT_EQ(s, 0.0f);
    EXPECT_EQ(field.cuts, Cuts{0});
}

TEST(SeamField, RepeatedSegmentsAreRaisedOnLaterPasses) {
    SeamParams p = SeamParams::standard();
    p.passes = 2;
    const auto field = seam::analyze_with("ab ab", p);
    EXPECT_EQ(field.cuts, (Cuts{0, 2, 3}));
    EXPECT_EQ(field.segments(), (std::vector<std::pair<uint64_t, uint64_t>>{{0, 2}, {2, 3}, {3, 5}}));
    const auto once = seam::analyze_with("ab ab", SeamParams::standard());
    for (size_t i = 0; i < 5; ++i) {
        // The repeated segment "ab" spans 0 to 2 and 3 to 5. Its edges inside the text, 2 and 3,
        // gain 2.0; offset 0 gains nothing, and 5 is the end of the text.
        const float raised = (i == 2 || i == 3) ? 2.0f : 0.0f;
        EXPECT_EQ(field.strength[i], once.strength[i] + raised) << i;
    }
}

TEST(SeamField, DeriveCutsKeepsTheGap) {
    // Flagged by force at 1, 2, 4, 7 with nothing strong: the gap of 3 keeps 0, 4 and 7.
    const std::vector<float> s(10, 0.0f);
    // Offsets 1 and 2 lie closer than 3 to the cut at 0 and are dropped. 7 is exactly 3 past 4 and
    // stays, so a distance equal to the gap is enough.
    EXPECT_EQ(seam::derive_cuts(s, Cuts{1, 2, 4, 7}, {}, 0.6f, 3, 10), (Cuts{0, 4, 7}));
    // A lone peak above mean + sigma is a cut; masked, it is not.
    std::vector<float> peak(10, 0.0f);
    peak[5] = 3.0f;
    // The mean is 0.3 and the deviation 0.9, so the peak of 3 stands well above their sum, 1.2.
    // The empty mask hides nothing.
    EXPECT_EQ(seam::derive_cuts(peak, {}, {}, 0.6f, 1, 10), (Cuts{0, 5}));
    std::vector<uint8_t> mask(10, 0);
    mask[5] = 1;
    EXPECT_EQ(seam::derive_cuts(peak, {}, mask, 0.6f, 1, 10), Cuts{0});
}

TEST(SeamField, StrongCutsWithNoSpread) {
    seam::SeamField f;
    f.len = 5;
    // Both inner cuts have strength 1, so neither stands out from the other; both must be kept,
    // which a strict comparison with their own mean would not do.
    f.strength = {0, 1, 1, 1, 1};
    f.cuts = {0, 2, 4};
    EXPECT_EQ(f.strong_cuts(), (Cuts{2, 4}));
}

TEST(SeamSymbols, ConstantTokensAndSupertokens) {
    const std::vector<uint32_t> constant(50, 3);
    const auto field = seam::analyze_symbols(constant, 3, 2);
    for (float f : field.forward) EXPECT_EQ(f, 0.0f);
    EXPECT_EQ(field.cuts, Cuts{0});

    // Whitespace alone leaves no token to analyse, so even the usual first start is absent.
    EXPECT_TRUE(seam::analyze_tokens(lexer::lex("   \n\t "), 3, 2).empty());

    // Alternating rows of two shapes: cuts fall where a row's shape changes.
    std::string text;
    for (int i = 0; i < 30; ++i) text += "key = 12\nfoo(bar, 3)\n";
    const auto tokens = lexer::lex(text);
    const auto starts = seam::analyze_tokens(tokens, 3, 2);
    ASSERT_FALSE(starts.empty());
    EXPECT_EQ(starts[0], 0u);
    // The results are byte offsets into the text, not token indexes, so each must equal the start
    // of some token.
    for (uint64_t s : starts)
        EXPECT_TRUE(std::any_of(tokens.begin(), tokens.end(), [&](const auto& t) { return t.start == s; }));
    const auto supers = supertoken::supertokens_from(tokens, text);
    const auto sstarts = seam::analyze_supertokens(supers, 3, 2);
    ASSERT_FALSE(sstarts.empty());
    for (uint64_t s : sstarts)
        EXPECT_TRUE(std::any_of(supers.begin(), supers.end(), [&](const auto& x) { return x.start == s; }));
}

}  // namespace test_seam
