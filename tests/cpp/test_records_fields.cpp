// The record units that read the text-structure fields.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <numeric>
#include <span>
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

// The parse result is dereferenced without a check, so callers must pass a name that parses.
Pairs cut(const std::string& unit, std::string_view text) {
    Pairs out;
    for (const auto& r : records::records(*RecordUnit::parse(unit), text)) out.emplace_back(r.start, r.end);
    return out;
}

// Records must be ascending, non-empty and inside the text.
void expect_ordered(const Pairs& p, size_t n, const std::string& what) {
    // Neighbours may touch, since one record's end can be the next one's start, and gaps are
    // allowed too. Only an overlap, an empty record or an end past the text fails.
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
        // An empty list would pass the order check without testing anything, so it is ruled out
        // first.
        EXPECT_FALSE(p.empty()) << unit;
        expect_ordered(p, text.size(), unit);
    }
}

TEST(FieldRecordUnits, PeriodGroupsRepeatingSupertokens) {
    // One supertoken shape throughout: a record per supertoken.
    std::string same;
    for (int i = 0; i < 6; ++i) same += "k = v\n";
    // The expected records are read from the supertokens, so the test does not depend on whether a
    // supertoken includes its newline.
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
    // Sixteen lines in two alternating shapes must give eight records. Apart from the start of the
    // first, their exact positions are left open.
    EXPECT_EQ(pp.size(), 8u);
    EXPECT_EQ(pp[0].first, 0u);
}

TEST(FieldRecordUnits, SeamBindAndAutoFollowTheirFields) {
    const std::string text = fixtures::log_sample("Linux").substr(0, 3000);
    const seam::SeamField field = seam::analyze_with(text, seam::SeamParams::standard());
    Pairs seams;
    // Seam records must be exactly the field's segments, in the same order.
    for (auto [s, e] : field.segments()) seams.emplace_back(s, e);
    EXPECT_EQ(cut("seam", text), seams);
    // Plain bind takes as many cuts as the seam field has inside the text.
    EXPECT_EQ(cut("bind", text).size(), field.internal_cuts().size() + 1);
    const Pairs autos = cut("auto", text);
    // Seam and bind make the same number of cuts here, so auto has as many records as seam
    // whichever of the two it follows. Which one it must choose is checked through whole_bounds
    // below.
    EXPECT_TRUE(autos == seams || autos.size() == seams.size());
}

TEST(FieldRecordUnits, BindSharesAndCuts) {
    const std::string text = "abcabcabd xyz abcabc";
    // Share 100 cuts everywhere: one record per byte.
    EXPECT_EQ(cut("bind:100", text).size(), text.size());
    // Share 0 cuts only where the bound is the smallest of the text.
    const auto r = gravity::Readings::read(ast::Grain::Byte, text, {});
    size_t lowest = 0;
    // Several positions can share the smallest bound, and share 0 cuts at all of them, so they are
    // counted instead of assuming one. Position 0 is skipped because a cut there would separate
    // nothing.
    for (size_t t = 1; t < text.size(); ++t) lowest += r.bound[t] == r.bound_sorted[0];
    EXPECT_EQ(cut("bind:0", text).size(), lowest + 1);
    // bind_cuts: the k weakest positions, by position.
    const auto cuts = records::bind_cuts(text, 3);
    ASSERT_EQ(cuts.size(), 3u);
    EXPECT_TRUE(std::is_sorted(cuts.begin(), cuts.end()));
    float worst_kept = -INFINITY;
    for (uint64_t c : cuts) worst_kept = std::max(worst_kept, r.bound[c]);
    // Of three kept positions, at most two can have a bound strictly below the largest kept one. A
    // third weaker position would mean that a weaker bond had been passed over.
    size_t weaker = 0;
    for (size_t t = 1; t < text.size(); ++t) weaker += r.bound[t] < worst_kept;
    EXPECT_LE(weaker, 2u);
    // One byte has no inner position to cut, and two bytes have only position 1, so asking for 5
    // cuts gives none and one.
    EXPECT_TRUE(records::bind_cuts("x", 5).empty());
    EXPECT_EQ(records::bind_cuts("xy", 5), std::vector<uint64_t>{1});
}

