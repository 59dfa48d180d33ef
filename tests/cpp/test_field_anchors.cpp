// The set engine's anchors that read the text-structure fields, checked against the fields
// themselves: a pattern of one anchor and one token matches exactly the tokens the field marks.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "fields/echo.h"
#include "fields/gravity.h"
#include "fields/observation.h"
#include "fields/seam.h"
#include "scan/scan.h"
#include "support/engine_fixtures.h"
#include "support/text_fixtures.h"
#include "token/lexer.h"

namespace test_field_anchors {

using namespace vesk;
using Starts = std::vector<uint64_t>;

namespace {

// Runs the pattern through the engine over the whole text and keeps only where each match begins.
// The anchors take up no text, so for an anchor followed by `.` that start is the start of the one
// token matched, which makes the list comparable with token_starts.
Starts match_starts(const std::string& pattern, const std::string& text) {
    Starts out;
    for (const engine::Span& s : engine::scan(fixtures::parsed(pattern), text)) out.push_back(s.start);
    return out;
}

// The starts of the significant tokens that satisfy `keep`.
template <class Keep>
Starts token_starts(const std::vector<token::Token>& tokens, Keep keep) {
    Starts out;
    // The whitespace test comes first, so `keep` never sees a whitespace token. The index handed
    // to it counts whitespace tokens too.
    for (size_t i = 0; i < tokens.size(); ++i)
        if (!tokens[i].kind.is(token::KindTag::Whitespace) && keep(tokens[i], i)) out.push_back(tokens[i].start);
    return out;
}

// True only on an exact hit. The list must be ascending, as the binary search requires.
bool holds(const Starts& sorted, uint64_t v) { return std::binary_search(sorted.begin(), sorted.end(), v); }

// Takes the first point at or after the token's start and asks whether it falls before the end.
// For a token over 6..10, a point at 6 or 9 counts, while one at 10 belongs to what follows. The
// points must be ascending.
bool one_inside(const Starts& sorted, const token::Token& t) {
    auto it = std::lower_bound(sorted.begin(), sorted.end(), uint64_t{t.start});
    return it != sorted.end() && *it < t.end;
}

const std::string& sample() {
    // Loaded once and returned by reference, so the tests share the same bytes. The cut at 6000
    // may fall in the middle of a line.
    static const std::string text = fixtures::log_sample("OpenSSH").substr(0, 6000);
    return text;
}

}  // namespace

TEST(FieldAnchors, SeamsAtEachGrain) {
    const std::string& text = sample();
    const auto tokens = lexer::lex(text);
    const Starts bytes = seam::analyze_with(text, seam::SeamParams::standard()).strong_cuts();
    // A cut that falls within a token, not at its start, yields no match.
    EXPECT_EQ(match_starts("@seam:byte .", text), token_starts(tokens, [&](auto& t, size_t) { return holds(bytes, t.start); }));
    const Starts toks = seam::analyze_tokens(tokens, 3, 2);
    const auto at_tokens = match_starts("@seam .", text);
    EXPECT_EQ(at_tokens, token_starts(tokens, [&](auto& t, size_t) { return holds(toks, t.start); }));
    // Two empty lists would also compare equal, so this makes sure the sample has seams to find.
    EXPECT_GT(at_tokens.size(), 10u);
    const Starts supers = seam::analyze_supertokens(supertoken::supertokens_from(tokens, text), 3, 2);
    EXPECT_EQ(match_starts("@seam:super .", text),
              token_starts(tokens, [&](auto& t, size_t) { return holds(supers, t.start); }));
}

TEST(FieldAnchors, ContestedPointsAtEachGrain) {
    const std::string& text = sample();
    const auto tokens = lexer::lex(text);
    const Starts points = observation::analyze_with(text, observation::ObservationParams::standard()).contested;
    const auto byte_matches = match_starts("@ambiguous .", text);
    // A contested point may lie anywhere within a token, hence a range test here where the seams
    // need an exact start.
    EXPECT_EQ(byte_matches, token_starts(tokens, [&](auto& t, size_t) { return one_inside(points, t); }));
    EXPECT_FALSE(byte_matches.empty());
    const Starts toks = observation::contested_tokens(tokens);
    EXPECT_EQ(match_starts("@ambiguous:token .", text),
              token_starts(tokens, [&](auto& t, size_t) { return one_inside(toks, t); }));
}

TEST(FieldAnchors, StrainBoundAndKin) {
    const std::string& text = sample();
    const auto tokens = lexer::lex(text);
    const auto rd = gravity::Readings::read(ast::Grain::Token, text, tokens);
    // The lookup is dereferenced unchecked, so a unit must cover the start of each token asked
    // about.
    auto strain_of = [&](const token::Token& t) { return rd.strain[*rd.unit_at(t.start)]; };
    const auto strained = match_starts("@strain:token>0.5b .", text);
    EXPECT_EQ(strained, token_starts(tokens, [&](auto& t, size_t) { return strain_of(t) > 0.5f; }));
    EXPECT_FALSE(strained.empty());
    // The 90th percentile: the element at round(0.9 × (n − 1)) of the sorted strains.
    const float p90 = rd.strain_sorted[static_cast<size_t>(std::round(0.9 * double(rd.strain_sorted.size() - 1)))];
    // Without the `b` suffix the bound is a percentile rank, not a strain value. With 5 sorted
    // strains, round(0.9 × 4) = 4 picks the largest.
    EXPECT_EQ(match_starts("@strain:token>=90 .", text),
              token_starts(tokens, [&](auto& t, size_t) { return strain_of(t) >= p90; }));
    // Every number is kin to the example 42: the same type.
    const uint32_t number = rd.type_ids.at("Number");
    const auto kin = match_starts("@kin:token(\"42\") .", text);
    // Types of the same class are kin as well, except in class 16, where only the same type
    // counts.
    EXPECT_EQ(kin, token_starts(tokens, [&](auto& t, size_t) {
                  const uint32_t ty = rd.types[*rd.unit_at(t.start)];
                  return ty == number || (rd.classes[ty] != 16 && rd.classes[ty] == rd.classes[number]);
              }));
    EXPECT_FALSE(kin.empty());
}

TEST(FieldAnchors, NovelAndEchoed) {
    const std::string text = "alpha beta alpha gamma beta alpha";
    // Novel marks a word's first occurrence: alpha at 0, beta at 6, gamma at 17.
    EXPECT_EQ(match_starts("@novel .", text), (Starts{0, 6, 17}));
    // Echoed marks each occurrence of a repeated word, the first included, so 0 and 6 are in both
    // lists and gamma, seen once, is left out.
    EXPECT_EQ(match_starts("@echoed .", text), (Starts{0, 6, 11, 23, 28}));
}

}  // namespace test_field_anchors
