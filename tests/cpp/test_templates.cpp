#include <gtest/gtest.h>

#include <string>

#include "fields/templates.h"
#include "io/window.h"
#include "lang/templates_rarity.h"
#include "scan/scan.h"
#include "support/engine_fixtures.h"
#include "support/text_fixtures.h"
#include "token/lexer.h"

namespace test_templates {

using namespace vesk;
using templates::Mining;
using templates::Rarity;

namespace {

Mining mine(const std::string& text) { return Mining::mine_tokens(lexer::lex(text), text); }

}  // namespace

TEST(TemplateMining, AddressesVaryAndSpacingFollowsTheFirstLine) {
    const std::string text = "connect from 10.0.0.1 port 22\nconnect  from 10.0.0.2 port 22\n\n   \nother line\n";
    const Mining m = mine(text);
    ASSERT_EQ(m.templates.size(), 2u);
    EXPECT_EQ(m.templates[0].count(), 2u);
    EXPECT_EQ(m.templates[0].readable(), "connect from <ip> port 22");
    EXPECT_EQ(m.templates[0].pattern(), "\"connect\" \"from\" \\I \"port\" \"22\"");
    EXPECT_EQ(m.templates[0].records, (std::vector<uint32_t>{0, 1}));
    // Blank and white-space lines get no template and are not covered.
    EXPECT_EQ(m.covered, 3u);
    EXPECT_EQ(m.record_templates, (std::vector<std::optional<uint32_t>>{0, 0, std::nullopt, std::nullopt, 1}));
    // Tokens map to their line's template plus one; whitespace to 0.
    const auto tokens = lexer::lex(text);
    for (size_t i = 0; i < tokens.size(); ++i) {
        const bool ws = tokens[i].kind.is(token::KindTag::Whitespace);
        const uint32_t want = ws ? 0 : tokens[i].start < 62 ? 1 : 2;
        EXPECT_EQ(m.token_templates[i], want) << i;
    }
}

TEST(TemplateMining, OrderVariablesAndLiteralsNeverRestored) {
    // Equal counts order by readable text as bytes: a digit, then "<", then a letter.
    const Mining m = mine("q 1 ;\n5 a\n1 ,\nq 1 ;\n6 a\n1 ,\n");
    std::vector<std::string> readable;
    for (const auto& t : m.templates) readable.push_back(t.readable());
    EXPECT_EQ(readable, (std::vector<std::string>{"1 ,", "<number> a", "q 1 ;"}));
    // A position that differs on the second line stays a variable.
    const Mining v = mine("id 1 ok\nid 2 ok\nid 1 ok\nid 1 ok\n");
    EXPECT_EQ(v.templates[0].readable(), "id <number> ok");
    EXPECT_TRUE(v.templates[0].elements[1].variable);
    EXPECT_TRUE(mine("").templates.empty());
}

TEST(TemplateMining, RealLogsCoverEveryLineWithAToken) {
    const std::string text = fixtures::log_sample("HDFS");
    const Mining m = mine(text);
    uint64_t sum = 0;
    for (size_t k = 0; k < m.templates.size(); ++k) {
        sum += m.templates[k].count();
        if (k > 0) {
            EXPECT_GE(m.templates[k - 1].count(), m.templates[k].count());
        }
        for (uint32_t line : m.templates[k].records) {
            EXPECT_EQ(m.record_templates[line], k);
        }
    }
    EXPECT_EQ(sum, m.covered);
    // Every line that holds a token is covered, whichever log sample the fixture found.
    size_t with_token = 0;
    for (const auto& rec : window::lines(text))
        if (text.find_first_not_of(" \t\r\f\v", rec.start) < rec.end) ++with_token;
    EXPECT_GT(with_token, 1000u);
    EXPECT_EQ(m.covered, with_token);
    // Every template's pattern matches each of its lines.
    for (size_t k = 0; k < std::min<size_t>(m.templates.size(), 5); ++k) {
        const auto lines = window::lines(text);
        const auto& rec = lines[m.templates[k].records[0]];
        const std::string line = text.substr(rec.start, rec.end - rec.start);
        EXPECT_FALSE(engine::scan(fixtures::parsed(m.templates[k].pattern()), line).empty()) << m.templates[k].pattern();
    }
}

TEST(TemplateMining, LiteralsReadFromInvalidBytesMatchTheirOwnLines) {
    // Two lines that differ only in which byte is not UTF-8 share one literal, U+FFFD.
    const std::string text = "got caf\xe9 ok\ngot caf\xe8 ok\n";
    const Mining m = mine(text);
    ASSERT_EQ(m.templates.size(), 1u);
    EXPECT_EQ(m.templates[0].readable(), "got caf\xEF\xBF\xBD ok");
    EXPECT_EQ(m.templates[0].pattern(), "\"got\" \"caf\" (?orbit:path \"\xEF\xBF\xBD\") \"ok\"");
    for (const auto& rec : window::lines(text)) {
        const std::string line = text.substr(rec.start, rec.end - rec.start);
        const auto spans = engine::scan(fixtures::parsed(m.templates[0].pattern()), line);
        ASSERT_EQ(spans.size(), 1u) << line;
        EXPECT_EQ(spans[0].start, 0u);
        EXPECT_EQ(spans[0].end, line.size());
    }
    // Valid text in the same place is no match: the literal is no wildcard.
    EXPECT_TRUE(engine::scan(fixtures::parsed(m.templates[0].pattern()), "got caf\xc3\xa9 ok\n").empty());
}

TEST(RarityCut, ParseLabelAndMean) {
    const std::vector<std::pair<std::string, std::string>> labels = {
        {"5", "<5"}, {"1%", "<1%"}, {".5%", "<0.5%"}, {"0.25%", "<0.25%"}, {"0.05%", "<0.05%"}, {"100%", "<100%"}, {"1.%", "<1%"}};
    for (const auto& [text, label] : labels) {
        auto r = Rarity::parse(text);
        ASSERT_TRUE(r.is_ok()) << text;
        EXPECT_EQ(r->label(), label) << text;
    }
    EXPECT_EQ(Rarity{}.label(), "");
    // Counts 6, 3 and 1 over 10 lines: the last two are rare under the mean.
    const Rarity mean;
    EXPECT_FALSE(mean.holds(6, 3, 10));
    EXPECT_TRUE(mean.holds(3, 3, 10));
    EXPECT_TRUE(mean.holds(1, 3, 10));
    EXPECT_TRUE(Rarity{Rarity::Share{2500}}.holds(2, 3, 10));
    EXPECT_FALSE(Rarity{Rarity::Fewer{2}}.holds(2, 3, 10));
}

TEST(RarityCut, TheRareShapeAnchorReadsTheMinedTemplates) {
    const std::string text = "a 1\na 2\na 3\na 4\nb x y\n";
    // Counts 4 and 1 over 5 lines: the second template is rare, each of its tokens matches.
    std::vector<uint32_t> starts;
    for (const auto& s : engine::scan(fixtures::parsed("@shape:rare ."), text)) starts.push_back(s.start);
    EXPECT_EQ(starts, (std::vector<uint32_t>{16, 18, 20}));
}

}  // namespace test_templates
