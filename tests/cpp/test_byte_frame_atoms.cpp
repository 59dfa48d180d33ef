// The set engine's spectral atoms read the spectral field of the input: each token is tested
// against the signature of its own bytes, the onset atom against the field's onsets.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "fields/byte_frames.h"
#include "scan/scan.h"
#include "support/engine_fixtures.h"
#include "support/text_fixtures.h"
#include "token/lexer.h"

namespace test_byte_frame_atoms {

using namespace vesk;

namespace {

// Reduces every match to its start and end, the same pair form that `tokens_where` returns, so the
// two lists compare directly, order included.
std::vector<std::pair<uint32_t, uint32_t>> spans_of(const std::string& pattern, const std::string& text) {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const engine::Span& s : engine::scan(fixtures::parsed(pattern), text)) out.emplace_back(s.start, s.end);
    return out;
}

// The tokens (whitespace left out) whose signature passes the test, as spans.
template <class Test>
std::vector<std::pair<uint32_t, uint32_t>> tokens_where(const std::string& text, const spectral::SpectralField& f,
                                                       Test test) {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const token::Token& t : lexer::lex(text)) {
        if (t.kind.is(token::KindTag::Whitespace)) continue;
        // The predicate gets the token as well as its signature because the onset case needs
        // positions, which it compares with the onsets.
        if (test(f.signature(t.start, t.end), t)) out.emplace_back(t.start, t.end);
    }
    return out;
}

}  // namespace

TEST(SpectralAtoms, MatchTheTokensWhoseSignaturePasses) {
    std::mt19937 rng(3);
    std::string text = fixtures::random_text(12, 3000, 0.1);
    // The run of 300 equal bytes supplies a token with entropy low enough for `entropy<0.2`.
    // Without such a token both low lists could be empty and agree while proving nothing.
    text += "\n" + std::string(300, 'z') + " tail words 1234 5678";
    const spectral::SpectralField f = spectral::analyze(text, spectral::SpectralNeeds::all());

    const auto high = spans_of(R"(\F{entropy>0.8})", text);
    // The bound is inclusive although the pattern writes `>`: a reading of 0.8 scales to 80 and
    // passes. The low case includes its bound of 20 in the same way.
    EXPECT_EQ(high, tokens_where(text, f, [](const auto& sig, const auto&) { return sig.entropy * 100 >= 80; }));
    EXPECT_FALSE(high.empty());
    const auto low = spans_of(R"(\F{entropy<0.2})", text);
    EXPECT_EQ(low, tokens_where(text, f, [](const auto& sig, const auto&) { return 20 >= sig.entropy * 100; }));
    EXPECT_FALSE(low.empty());

    const auto periodic = spans_of(R"(\F{period})", text);
    EXPECT_EQ(periodic, tokens_where(text, f, [](const auto& sig, const auto&) { return sig.period != 0; }));

    const auto onset = spans_of(R"(\F{onset})", text);
    EXPECT_EQ(onset, tokens_where(text, f, [&](const auto&, const token::Token& t) {
                  // Finds the first onset at or after the token's start, which needs sorted
                  // onsets; the token passes if that onset lies before its exclusive end. With
                  // onsets 8 and 15, a token over 10 to 15 fails, since 15 belongs to whatever
                  // follows.
                  auto it = std::lower_bound(f.onsets.begin(), f.onsets.end(), uint64_t{t.start});
                  return it != f.onsets.end() && *it < t.end;
              }));
    EXPECT_FALSE(onset.empty());
}

TEST(SpectralAtoms, TextureClassesOfABlobAndOfProse) {
    std::mt19937 rng(8);
    std::string blob;
    // The literal holds 64 characters, so the remainder never reaches its terminating zero.
    for (int i = 0; i < 400; ++i) blob += "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"[rng() % 64];
    const std::string prose =
        "It was a bright cold day in April and the clocks were striking thirteen while the wind blew "
        "through the quiet streets of the town and nobody looked up from their work ";
    const std::string text = prose + prose + blob + " " + prose;
    const auto data = spans_of(R"(\F{texture:data})", text);
    // The blob, and the first words after it while the trailing windows still hold blob bytes.
    ASSERT_FALSE(data.empty());
    // `prose` ends in a space, so the blob starts a token of its own right after the two copies.
    const uint32_t blob_start = static_cast<uint32_t>(prose.size() * 2);
    EXPECT_EQ(data[0], (std::pair<uint32_t, uint32_t>{blob_start, blob_start + 400}));
    for (const auto& [s, e] : data) EXPECT_LT(s, blob_start + 400 + 64);
    const auto words = spans_of(R"(\F{texture:prose} \F{texture:prose})", text);
    EXPECT_GT(words.size(), 10u);
}

}  // namespace test_byte_frame_atoms
