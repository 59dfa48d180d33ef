// The record units that read the text-structure fields.
#include <gtest/gtest.h>

#include <string>

#include "fields/gravity.h"
#include "fields/seam.h"
#include "fields/shape.h"
#include "scan/records.h"
#include "support/text_fixtures.h"

namespace test_records_fields {

using namespace vesk;
using records::RecordUnit;
using Pairs = std::vector<std::pair<size_t, size_t>>;

namespace {

Pairs cut(const std::string& unit, std::string_view text) {
    Pairs out;
    for (const auto& r : records::records(*RecordUnit::parse(unit), text)) out.emplace_back(r.start, r.end);
    return out;
}

// Records must be ascending, non-empty and inside the text.
void expect_ordered(const Pairs& p, size_t n, const std::string& what) {
    for (size_t i = 0; i < p.size(); ++i) {
        EXPECT_LT(p[i].first, p[i].second) << what;
        EXPECT_LE(p[i].second, n) << what;
        if (i > 0) {
            EXPECT_LE(p[i - 1].second, p[i].first) << what;
        }
    }
}

}  // namespace

TEST(FieldRecordUnits, EmptyTextsGiveNoRecordsAndEveryUnitCuts) {
    const std::string text = fixtures::log_sample("OpenSSH").substr(0, 5000);
    for (const char* unit : {"period", "seam", "bind", "bind:5", "auto", "texture", "shape"}) {
        EXPECT_TRUE(cut(unit, "").empty()) << unit;
        const Pairs p = cut(unit, text);
        EXPECT_FALSE(p.empty()) << unit;
        expect_ordered(p, text.size(), unit);
    }
}

TEST(FieldRecordUnits, PeriodGroupsRepeatingSupertokens) {
    // One supertoken shape throughout: a record per supertoken.
    std::string same;
    for (int i = 0; i < 6; ++i) same += "k = v\n";
    const auto supers = supertoken::supertokens_from(lexer::lex(same), same);
    Pairs want;
    for (const auto& s : supers) want.emplace_back(s.start, s.end);
    EXPECT_EQ(cut("period", same), want);
    // Fewer than four supertokens without one symbol: the whole text.
    EXPECT_EQ(cut("period", "f(x) k = 1"), (Pairs{{0, 10}}));
    // Alternating shapes group in pairs.
    std::string pairs_text;
    for (int i = 0; i < 8; ++i) pairs_text += "name = 12\ncall(a, b)\n";
    const Pairs pp = cut("period", pairs_text);
    EXPECT_EQ(pp.size(), 8u);
    EXPECT_EQ(pp[0].first, 0u);
}

TEST(FieldRecordUnits, SeamBindAndAutoFollowTheirFields) {
    const std::string text = fixtures::log_sample("Linux").substr(0, 3000);
    const seam::SeamField field = seam::analyze_with(text, seam::SeamParams::standard());
    Pairs seams;
    for (auto [s, e] : field.segments()) seams.emplace_back(s, e);
    EXPECT_EQ(cut("seam", text), seams);
    // Plain bind takes as many cuts as the seam field has inside the text.
    EXPECT_EQ(cut("bind", text).size(), field.internal_cuts().size() + 1);
    const Pairs autos = cut("auto", text);
    EXPECT_TRUE(autos == seams || autos.size() == seams.size());
}

TEST(FieldRecordUnits, BindSharesAndCuts) {
    const std::string text = "abcabcabd xyz abcabc";
    // Share 100 cuts everywhere: one record per byte.
    EXPECT_EQ(cut("bind:100", text).size(), text.size());
    // Share 0 cuts only where the bound is the smallest of the text.
    const auto r = gravity::Readings::read(ast::Grain::Byte, text, {});
    size_t lowest = 0;
    for (size_t t = 1; t < text.size(); ++t) lowest += r.bound[t] == r.bound_sorted[0];
    EXPECT_EQ(cut("bind:0", text).size(), lowest + 1);
    // bind_cuts: the k weakest positions, by position.
    const auto cuts = records::bind_cuts(text, 3);
    ASSERT_EQ(cuts.size(), 3u);
    EXPECT_TRUE(std::is_sorted(cuts.begin(), cuts.end()));
    float worst_kept = -INFINITY;
    for (uint64_t c : cuts) worst_kept = std::max(worst_kept, r.bound[c]);
    size_t weaker = 0;
    for (size_t t = 1; t < text.size(); ++t) weaker += r.bound[t] < worst_kept;
    EXPECT_LE(weaker, 2u);
    EXPECT_TRUE(records::bind_cuts("x", 5).empty());
    EXPECT_EQ(records::bind_cuts("xy", 5), std::vector<uint64_t>{1});
}

TEST(FieldRecordUnits, TextureAndShapeRegions) {
    std::string text = "It was a bright cold day in April and the clocks were striking thirteen and all was well ";
    text += text;
    const size_t prose_end = text.size();
    for (int i = 0; i < 80; ++i) text += std::to_string(i * 7919 % 1000) + "+" + std::to_string(i) + "*(3-1);";
    const Pairs tex = cut("texture", text);
    ASSERT_GE(tex.size(), 2u);
    EXPECT_EQ(tex.front().first, 0u);
    EXPECT_EQ(tex.back().second, text.size());
    EXPECT_GT(tex.front().second, prose_end / 2);
    for (size_t i = 1; i < tex.size(); ++i) EXPECT_EQ(tex[i - 1].second, tex[i].first);

    const auto tokens = shape::significant_tokens(text);
    const auto novel = shape::analyze_with(tokens, text, shape::ShapeParams::standard()).novel;
    const Pairs shapes = cut("shape", text);
    EXPECT_EQ(shapes.size(), novel.size() + 1);
    EXPECT_EQ(shapes[1].first, novel[0]);
}

}  // namespace test_records_fields
