// Relation keywords, orbit-group keywords and the rarity cut: readers, equality and debug texts.
#include <gtest/gtest.h>

#include <string>

#include "lang/templates_rarity.h"
#include "typed/orbit.h"
#include "typed/relation.h"

namespace test_orbit_relation {

using namespace vesk;
using orbit::OrbitGroup;
using typed::Relation;

// The two arrays run in parallel and follow the numeric order of Relation::Tag, because the loop
// index is compared with the tag's value. A new tag therefore needs its entry at the same position
// in both; one put out of order fails the tag check for every entry it shifts.
TEST(Relation, EveryKeywordReadsBackToItsVariant) {
    const char* keywords[] = {"subnet", "family", "domain", "user", "host", "port", "day", "hour",
                              "month", "year", "major", "minor", "patch", "magnitude", "issuer",
                              "last4", "cc", "ext", "dir", "name", "oui", "algo", "len", "prefix"};
    const char* variants[] = {"Subnet(None)", "Family", "Domain", "User", "Host", "Port", "Day", "Hour",
                              "Month", "Year", "Major", "Minor", "Patch", "Magnitude", "Issuer",
                              "Last4", "Cc", "Ext", "Dir", "Name", "Oui", "Algo", "Len", "Prefix"};
    // Only the length of keywords is checked at compile time, and the loop reads variants with the
    // same index, so the two must be extended together.
    static_assert(std::size(keywords) == Relation::count);
    for (int i = 0; i < Relation::count; ++i) {
        auto r = Relation::parse(keywords[i]);
        // This has to stop the test, since the lines below dereference r.
        ASSERT_TRUE(r) << keywords[i];
        EXPECT_EQ(static_cast<int>(r->tag), i);
        EXPECT_EQ(typed::keyword(r->tag), keywords[i]);
        EXPECT_EQ(typed::debug(*r), variants[i]);
        // A bare keyword carries no prefix, and that includes subnet, which is why its debug text
        // is Subnet(None).
        EXPECT_FALSE(r->prefix);
    }
}

TEST(Relation, RefusesAnythingButAnExactKeyword) {
    // The match is on the whole word, with case and spaces counting. A subnet with a prefix is
    // refused at this level; OrbitGroup::parse is the reader that accepts subnet/24.
    for (const char* w : {"Subnet", "subnet/24", "Last4", "", " day", "day ", "DAY"}) {
        EXPECT_FALSE(Relation::parse(w)) << w;
    }
}

TEST(Relation, SubnetsAreEqualOnlyWithTheSamePrefix) {
    EXPECT_EQ(Relation::subnet(std::nullopt), Relation::subnet(std::nullopt));
    EXPECT_EQ(Relation::subnet(24), Relation::subnet(24));
    EXPECT_NE(Relation::subnet(24), Relation::subnet(std::nullopt));
    EXPECT_NE(Relation::subnet(24), Relation::subnet(16));
    EXPECT_EQ(typed::debug(Relation::subnet(24)), "Subnet(Some(24))");
    // The prefix of a relation without data never takes part.
    EXPECT_EQ((Relation{Relation::Tag::Day, 3}), Relation::of(Relation::Tag::Day));
}

TEST(OrbitGroup, ReadsNamedGroupsRelationsAndSubnetPrefixes) {
    // Only subnet takes a prefix, from 0 to 128 inclusive, so port/8 and subnet/129 give no group.
    // The spelling counts too: subnet/0128 is refused although its digits amount to 128.
    struct Case {
        const char* word;
        const char* debug;  // empty: no group
    } cases[] = {
        {"identity", "Identity"},  {"case", "Case"},      {"notation", "Notation"},
        {"shape", "Shape"},        {"e8", "E8"},          {"ip", "Ip"},
        {"url", "Url"},            {"time", "Time"},      {"path", "Path"},
        {"fold", "Fold"},          {"numeric", "Numeric"}, {"day", "Typed(Day)"},
        {"subnet", "Typed(Subnet(None))"},
        {"subnet/24", "Typed(Subnet(Some(24)))"},
        {"subnet/0", "Typed(Subnet(Some(0)))"},
        {"subnet/128", "Typed(Subnet(Some(128)))"},
        {"subnet/129", ""},        {"port/8", ""},        {"subnet/", ""},
        {"subnet/0128", ""},       {"/24", ""},           {"subnet/2a", ""},
        {"subnet/24/8", ""},       {"Case", ""},          {"", ""},
        {"nope", ""},
    };
    for (const auto& c : cases) {
        auto g = OrbitGroup::parse(c.word);
        // An empty debug text marks a word that must be refused, so such a row expects no value
        // and never dereferences g.
        if (c.debug[0] == '\0') {
            EXPECT_FALSE(g) << c.word;
        } else {
            ASSERT_TRUE(g) << c.word;
            EXPECT_EQ(orbit::debug(*g), c.debug) << c.word;
        }
    }
}

TEST(OrbitGroup, TypedGroupsCompareTheirRelationAndPrefix) {
    auto s24 = OrbitGroup::parse("subnet/24");
    auto s = OrbitGroup::parse("subnet");
    ASSERT_TRUE(s24 && s);
    EXPECT_NE(*s24, *s);
    EXPECT_EQ(*s24, *OrbitGroup::parse("subnet/24"));
    // Both sides are Typed groups, so only the relation inside tells them apart, while ip and case
    // on the next line differ as groups.
    EXPECT_NE(*OrbitGroup::parse("day"), *OrbitGroup::parse("hour"));
    EXPECT_NE(*OrbitGroup::parse("ip"), *OrbitGroup::parse("case"));
    EXPECT_EQ(orbit::keyword(OrbitGroup::Tag::E8), "e8");
}

TEST(Rarity, ParsesCountsAndShares) {
    using templates::Rarity;
    // A share is held in hundredths of a percent, so 0.25% becomes 25 and 100% becomes 10000. A
    // single decimal counts as tenths: 2.5% gives 250. Digits may be missing on one side of the
    // point, and leading zeros do not matter.
    struct Case {
        const char* text;
        const char* debug;
    } cases[] = {
        {"5", "Fewer(5)"},       {"4294967295", "Fewer(4294967295)"},
        {"1%", "Share(100)"},    {"5%", "Share(500)"},
        {"0.25%", "Share(25)"},  {"0.01%", "Share(1)"},
        {"100%", "Share(10000)"}, {"100.00%", "Share(10000)"},
        {"2.5%", "Share(250)"},  {".5%", "Share(50)"},
        {"1.%", "Share(100)"},   {"000100.0%", "Share(10000)"},
    };
    for (const auto& c : cases) {
        auto r = Rarity::parse(c.text);
        // The streamed r.error() is evaluated only when the assertion fails, so it is not called
        // on an ok result.
        ASSERT_TRUE(r.is_ok()) << c.text << ": " << r.error();
        EXPECT_EQ(templates::debug(*r), c.debug) << c.text;
    }
    // The default value is Mean, a third form that none of the texts above produces.
    EXPECT_EQ(templates::debug(Rarity{}), "Mean");
}

TEST(Rarity, RefusalMessagesAreExact) {
    using templates::Rarity;
    const std::string zero = "a cut of 0 lines holds of nothing; write the count a rare template stays under";
    // Zero is judged by value, not spelling, so 000 gets the same message. Unlike the messages in
    // the table below, this one does not quote the input.
    EXPECT_EQ(Rarity::parse("0").error(), zero);
    EXPECT_EQ(Rarity::parse("000").error(), zero);
    // The large shares probe 32-bit limits in turn. 42949672% is 4294967200 hundredths, which
    // still fits, so it fails only the range check. 42949672.96% is 4294967296, one past the
    // maximum, and is called too large. In 4294967296% the whole part alone does not fit, which
    // gives the number message instead.
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        // Each way a share can fail has its own message.
        {"0%", "\"0%\": a share is above 0% and at most 100%"},
        {"0.00%", "\"0.00%\": a share is above 0% and at most 100%"},
        {"100.01%", "\"100.01%\": a share is above 0% and at most 100%"},
        {"42949672%", "\"42949672%\": a share is above 0% and at most 100%"},
        {"1.234%", "\"1.234%\" is not a share; write a percentage to hundredths, as in 1% or 0.25%"},
        {"%", "\"%\" is not a share; write a percentage to hundredths, as in 1% or 0.25%"},
        {".%", "\".%\" is not a share; write a percentage to hundredths, as in 1% or 0.25%"},
        {"1..5%", "\"1..5%\" is not a share; write a percentage to hundredths, as in 1% or 0.25%"},
        {"-1%", "\"-1%\" is not a share; write a percentage to hundredths, as in 1% or 0.25%"},
        {"42949673%", "\"42949673%\" is too large a share"},
        {"42949672.96%", "\"42949672.96%\" is too large a share"},
        {"4294967296%", "\"4294967296%\": number too large to fit in target type"},
        {"99999999999999999999%", "\"99999999999999999999%\": number too large to fit in target type"},
        // A count is all digits and fits in 32 bits.
        {"", "\"\" is not a count of lines or a share; write 5 or 1%"},
        {"1.5", "\"1.5\" is not a count of lines or a share; write 5 or 1%"},
        {"-5", "\"-5\" is not a count of lines or a share; write 5 or 1%"},
        {"5.0", "\"5.0\" is not a count of lines or a share; write 5 or 1%"},
        {"4294967296", "\"4294967296\": number too large to fit in target type"},
    };
    for (const auto& c : cases) {
        auto r = Rarity::parse(c.text);
        ASSERT_TRUE(r.is_err()) << c.text;
        EXPECT_EQ(r.error(), c.message);
    }
}

TEST(Rarity, EqualityComparesFormAndNumber) {
    using templates::Rarity;
    EXPECT_EQ(Rarity{}, Rarity{Rarity::Mean{}});
    EXPECT_EQ(Rarity{Rarity::Fewer{5}}, Rarity{Rarity::Fewer{5}});
    EXPECT_NE(Rarity{Rarity::Fewer{5}}, Rarity{Rarity::Fewer{6}});
    // The same number under a different form must not compare equal: 5 lines is not 5 hundredths
    // of a percent.
    EXPECT_NE(Rarity{Rarity::Fewer{5}}, Rarity{Rarity::Share{5}});
}

}  // namespace test_orbit_relation
