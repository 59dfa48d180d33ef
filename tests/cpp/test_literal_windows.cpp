// The windows a contained literal opens against the engines over a whole lex: whenever the rung
// answers, its spans must be exactly the whole input's, and its first-only answer must start with
// the whole input's first match. The texts put the rare literal near quotes, blob runs, indented
// lines and window edges, where a cut or a short context would change the lex or the match.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "accel/line_cuts.h"
#include "nfa/nfa_scan.h"
#include "lang/parser.h"
#include "prefilter/literal_windows.h"
#include "scan/scan.h"
#include "support/engine_fixtures.h"
#include "support/text_fixtures.h"
#include "token/lexer.h"

namespace test_literal_windows {

namespace {

using namespace vesk;
using engine::Span;
using fixtures::parsed;

// Filler lines without the rare word, then the word dropped in a few times among fragments that
// make cutting hard: strings over several lines, apostrophes, blob runs, indented lines.
std::string text_with_rare_word(uint32_t seed, size_t length, size_t occurrences) {
    std::mt19937 rng(seed);
    static const std::vector<std::string> filler = {
        "INFO", "error", "GET", "250ms", "10 GB", "key=value", "x", "1234", "10.0.0.1", "(a, b)", "[x]",
        "Dec 10 06:55:46", "/var/log/x", "a@b.com", "don't", "'x'", "caf\xC3\xA9", ";", ":", "=", ","};
    static const std::vector<std::string> hard = {
        "\"a\nzebra 12\nb\"", "\"a\\\nzebra 12\\\r\nb\"", "'it\\\nzebra 3'", "'it's", "\"", "'", "dGVzdGluZzEyMzQ1Njc4OXplYnJhMTIzNDU2Nzg5MDEyMzQ1Njc4OQ==",
        "\n  zebra 7 = 8\n", "zebra", "zebra 1", "zebra 2 = 3", "\"zebra 9\"", "xzebra 4", "zebra_ 5"};
    static const std::vector<std::string> seps = {" ", " ", "\n", "\t", "  ", "\n", "\r\n"};
    std::string out;
    while (out.size() < length) {
        out += filler[rng() % filler.size()];
        out += seps[rng() % seps.size()];
    }
    for (size_t k = 0; k < occurrences; ++k) {
        size_t at = rng() % out.size();
        std::string piece = hard[rng() % hard.size()] + " " + filler[rng() % filler.size()] + " zebra " +
                            std::to_string(rng() % 100) + (rng() % 2 ? " = 1\n" : "\n");
        out.insert(at, piece);
    }
    return out;
}

TEST(LiteralWindows, AnswersAreTheWholeInputsSpans) {
    const std::vector<std::string> patterns = {
        "\"zebra\" \\N", "\\W \"zebra\"", "\"zebra\" \\N \"=\" \\N", "(\"zebra\":z) \\N?", "\"zebra\" . .",
        "\"zebra\" \\N{1,3}", "\\Q", "\"zebra\" | \"12\" \"zebra\"",
    };
    for (const std::string& source : patterns) {
        const ast::Pattern p = parsed(source);
        size_t answered = 0;
        for (uint32_t seed = 1; seed <= 40; ++seed) {
            const std::string text = text_with_rare_word(seed, 60000 + seed * 5000, 1 + seed % 4);
            const auto windowed = prefilter::required_window_spans_gated(p, text, false);
            if (!windowed) continue;
            ++answered;
            const std::vector<Span> want = fixtures::whole_lex_spans(p, text);
            ASSERT_EQ(*windowed, want) << source << " seed " << seed;
            const auto first = prefilter::required_window_spans_gated(p, text, true);
            ASSERT_TRUE(first) << source << " seed " << seed;
            if (want.empty()) {
                EXPECT_TRUE(first->empty());
            } else {
                ASSERT_FALSE(first->empty()) << source << " seed " << seed;
                EXPECT_EQ(first->front(), want.front()) << source << " seed " << seed;
            }
        }
        // "\\Q" holds no literal and must always decline; the others answer most texts.
        if (source == "\\Q")
            EXPECT_EQ(answered, 0u);
        else
            EXPECT_GT(answered, 20u) << source;
    }
}

TEST(LiteralWindows, DeclinesWhatAWindowCannotAnswer) {
    const std::string text = text_with_rare_word(7, 200000, 2);
    const std::vector<std::pair<std::string, bool>> cases = {
        {"\"zebra\" \\N", true},
        {"\"zebra\" \\N+", false},       // unbounded
        {"\\A \"zebra\"", false},        // the input's start
        {"\"zebra\" \\N \\z", false},    // the input's end
        {"\"zzzzqq\" \\N", true},        // never occurs: an empty answer, not a decline
    };
    for (const auto& [source, answers] : cases) {
        const ast::Pattern p = parsed(source);
        const auto got = prefilter::required_window_spans_gated(p, text, false);
        EXPECT_EQ(got.has_value(), answers) << source;
    }
    // A literal that never occurs answers empty whatever the length.
    const auto none = prefilter::required_window_spans_gated(parsed("\"zzzzqq\" \\N"), text, false);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    // Under 32,000 bytes a literal that occurs is given up at once.
    EXPECT_FALSE(prefilter::required_window_spans_gated(parsed("\"zebra\" \\N"), "zebra 1\n", false));
}

TEST(LiteralWindows, CutsOnlyAtUnindentedLineStartsOutsideStrings) {
    const std::string text = "ab\n  cd\nx \"q\nr\"\nef\n";
    const std::vector<parallel_lex::QuotedSpan> quoted = {{10, 14}};
    const prefilter::Quoted q(quoted);
    // The indented line at 3 is no cut, nor the line inside the string at 13; 16 follows a line
    // that ends with the closing quote.
    EXPECT_EQ(prefilter::cut_forward(text, &q, 1, text.size()), std::optional<size_t>(8));
    EXPECT_EQ(prefilter::cut_forward(text, &q, 9, text.size()), std::optional<size_t>(16));
    EXPECT_EQ(prefilter::cut_forward(text, nullptr, 9, text.size()), std::optional<size_t>(13));
    EXPECT_EQ(prefilter::cut_forward(text, &q, 9, 15), std::nullopt);
    EXPECT_EQ(prefilter::cut_forward(text, &q, 100, text.size()), std::optional<size_t>(text.size()));
    EXPECT_EQ(prefilter::cut_back(text, &q, 15, 0), std::optional<size_t>(8));
    EXPECT_EQ(prefilter::cut_back(text, &q, 8, 0), std::optional<size_t>(8));
    EXPECT_EQ(prefilter::cut_back(text, &q, 8, 8), std::nullopt);
    EXPECT_EQ(prefilter::cut_back(text, &q, 7, 0), std::nullopt);
    // Only a backslash before a line end lets a string run over it.
    EXPECT_FALSE(prefilter::strings_may_cross_lines(text));
    EXPECT_TRUE(prefilter::strings_may_cross_lines("\"a\\\nb\""));
    EXPECT_TRUE(prefilter::strings_may_cross_lines("'a\\\r\nb'"));
    // Inside a scope the answer about its input is read once; any other input is read afresh, and
    // an inner scope gives the outer one back its input when it ends.
    {
        const std::string crossing = "\"a\\\nb\"";
        const prefilter::CrossingScope outer(text);
        EXPECT_FALSE(prefilter::strings_may_cross_lines(text));
        EXPECT_TRUE(prefilter::strings_may_cross_lines(crossing));
        {
            const prefilter::CrossingScope inner(crossing);
            EXPECT_TRUE(prefilter::strings_may_cross_lines(crossing));
            EXPECT_FALSE(prefilter::strings_may_cross_lines(text));
        }
        EXPECT_FALSE(prefilter::strings_may_cross_lines(text));
        EXPECT_TRUE(prefilter::strings_may_cross_lines(std::string_view(crossing)));
    }
    // A window lexed alone between cuts gives the whole lex's tokens there.
    const lexer::TokenList whole = lexer::lex(text);
    lexer::TokenList pieces = prefilter::lex_window(text, 0, 8);
    prefilter::append_tokens(pieces, prefilter::lex_window(text, 8, 16));
    prefilter::append_tokens(pieces, prefilter::lex_window(text, 16, text.size()));
    EXPECT_EQ(pieces, whole);
}

}  // namespace

}  // namespace test_literal_windows
