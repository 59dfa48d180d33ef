#include <gtest/gtest.h>

#include <random>
#include <string>

#include "fields/periods.h"
#include "fields/shape.h"
#include "support/text_fixtures.h"

namespace test_shape_field {

using namespace vesk;
using shape::CaseStyle;
using shape::Texture;
using token::KindTag;
using token::Token;
using token::TokenKind;

namespace {

std::vector<Token> words_of(std::string_view text) {
    std::vector<Token> out;
    for (size_t i = 0; i < text.size();) {
        while (i < text.size() && text[i] == ' ') ++i;
        size_t j = i;
        while (j < text.size() && text[j] != ' ') ++j;
        if (j > i) out.push_back(Token::make(TokenKind::Word, i, j));
        i = j;
    }
    return out;
}

std::string repeated(std::string_view unit, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i) out += unit;
    return out;
}

}  // namespace

TEST(ShapeField, WordCaseStyles) {
    const std::vector<std::pair<std::string, CaseStyle>> cases = {
        {"XMLParser", CaseStyle::Pascal}, {"Foo_bar", CaseStyle::Pascal}, {"fooBar", CaseStyle::Camel},
        {"foo_Bar", CaseStyle::Snake},    {"foo_bar", CaseStyle::Snake},  {"FOO", CaseStyle::Scream},
        {"FOO_BAR", CaseStyle::Scream},   {"A", CaseStyle::Scream},       {"_", CaseStyle::Scream},
        {"foo", CaseStyle::Short},        {"hello", CaseStyle::Word},     {"привет", CaseStyle::Word},
        {"äö", CaseStyle::Short},         {"12345", CaseStyle::Word},
        // An invalid byte reads as a three-byte replacement character: five bytes in all.
        {"ab\xff", CaseStyle::Word},
    };
    for (const auto& [word, style] : cases) EXPECT_EQ(shape::case_style(word), style) << word;
}

TEST(ShapeField, ClassesCarryTheKindCodeAndItsRefinement) {
    EXPECT_EQ(shape::shape_class(TokenKind::Punct, ","), 8u * 65536 + 0x2C);
    EXPECT_EQ(shape::shape_class(TokenKind::Punct, ""), 8u * 65536);
    EXPECT_EQ(shape::shape_class(TokenKind::Open(token::BracketKind::Square), "["), 11u * 65536);
    EXPECT_EQ(shape::shape_class(TokenKind::Close(token::BracketKind::Brace), "}"), 15u * 65536);
    EXPECT_EQ(shape::shape_class(TokenKind::Custom(5), "x"), 38u * 65536);
    EXPECT_EQ(shape::shape_class(TokenKind::Word, "fooBar"), 65536u + 3);
    EXPECT_EQ(shape::shape_class(TokenKind::Version, "1.2.3"), 16u * 65536);
}

TEST(ShapeField, NoveltyPeriodAndRarity) {
    const std::string text = "aaa bbb aaa bbb aaa bbb";
    const auto field = shape::analyze_with(words_of(text), text, shape::ShapeParams::standard());
    ASSERT_EQ(field.len, 6u);
    // All six are short words of one class: the first two tokens have no trigram yet.
    EXPECT_EQ(field.frames[0].rarity, 1.0f);
    EXPECT_EQ(field.frames[1].rarity, 1.0f);
    EXPECT_EQ(field.frames[2].rarity, 1.0f);
    EXPECT_EQ(field.frames[3].rarity, 0.5f);
    // The first token is never novel; the second always is.
    ASSERT_FALSE(field.novel.empty());
    EXPECT_EQ(field.novel[0], 4u);
    // The last token is evaluated: six tokens of one class agree fully at lag 1.
    EXPECT_EQ(field.frames[5].agreement, 1.0f);
    EXPECT_EQ(field.frames[5].period, 1);

    const std::string four = "ab cd ef gh";
    const auto f4 = shape::analyze_with(words_of(four), four, shape::ShapeParams::standard());
    EXPECT_EQ(f4.frames[3].period, 1);
    EXPECT_EQ(f4.frames[3].agreement, 1.0f);
    EXPECT_TRUE(shape::analyze_with({}, "", shape::ShapeParams::standard()).frames.empty());
}