TEST(FieldRecordUnits, TextureAndShapeRegions) {
    std::string text = "It was a bright cold day in April and the clocks were striking thirteen and all was well ";
    text += text;
    const size_t prose_end = text.size();
    // Multiplying by 7919 and keeping the last three digits varies the numbers without a random
    // source: i = 2 gives "838+2*(3-1);".
    for (int i = 0; i < 80; ++i) text += std::to_string(i * 7919 % 1000) + "+" + std::to_string(i) + "*(3-1);";
    const Pairs tex = cut("texture", text);
    ASSERT_GE(tex.size(), 2u);
    EXPECT_EQ(tex.front().first, 0u);
    EXPECT_EQ(tex.back().second, text.size());
    // The change of texture need not be found exactly where the prose ends; the first region only
    // has to cover more than half of it.
    EXPECT_GT(tex.front().second, prose_end / 2);
    // Texture regions tile the text: each starts where the one before it ends.
    for (size_t i = 1; i < tex.size(); ++i) EXPECT_EQ(tex[i - 1].second, tex[i].first);

    const auto tokens = shape::significant_tokens(text);
    const auto novel = shape::analyze_with(tokens, text, shape::ShapeParams::standard()).novel;
    const Pairs shapes = cut("shape", text);
    // The novel positions are where new records start, with one more record ahead of them, so
    // novel[0] is the start of the second record.
    EXPECT_EQ(shapes.size(), novel.size() + 1);
    EXPECT_EQ(shapes[1].first, novel[0]);
}

