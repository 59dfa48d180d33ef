/*
 * Checks how version and IP texts are read, ordered and written back, first with tables of chosen
 * inputs and then with random ones. Text goes through a parser into a value, and the checks look
 * at its fields, its order or its reformatted text. Operands that must be readable go through
 * helpers that throw, while address tables turn a refusal into a word, so good and bad inputs
 * share one table. The random tests use fixed seeds, so a failing input comes up again on the next
 * run.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "values/ip.h"
#include "values/version.h"

namespace test_version_ip {

using namespace vesk::typed;

namespace {

// Returns a plain value so that calls nest inside expectations. The exception for unreadable text
// ends the running test as failed, so a typo in a table cannot pass for a comparison result.
Version ver(const char* text) {
    std::optional<Version> v = Version::parse(text);
    if (!v) throw std::runtime_error(std::string("test version does not read: ") + text);
    return *v;
}

// Covers reading and writing in one step. "none" holds neither a dot nor a colon, so it cannot be
// mistaken for an address.
std::string shown_ip(const char* text) {
    std::optional<IpAddr> ip = parse_ip(text);
    return ip ? format_ip(*ip) : "none";
}

IpAddr ip(const char* text) {
    std::optional<IpAddr> a = parse_ip(text);
    if (!a) throw std::runtime_error(std::string("test address does not read: ") + text);
    return *a;
}

}  // namespace

TEST(VersionParse, Table) {
    // The build text after "+" leaves no trace in the value, and the pre-release is split at its
    // dots.
    EXPECT_EQ(ver("v1.2.3-rc.1+build.5").debug(),
              R"(Version { parts: [Decimal { neg: false, int: "1", frac: "" }, Decimal { neg: false, int: "2", frac: "" }, )"
              R"(Decimal { neg: false, int: "3", frac: "" }], pre: Some(["rc", "1"]) })");
    // This hyphen comes after the "+", so it belongs to the build text and starts no pre-release.
    EXPECT_EQ(ver("1.2.3+x-y").pre, std::nullopt);
    EXPECT_EQ(ver("V010").parts.at(0).display(), "10");
    EXPECT_EQ(ver(" 2 ").debug(), R"(Version { parts: [Decimal { neg: false, int: "2", frac: "" }], pre: None })");
    // Identifiers are kept as written, even empty ones.
    EXPECT_EQ(*ver("1-a..b").pre, (std::vector<std::string>{"a", "", "b"}));
    // Only the first hyphen separates; later ones stay inside the identifier.
    EXPECT_EQ(*ver("1-x-y").pre, (std::vector<std::string>{"x-y"}));
    // A pre-release that is empty as a whole is refused, although "1-a..b" may hold an empty
    // identifier. The last text starts with a non-ASCII digit, which does not count as a number.
    for (const char* text : {"1.2.3-", "1..2", "1.2.", ".1", "v", "V", "", "1.a", "vv1", "1.2.3 beta", "+1", "-1",
                             "1.-2", "v.1", "\u0661.2"})
        EXPECT_FALSE(Version::parse(text).has_value()) << text;
}

TEST(VersionCompare, PairsFromTheOrder) {
    struct Case {
        const char* lo;
        const char* hi;
    };
    // Numbers decide before any pre-release, so 1.2.3 is below 1.2.4-rc. Among identifiers,
    // numeric ones compare by value (2 before 10) and come before words, words compare by
    // character code ("B" is 66, "a" is 97), and a longer list beats its own prefix.
    const Case less[] = {
        {"1.2.3-rc", "1.2.3"},          {"1.2.3-alpha.1", "1.2.3-alpha.beta"}, {"1.2.3-alpha", "1.2.3-alpha.1"},
        {"1.2.3-2", "1.2.3-10"},        {"1.9", "1.10"},                       {"1.2.3-beta", "1.2.3-beta2"},
        {"1.2.3-B", "1.2.3-a"},         {"1.2.3", "1.2.4-rc"},                 {"0.9.9", "1"},
        {"1.0.0-rc.1", "1.0.0-rc.1.0"},
    };
    for (const Case& c : less) {
        EXPECT_EQ(Version::compare(ver(c.lo), ver(c.hi)), std::strong_ordering::less) << c.lo << " < " << c.hi;
        EXPECT_EQ(Version::compare(ver(c.hi), ver(c.lo)), std::strong_ordering::greater) << c.hi << " > " << c.lo;
    }
    // Here lo and hi are just two operands. Leading zeros and build text do not count, and a
    // missing part counts as zero.
    const Case equal[] = {{"01.2", "1.2"}, {"1.2", "1.2.0"}, {"v1.2.3+a", "1.2.3+b"}, {"1-01", "1-1"}, {"1.0-rc", "1-rc"}};
    for (const Case& c : equal) EXPECT_EQ(Version::compare(ver(c.lo), ver(c.hi)), std::strong_ordering::equal) << c.lo;
}

TEST(VersionCompare, SortingIsConsistentWithPairwiseOrder) {
    std::vector<std::string> texts = {"1.2.3",       "1.2.3-rc.1", "1.2.3-rc.2", "1.2.3-rc.10", "1.2.3-alpha",
                                      "1.10",        "1.9.9",      "2",          "1.2",         "1.2.3-0",
                                      "1.2.3-alpha.beta", "0.0.1", "1.2.3-rc"};
    std::vector<Version> vs;
    for (const std::string& t : texts) vs.push_back(ver(t.c_str()));
    std::sort(vs.begin(), vs.end(), [](const Version& a, const Version& b) { return Version::compare(a, b) < 0; });
    // Checks every pair, not just neighbours, because an order that is not transitive could still
    // look right between neighbours. Starting j at i also compares each version with itself.
    for (size_t i = 0; i < vs.size(); ++i)
        for (size_t j = i; j < vs.size(); ++j) EXPECT_TRUE(Version::compare(vs[i], vs[j]) <= 0);
}

TEST(ParseIp, Ipv4) {
    // Leading zeros do not mean octal: "010" is ten, not eight. An octet may have at most three
    // digits, so "0004" is refused below.
    EXPECT_EQ(shown_ip("192.168.001.010"), "192.168.1.10");
    EXPECT_EQ(shown_ip(" 10.0.0.1 "), "10.0.0.1");
    EXPECT_EQ(shown_ip("0.0.0.0"), "0.0.0.0");
    EXPECT_EQ(shown_ip("255.255.255.255"), "255.255.255.255");
    for (const char* text : {"1..2.3", "1.2.3", "256.1.1.1", "1.2.3.4.", ".1.2.3", "1.2.3.4.5", "1.2.3.0004", "1.2.3.a",
                             "", "1.2.3.-4", "1.2.3.+4", "1.2.3.4/8"})
        EXPECT_EQ(shown_ip(text), "none") << text;
    EXPECT_TRUE(ip("1.2.3.4").is_v4());
    // The first octet is the most significant byte.
    EXPECT_EQ(ip("1.2.3.4").as_u128(), 0x01020304u);
}

TEST(ParseIp, Ipv6AndItsText) {
    struct Case {
        const char* text;
        const char* expect;
    };
    // A dotted tail fills two groups: 1.2 gives 0x0102 and 3.4 gives 0x0304, hence "102:304". With
    // five groups before it, "::" stands for the one group left; with six, nothing is left for it
    // and the text is refused. Output is dotted only for the ::ffff: form.
    const Case cases[] = {
        {"::", "::"},
        {"::1", "::1"},
        {"fe80::", "fe80::"},
        {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8"},
        {"2001:DB8:0:0:0:0:0:1", "2001:db8::1"},
        {"2001:0db8:0000:0000:0001:0000:0000:0001", "2001:db8::1:0:0:1"},  // first of two equal runs
        {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},                  // a single zero group stays
        {"1:0:0:2:0:0:0:3", "1:0:0:2::3"},                                  // the longer run wins
        {"0:0:0:0:0:ffff:102:304", "::ffff:1.2.3.4"},
        {"1::2:3", "1::2:3"},
        {"::2:3:4:5:6:7:8", "0:2:3:4:5:6:7:8"},  // one zero group is never "::"
        {"1:2:3:4:5:6:7::", "1:2:3:4:5:6:7:0"},
        {"\u00a0::1\t", "::1"},
        {"1:2:3:4:5:6:7::8", "none"},
        {"1::2::3", "none"},
        // The last 32 bits as a dotted quad: after six groups, or after "::" and at most five.
        {"::ffff:1.2.3.4", "::ffff:1.2.3.4"},
        {"::FFFF:001.002.3.4", "::ffff:1.2.3.4"},
        {"::1.2.3.4", "::102:304"},
        {"1::1.2.3.4", "1::102:304"},
        {"a:b:c:d:e:f:1.2.3.4", "a:b:c:d:e:f:102:304"},
        {"1:2:3:4:5::1.2.3.4", "1:2:3:4:5:0:102:304"},
        {"1:2:3:4:5:6::1.2.3.4", "none"},
        {"1:2:3:4:5:6:7:1.2.3.4", "none"},
        {"a:b:c:d:e:1.2.3.4", "none"},
        {":1.2.3.4", "none"},
        {"::ffff:1.2.3", "none"},
        {"::ffff:1.2.3.256", "none"},
        {"::ffff:1.2.3.4.5", "none"},
        {"::1.2.3.4:5", "none"},
        {"1.2.3.4::", "none"},
        {"::1.2.3.4::", "none"},
        {":::", "none"},
        {"1:2:3:4:5:6:7", "none"},
        {"1:2:3:4:5:6:7:8:9", "none"},
        {"12345::", "none"},
        {"fe80::1%eth0", "none"},
        {":1::", "none"},
        {"1:", "none"},
        {":1", "none"},
        {"g::", "none"},
        {"[::1]", "none"},
        {"1:::2", "none"},
    };
    for (const Case& c : cases) EXPECT_EQ(shown_ip(c.text), c.expect) << c.text;
    EXPECT_FALSE(ip("::").is_v4());
    EXPECT_EQ(ip("::1").as_u128(), 1u);
    EXPECT_NE(ip("::"), ip("0.0.0.0"));  // the family is part of the value
}

TEST(ParseIp, FormattedTextReadsBackToTheSameAddress) {
    std::mt19937_64 rng(3);
    for (int i = 0; i < 2000; ++i) {
        std::array<uint16_t, 8> g{};
        // About a third of the groups are forced to zero. Purely random 16-bit groups would be
        // zero once in 65536 draws, and "::" would hardly appear.
        for (uint16_t& x : g) x = (rng() % 3 == 0) ? 0 : static_cast<uint16_t>(rng());
        if (i % 4 == 0) g = {0, 0, 0, 0, 0, 0xffff, g[6], g[7]};  // mapped: written with a dotted quad
        const IpAddr a = IpAddr::v6(g);
        const std::string text = format_ip(a);
        std::optional<IpAddr> back = parse_ip(text);
        ASSERT_TRUE(back.has_value()) << text;
        EXPECT_EQ(*back, a) << text;
    }
}

TEST(ParseCidr, Table) {
    std::optional<Cidr> c = parse_cidr("10.1.2.3/8");
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(format_ip(c->addr), "10.1.2.3");  // host bits kept
    EXPECT_EQ(c->prefix, 8);
    // A sign is accepted as long as the value stays in range, so "-0" reads as 0 while "-1" is
    // refused below.
    EXPECT_EQ(parse_cidr("1.2.3.4/+24")->prefix, 24);
    EXPECT_EQ(parse_cidr("1.2.3.4/-0")->prefix, 0);
    EXPECT_EQ(parse_cidr(" ::/0 ")->prefix, 0);
    EXPECT_EQ(parse_cidr("::1/128")->prefix, 128);
    EXPECT_EQ(parse_cidr("1.2.3.4/32")->prefix, 32);
    EXPECT_EQ(parse_cidr("1.2.3.4/008")->prefix, 8);
    // A mapped address keeps the IPv6 width: 104 is the 96 leading bits plus 8 of the dotted part.
    EXPECT_EQ(format_ip(parse_cidr("::ffff:10.0.0.0/104")->addr), "::ffff:10.0.0.0");
    // The limit follows the family, 32 or 128. The twenty-digit prefix exceeds 64 bits and must be
    // refused, not wrapped into range.
    for (const char* text : {"10.0.0.0/33", "1.2.3.4/", "1.2.3.4", "::/129", "1.2.3.4/-1", "1.2.3.4/+", "1.2.3.4/8/8",
                             "1.2.3/8", "/8", "1.2.3.4/ 8", "1.2.3.4/99999999999999999999", "1.2.3.4/0x8"})
        EXPECT_FALSE(parse_cidr(text).has_value()) << text;
}

TEST(IpInCidr, Membership) {
    // The second address is the block's base and may carry host bits; with prefix 8 only the
    // leading 10 is compared.
    EXPECT_TRUE(ip_in_cidr(ip("10.9.8.7"), ip("10.1.2.3"), 8));
    EXPECT_FALSE(ip_in_cidr(ip("10.9.8.7"), ip("11.0.0.0"), 8));
    EXPECT_TRUE(ip_in_cidr(ip("255.1.2.3"), ip("0.0.0.0"), 0));
    EXPECT_FALSE(ip_in_cidr(ip("1.2.3.4"), ip("::"), 0));  // no IPv4 address is in an IPv6 block
    EXPECT_FALSE(ip_in_cidr(ip("::ffff:102:304"), ip("1.2.3.4"), 32));
    EXPECT_TRUE(ip_in_cidr(ip("1.2.3.4"), ip("1.2.3.4"), 32));
    EXPECT_FALSE(ip_in_cidr(ip("1.2.3.5"), ip("1.2.3.4"), 32));
    // 5 and 4 differ only in the lowest bit, which prefix 31 leaves out.
    EXPECT_TRUE(ip_in_cidr(ip("1.2.3.5"), ip("1.2.3.4"), 31));
    EXPECT_FALSE(ip_in_cidr(ip("1.2.3.5"), ip("1.2.3.4"), 200));  // at or above the width: all bits
    EXPECT_TRUE(ip_in_cidr(ip("1.2.3.4"), ip("1.2.3.4"), 200));
    EXPECT_TRUE(ip_in_cidr(ip("2001:db8::ffff"), ip("2001:db8::"), 32));
    // db8 and db9 differ in the 32nd bit, the last one this prefix covers.
    EXPECT_FALSE(ip_in_cidr(ip("2001:db9::"), ip("2001:db8::"), 32));
    EXPECT_TRUE(ip_in_cidr(ip("2001:db8::1"), ip("2001:db8::1"), 128));
    EXPECT_FALSE(ip_in_cidr(ip("2001:db8::1"), ip("2001:db8::"), 128));
    EXPECT_TRUE(ip_in_cidr(ip("8000::"), ip("ffff::"), 1));
    EXPECT_FALSE(ip_in_cidr(ip("7fff::"), ip("ffff::"), 1));
}

TEST(IpInCidr, AgreesWithABitByBitOracle) {
    std::mt19937_64 rng(11);
    for (int i = 0; i < 5000; ++i) {
        std::array<uint16_t, 8> ga{}, gb{};
        for (size_t k = 0; k < 8; ++k) {
            ga[k] = static_cast<uint16_t>(rng());
            // Each group of the second address is a copy with a one in four chance of a single
            // flipped bit. About a tenth of the pairs end up identical (0.75 to the eighth power),
            // so long prefixes also get true answers.
            gb[k] = rng() % 4 ? ga[k] : static_cast<uint16_t>(ga[k] ^ (1u << (rng() % 16)));
        }
        const IpAddr a = IpAddr::v6(ga), b = IpAddr::v6(gb);
        // Runs from 0 to 129, so one value lies above the address width.
        const uint8_t prefix = static_cast<uint8_t>(rng() % 130);
        bool same = true;
        // The cap keeps the byte index at 15 or below when the prefix is 129.
        for (size_t bit = 0; bit < std::min<size_t>(prefix, 128); ++bit) {
            // Bits count from the top of each byte: bit 10 is in byte 1, shifted right by 5.
            const bool x = (a.bytes[bit / 8] >> (7 - bit % 8)) & 1;
            const bool y = (b.bytes[bit / 8] >> (7 - bit % 8)) & 1;
            if (x != y) same = false;
        }
        EXPECT_EQ(ip_in_cidr(a, b, prefix), same);
    }
}

TEST(ValueReaders, RandomTextsReadBackOrGiveNone) {
    // Drawn from characters that the readers know, so that some random texts are accepted.
    const std::string alphabet = "0123456789abcdefABCDEF:.:/+-vVrc ";
    std::mt19937_64 rng(5);
    for (int i = 0; i < 50000; ++i) {
        std::string text;
        const size_t len = rng() % 24;
        for (size_t k = 0; k < len; ++k) text.push_back(alphabet[rng() % alphabet.size()]);
        if (std::optional<IpAddr> a = parse_ip(text)) {
            // The formatted text reads back as the same address (IPv4-mapped text is dotted).
            const std::string shown = format_ip(*a);
            // IPv6 text with a dotted tail is passed over here; the test on formatted text covers
            // that form.
            if (shown.find('.') == std::string::npos || a->is_v4()) {
                ASSERT_EQ(parse_ip(shown), a) << text;
            }
        }
        if (std::optional<Cidr> c = parse_cidr(text)) {
            ASSERT_LE(c->prefix, c->addr.width_bits()) << text;
        }
        if (std::optional<Version> v = Version::parse(text)) {
            // An accepted version has at least one part.
            ASSERT_FALSE(v->parts.empty()) << text;
            ASSERT_TRUE(Version::compare(*v, *v) == 0) << text;
        }
    }
}

}  // namespace test_version_ip