TEST(ShapeField, DominantTextures) {
    EXPECT_EQ(shape::dominant_kind(""), std::nullopt);

    const std::string table = repeated("1,2,3\n", 200);
    EXPECT_EQ(shape::dominant_kind(table), (shape::Dominant{Texture::Table, 2}));

    const std::string prose =
        "It was a bright cold day in April and the clocks were striking thirteen Winston Smith his chin "
        "nuzzled into his breast in an effort to escape the vile wind slipped quickly through the glass "
        "doors of Victory Mansions though not quickly enough to prevent a swirl of gritty dust from "
        "entering along with him";
    EXPECT_EQ(shape::dominant_kind(prose)->texture, Texture::Prose);

    std::mt19937 rng(4);
    std::string random(8192, 0);
    for (char& c : random) c = static_cast<char>(rng());
    EXPECT_EQ(shape::dominant_kind(random)->texture, Texture::Blob);

    std::string numbers;
    for (int i = 0; i < 400; ++i) numbers += std::to_string(i * 7919 % 100003) + " ";
    const auto numeric = shape::dominant_kind(numbers);
    ASSERT_TRUE(numeric);
    EXPECT_TRUE(numeric->texture == Texture::Numeric || numeric->texture == Texture::Table);
}

TEST(ShapeField, TemplateSpansCoverTheRepeatingRows) {
    const std::string text = "header words here\n" + repeated("id=7 ok [x]\n", 60);
    const auto tokens = shape::significant_tokens(text);
    const auto spans = shape::analyze_with(tokens, text, shape::ShapeParams::standard()).template_spans();
    ASSERT_FALSE(spans.empty());
    EXPECT_TRUE(std::is_sorted(spans.begin(), spans.end(),
                               [](const auto& a, const auto& b) { return a.start < b.start; }));
    // Rows of seven tokens (id = 7 ok [ x ]): one span from the first row to the last row's
    // end; growing back stops at the header, whose words have no partner of their kind.
    ASSERT_EQ(spans.size(), 1u);
    EXPECT_EQ(spans[0], (shape::TemplateSpan{18, text.size() - 1, 7}));
}

TEST(TokenPeriods, LiveAndRecordPeriods) {
    auto tokens_of = [](std::string_view text) { return shape::significant_tokens(text); };
    // Three tokens: no lag is tried.
    {
        const std::string t = "a , b";
        EXPECT_TRUE(context::live_periods(tokens_of(t), t).empty());
        EXPECT_FALSE(context::record_period(tokens_of(t), t).accepted);
    }
    // a b a b: lag 2 agrees fully, chance 0.5.
    {
        const std::string t = "abc , abc ,";
        EXPECT_EQ(context::live_periods(tokens_of(t), t), std::vector<uint16_t>{2});
        const auto rp = context::record_period(tokens_of(t), t);
        EXPECT_TRUE(rp.accepted);
        EXPECT_EQ(rp.lag, 2u);
        EXPECT_FLOAT_EQ(context::chance_of(context::period_symbols(tokens_of(t), t)), 0.5f);
    }
    // One class throughout: agreement 1, chance 1, nothing beats chance.
    {
        const std::string t = repeated("abc ", 20);
        EXPECT_TRUE(context::live_periods(tokens_of(t), t).empty());
        const auto rp = context::record_period(tokens_of(t), t);
        EXPECT_FALSE(rp.accepted);
        EXPECT_EQ(rp.lag, 2u);
    }
    EXPECT_EQ(context::chance_of({}), 0.0f);
}

TEST(TokenPeriods, OrderAndThresholdOfLiveLags) {
    // Symbols with period 3: lags 3 and 6 agree fully; the smaller comes first.
    std::vector<uint32_t> sym;
    for (int i = 0; i < 24; ++i) sym.push_back(i % 3);
    const auto lags = context::live_lags(sym);
    ASSERT_EQ(lags.size(), 11u);  // 2 .. 12
    EXPECT_EQ(lags[1].lag, 3u);
    EXPECT_EQ(lags[1].agreement, 1.0f);
    EXPECT_EQ(context::best_period(sym).lag, 3u);
    EXPECT_TRUE(context::best_period(sym).accepted);

    // Agreement exactly 0.2 reaches the threshold: ten symbols, lag 5 agrees at one of five.
    const std::vector<uint32_t> fifth = {9, 1, 2, 3, 4, 9, 6, 7, 8, 0};
    const auto l = context::live_lags(fifth);
    ASSERT_EQ(l.back().lag, 5u);
    EXPECT_EQ(l.back().agreement, 0.2f);
    const auto best = context::best_period(fifth);
    EXPECT_EQ(best.lag, 5u);
    EXPECT_TRUE(best.accepted);  // chance 0.12: 0.2 / 0.12 ≥ 1.4
}

}  // namespace test_shape_field