// The field units read their fields a block of positions at a time; their cuts must be those of
// the fields read over the whole input at once. Small blocks put many block edges (and the
// lexer's tokens across them) inside short texts.
namespace {

using records::Bounds;

// Flattens records into the first start followed by every end, so {0, 3}, {3, 10} becomes 0, 3,
// 10. Later starts are dropped, which loses nothing only when each record starts at the previous
// end. No records give no bounds.
Bounds bounds_of(const std::vector<records::Record>& rs) {
    Bounds out;
    for (const auto& r : rs) {
        if (out.empty()) out.push_back(static_cast<uint32_t>(r.start));
        out.push_back(static_cast<uint32_t>(r.end));
    }
    return out;
}

Bounds bounds_of_cuts(std::span<const uint64_t> cuts, size_t n) {
    // between_cuts takes size_t values, which need not be the same type as uint64_t, so the cuts
    // are copied over.
    std::vector<size_t> sizes(cuts.begin(), cuts.end());
    return bounds_of(records::between_cuts(sizes, n));
}

// The k weakest bonds over the whole input's readings: by (bound in its total order, position).
std::vector<uint64_t> whole_bind_cuts(std::string_view text, uint64_t k) {
    const uint64_t n = text.size();
    // Returning here also keeps n - 1 from wrapping round on an empty text.
    if (n < 2) return {};
    const gravity::Readings r = gravity::Readings::read(ast::Grain::Byte, text, {});
    // Maps a float's bits to an integer that sorts in the same order. Negative floats have larger
    // bit patterns the further they are from zero, so their lower 31 bits are flipped: -2 then
    // sorts below -1, and -0 just below +0. NaNs get a place as well, which a plain float
    // comparison would not give the sort.
    auto key = [](float f) {
        const int32_t bits = std::bit_cast<int32_t>(f);
        return bits < 0 ? bits ^ INT32_MAX : bits;
    };
    std::vector<uint64_t> positions(n - 1);
    std::iota(positions.begin(), positions.end(), 1);
    // Positions start out ascending and the sort is stable, so among equal bounds the earlier
    // position is kept when the list is cut to k.
    std::stable_sort(positions.begin(), positions.end(),
                     [&](uint64_t a, uint64_t b) { return key(r.bound[a]) < key(r.bound[b]); });
    positions.resize(std::min(k, n - 1));
    // Back to text order, since the cuts are turned into ascending bounds.
    std::sort(positions.begin(), positions.end());
    return positions;
}

// Each unit's records computed from the whole input's fields.
Bounds whole_bounds(const std::string& unit, std::string_view text) {
    const uint64_t n = text.size();
    const seam::SeamField field = seam::analyze_with(text, seam::SeamParams::standard());
    const std::vector<uint64_t> seams = field.internal_cuts();
    if (unit == "seam") return bounds_of_cuts(seams, n);
    // Bind has no count of its own here; it takes as many cuts as the seam field has inside the
    // text.
    if (unit == "bind") return bounds_of_cuts(whole_bind_cuts(text, seams.size()), n);
    if (unit == "auto") {
        const std::vector<uint64_t> binds = whole_bind_cuts(text, seams.size());
        auto after_newline = [&](std::span<const uint64_t> cuts) {
            // Cuts are inner positions, at least 1, so c - 1 always names a byte. A cut scores
            // when it falls right after a newline.
            return std::count_if(cuts.begin(), cuts.end(), [&](uint64_t c) { return text[c - 1] == '\n'; });
        };
        // The bind cuts win only with strictly more cuts after newlines; a tie goes to the seam
        // cuts.
        return bounds_of_cuts(after_newline(binds) > after_newline(seams) ? binds : seams, n);
    }
    // Any other unit must have the form "bind:N", since the first five characters are skipped and
    // the rest is read as a number.
    const double share = std::stod(unit.substr(5));
    const gravity::Readings r = gravity::Readings::read(ast::Grain::Byte, text, {});
    std::vector<uint64_t> cuts;
    if (!r.bound_sorted.empty()) {
        const size_t len = r.bound_sorted.size();
        // Picks the nearest rank among the sorted bounds: with 20 of them and share 50, 19 * 50 /
        // 100 is 9.5, which rounds to index 10. Every position at or below that level is cut, so
        // ties can give more cuts than the share suggests.
        const double at = std::round(static_cast<double>(len - 1) * share / 100.0);
        const float level = r.bound_sorted[std::min(len - 1, at > 0 ? static_cast<size_t>(at) : size_t{0})];
        for (uint64_t t = 1; t < n; ++t)
            if (r.bound[t] <= level) cuts.push_back(t);
    }
    return bounds_of_cuts(cuts, n);
}

// Real logs, generated text, and texts that stress the edges: punctuation on every byte (a token
// and a forced cut at each), one long token across many blocks, constant runs, bytes of every
// value, and texts of a few bytes.
std::vector<std::pair<std::string, std::string>> texts_for_blocks() {
    std::vector<std::pair<std::string, std::string>> out;
    for (const char* system : {"Linux", "OpenSSH", "Apache"})
        out.emplace_back(system, fixtures::log_sample(system).substr(0, 6000));
    for (uint32_t seed : {1u, 2u})
        out.emplace_back("random " + std::to_string(seed), fixtures::random_text(seed, 5000));
    out.emplace_back("punctuation", std::string(600, ',') + "a,b;c.d:e" + std::string(300, ';'));
    out.emplace_back("long token", "x=" + std::string(3000, 'q') + " y=" + fixtures::random_text(3, 400, 1.0));
    out.emplace_back("constant", std::string(2000, 'a'));
    std::string every_byte;
    // 37 is odd, so b * 37 modulo 256 reaches each byte value once per pass, in scattered order:
    // 255 gives 219 and 254 gives 182. Each rep shifts the sequence by one.
    for (int rep = 0; rep < 4; ++rep)
        for (int b = 255; b >= 0; --b) every_byte.push_back(static_cast<char>(b * 37 + rep));
    out.emplace_back("every byte", every_byte);
    // Characters of two, three and four bytes, which small blocks split in the middle.
    out.emplace_back("utf-8",
                     std::string("\xc3\xa9\xc3\xa9 \xe2\x82\xac 1\n") + "caf\xc3\xa9 = 7;\n" + "\xf0\x9f\x98\x80 ok\n");
    for (const char* tiny : {"", "a", "ab", "a b", "a\nb\n", "((x))", "12 34 56 78"}) out.emplace_back("tiny", tiny);
    return out;
}

}  // namespace

TEST(FieldRecordUnits, BlocksCutAsTheWholeInputFieldsDo) {
    for (const auto& [name, text] : texts_for_blocks()) {
        for (const std::string unit : {"seam", "bind", "auto", "bind:0", "bind:5", "bind:50", "bind:100"}) {
            // Computed once per text and unit, then held against every block size, so a mismatch
            // points at the block reading.
            const Bounds whole = whole_bounds(unit, text);
            for (uint64_t block :
                 {uint64_t{1}, uint64_t{2}, uint64_t{7}, uint64_t{64}, uint64_t{1000}, seam::READING_BLOCK}) {
                // The result is dereferenced, so the units listed above must be ones for which
                // consecutive_bounds gives a value.
                EXPECT_EQ(*records::consecutive_bounds(*RecordUnit::parse(unit), text, block), whole)
                    << name << " under " << unit << ", blocks of " << block;
            }
            // records() reads the same bounds.
            EXPECT_EQ(bounds_of(records::records(*RecordUnit::parse(unit), text)), whole) << name << " " << unit;
        }
    }
}

TEST(FieldRecordUnits, SeamCutsByBlocksAreTheFieldsCutsUnderEveryParameter) {
    std::vector<seam::SeamParams> params;
    // The position in params appears in failure messages: 0 to 5 are these orders, 6 is gapped, 7
    // unlexed and 8 clustered.
    for (uint64_t order : {0, 1, 2, 3, 5, 9}) {
        seam::SeamParams p = seam::SeamParams::standard();
        p.order = order;
        params.push_back(p);
    }
    seam::SeamParams gapped = seam::SeamParams::standard();
    gapped.min_gap = 4;
    gapped.sigma = 0.1f;
    gapped.min_count = 1;
    seam::SeamParams unlexed = seam::SeamParams::standard();
    unlexed.lexer_boundaries = false;
    seam::SeamParams clustered = seam::SeamParams::standard();
    clustered.cluster = true;
    clustered.vigilance = 0.5f;
    params.insert(params.end(), {gapped, unlexed, clustered});
    for (const auto& [name, text] : texts_for_blocks()) {
        for (size_t i = 0; i < params.size(); ++i) {
            const std::vector<uint64_t> whole = seam::analyze_with(text, params[i]).cuts;
            for (uint64_t block : {uint64_t{1}, uint64_t{5}, uint64_t{300}}) {
                // Cuts are collected as the callback delivers them and are not sorted, so the
                // block reader must report each one once and in the field's order.
                std::vector<uint64_t> cut;
                seam::cuts_by_blocks(
                    text, params[i], [&](uint64_t c) { cut.push_back(c); }, block);
                EXPECT_EQ(cut, whole) << name << ", parameters " << i << ", blocks of " << block;
            }
        }
    }
}

TEST(FieldRecordUnits, ByteBondsReadTheWholeInputsBoundsOverAnyRange) {
    for (const auto& [name, text] : texts_for_blocks()) {
        const gravity::Readings r = gravity::Readings::read(ast::Grain::Byte, text, {});
        // One reader serves all the widths. After a pass reaches the end, the next starts again at
        // 0, so read must accept a range that lies before the last one.
        gravity::ByteBonds bonds(text);
        const uint64_t n = text.size();
        std::vector<float> got;
        for (uint64_t width : {uint64_t{1}, uint64_t{3}, uint64_t{9}, uint64_t{4096}}) {
            for (uint64_t from = 0; from < n; from += width) {
                // The last range is clipped to the text, and read must leave exactly to - from
                // values in got, whatever it held before.
                const uint64_t to = std::min(n, from + width);
                bonds.read(from, to, got);
                ASSERT_EQ(got.size(), to - from);
                // Bits are compared instead of values, so +0 and -0 count as different and two
                // identical NaNs as equal. Index 0 of got belongs to position from, not to the
                // start of the text.
                for (uint64_t u = from; u < to; ++u)
                    ASSERT_EQ(std::bit_cast<uint32_t>(got[u - from]), std::bit_cast<uint32_t>(r.bound[u]))
                        << name << " at " << u << " in [" << from << ", " << to << ")";
            }
        }
    }
}

}  // namespace test_records_fields
