// Orbit canonical forms: the cases of every group, the E8 lattice steps, and properties on random
// token texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "typed/e8.h"
#include "typed/orbit.h"
#include "typed/orbit_fold.h"
#include "base/utf8.h"
#include "values/civil.h"

namespace test_orbit {

using namespace vesk;
using orbit::OrbitGroup;
using Tag = OrbitGroup::Tag;

namespace {

std::string canon(std::string_view text, Tag tag) { return orbit::canonical(text, OrbitGroup::of(tag)); }

// Fixes the clock and the zone offset for one test and puts them back after it.
struct ClockGuard {
    int64_t now = typed::NOW_OVERRIDE.load();
    int32_t tz = typed::TZ_OFFSET.load();
    ClockGuard(int64_t fixed_now, int32_t fixed_tz) {
        typed::NOW_OVERRIDE.store(fixed_now);
        typed::TZ_OFFSET.store(fixed_tz);
    }
    ~ClockGuard() {
        typed::NOW_OVERRIDE.store(now);
        typed::TZ_OFFSET.store(tz);
    }
};

}  // namespace

TEST(Canonical, TableOfGroupsAndTexts) {
    ClockGuard clock(1700000000, 0);
    struct Case {
        Tag tag;
        const char* text;
        const char* want;
    };
    const Case cases[] = {
        {Tag::Identity, "ÄBC", "ÄBC"},
        {Tag::Case, "ÄBC", "äbc"},
        {Tag::Case, "ΟΔΟΣ", "οδος"},
        {Tag::Notation, "α", "alpha"},
        {Tag::Notation, "Α", "alpha"},
        {Tag::Notation, "\\alpha", "alpha"},
        {Tag::Notation, "\\\\Alpha", "alpha"},
        {Tag::Notation, "ALPHA", "alpha"},
        {Tag::Notation, "ο", "ο"},
        {Tag::Notation, "\\α", "α"},
        {Tag::Notation, "Ω", "omega"},
        {Tag::Shape, "Abc-12", "VCC.DD"},
        {Tag::Shape, "é", ".."},
        {Tag::Shape, "Yy", "CC"},
        {Tag::E8, "", "E8[0,0,0,0,0,0,0,0]"},
        {Tag::E8, "abc", "E8[0,0,0,0,0,2,4,6]"},
        {Tag::E8, "ebb", "E8[0,0,0,0,0,2,4,6]"},
        {Tag::Ip, "010.000.000.001", "10.0.0.1"},
        {Tag::Ip, "2001:DB8:0:0:0:0:0:1", "2001:db8::1"},
        {Tag::Ip, "1:0:0:1:0:0:0:1", "1:0:0:1::1"},
        {Tag::Ip, "1:0:0:1:0:0:1:1", "1::1:0:0:1:1"},
        {Tag::Ip, "::ffff:102:304", "::ffff:1.2.3.4"},
        {Tag::Ip, "10.0.0.256", "10.0.0.256"},
        {Tag::Url, "HTTP://User@Host:80/a%7eb?q=%3d", "http://User@host/a~b?q=%3D"},
        {Tag::Url, "https://x:8443", "https://x:8443/"},
        {Tag::Url, "HTTP:/x/Y", "HTTP:/x/Y"},
        {Tag::Url, "http://h:080", "http://h/"},
        {Tag::Url, "http://h:", "http://h:/"},
        {Tag::Url, "gopher://h:70#Frag%7e", "gopher://h:70/#Frag~"},
        {Tag::Url, "a://u@v@H:99999999999999999999999/", "a://u@v@h:99999999999999999999999/"},
        {Tag::Url, "http://h:99999999999999999999999/", "http://h:99999999999999999999999/"},
        {Tag::Time, "2021-01-01T00:00:00Z", "1609459200.000000000"},
        {Tag::Time, "2021-01-01T01:00:00+01:00", "1609459200.000000000"},
        {Tag::Time, "10:00:00.5", "t36000.500000000"},
        {Tag::Time, "00:30+01:00", "t-1800.000000000"},
        {Tag::Time, "yesterday", "yesterday"},
        {Tag::Path, "C:\\a\\b", "C:/a/b"},
        {Tag::Fold, "Café", "cafe"},
        {Tag::Fold, "ﬁ", "fi"},
        {Tag::Fold, "ＡＢＣ", "abc"},
        {Tag::Numeric, "1,000.50", "1000.5"},
        {Tag::Numeric, "1000.5", "1000.5"},
        {Tag::Numeric, "-0", "0"},
        {Tag::Numeric, "0x1F", "31"},
        {Tag::Numeric, "abc", "abc"},
        {Tag::Identity, "a\xFFz", "a\xEF\xBF\xBDz"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(canon(c.text, c.tag), c.want) << orbit::debug(OrbitGroup::of(c.tag)) << " " << c.text;
    }
}

TEST(Canonical, TimeFollowsTheProcessSettings) {
    {
        ClockGuard clock(1700000000, 0);
        EXPECT_EQ(canon("2021-01-01T00:00:00", Tag::Time), "1609459200.000000000");
    }
    {
        ClockGuard clock(1700000000, 3600);
        EXPECT_EQ(canon("2021-01-01T00:00:00", Tag::Time), "1609455600.000000000");
        // A written zone wins over the default one.
        EXPECT_EQ(canon("2021-01-01T00:00:00Z", Tag::Time), "1609459200.000000000");
    }
}

TEST(Canonical, TypedGroupsUseRelationKeys) {
    using typed::Relation;
    EXPECT_EQ(orbit::canonical("10.1.2.3", OrbitGroup::typed(Relation::subnet(16))), "subnet:10.1.0.0/16");
    EXPECT_EQ(orbit::canonical("10.1.2.3", OrbitGroup::typed(Relation::subnet(std::nullopt))), "subnet:10.1.2.0/24");
    EXPECT_EQ(orbit::canonical("http://Srv/x", OrbitGroup::typed(Relation::of(Relation::Tag::Host))), "host:srv");
    EXPECT_EQ(orbit::canonical("nohost", OrbitGroup::typed(Relation::of(Relation::Tag::Host))), "?nohost");
    EXPECT_EQ(orbit::canonical("2021-03-04", OrbitGroup::typed(Relation::of(Relation::Tag::Day))), "day:2021-03-04");
}

TEST(E8, SnapCosetRaisesTiesAndFixesTheSum) {
    // Even coset: odd coordinates go up; the sum 10 is off by 2, so the first coordinate that was
    // raised comes down by 2.
    EXPECT_EQ(e8::snap_coset({3, 4, 2, 0, 0, 0, 0, 0}, 0), (e8::Point{2, 4, 2, 0, 0, 0, 0, 0}));
    // Nothing moved: the first coordinate goes up by 2.
    EXPECT_EQ(e8::snap_coset({4, 4, 2, 0, 0, 0, 0, 0}, 0), (e8::Point{6, 4, 2, 0, 0, 0, 0, 0}));
    // Odd coset: everything raised, the sum 18 is off, the first comes down by 2.
    EXPECT_EQ(e8::snap_coset({4, 4, 2, 0, 0, 0, 0, 0}, 1), (e8::Point{3, 5, 3, 1, 1, 1, 1, 1}));
    EXPECT_EQ(e8::snap_coset({-1, 0, 0, 0, 0, 0, 0, 1}, 0), (e8::Point{-2, 0, 0, 0, 0, 0, 0, 2}));
    EXPECT_EQ(e8::snap_coset({0, 0, 0, 0, 0, 0, 0, 0}, 0), (e8::Point{0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(E8, DominantPointsHaveNonNegativeProductsWithEveryRoot) {
    std::mt19937_64 rng(11);
    std::uniform_int_distribution<int> coord(-12, 12);
    for (int n = 0; n < 2000; ++n) {
        e8::Point p{};
        for (auto& x : p) x = 2 * coord(rng);
        const e8::Point q = e8::dominant(e8::snap_coset(p, 0));
        // Still an E8 point: coordinates of one parity, sum divisible by 4 (reflections may move it
        // to the odd coset).
        int64_t sum = 0, norm_q = 0, norm_s = 0;
        const e8::Point s = e8::snap_coset(p, 0);
        for (size_t i = 0; i < 8; ++i) {
            EXPECT_EQ((q[i] - q[0]) % 2, 0);
            sum += q[i];
            norm_q += q[i] * q[i];
            norm_s += s[i] * s[i];
        }
        EXPECT_EQ(sum % 4, 0);
        EXPECT_EQ(norm_q, norm_s);  // reflections keep the length
        // The chamber's walls: the first root, x0 + x1 >= 0, and x0 <= x1 <= ... <= x6.
        EXPECT_GE(q[0] - q[1] - q[2] - q[3] - q[4] - q[5] - q[6] + q[7], 0);
        EXPECT_GE(q[1] + q[0], 0);
        for (size_t i = 0; i + 1 < 7; ++i) EXPECT_LE(q[i], q[i + 1]);
        EXPECT_EQ(e8::dominant(q), q);
    }
}

namespace {

// Random token-like texts: letters, digits, punctuation of addresses, URLs and numbers, a few
// non-ASCII letters, and now and then a whole typed token.
std::vector<std::string> random_texts(size_t count, uint64_t seed) {
    static const std::vector<std::string> pieces = {
        "a", "B", "z", "Q", "0", "7", "9", ".", ":", "/", "\\", "-", "_", ",", "%", "@", "?", "#", "=",
        "é", "Ä", "ß", "Σ", "α", "ﬁ", "Ａ", "İ", "x", "e", " ", "\xFF", "::", "http://", "%7e", "%2F"};
    static const std::vector<std::string> whole = {
        "10.0.0.1", "2001:DB8::1", "HTTP://User@Host:80/a%7eb?q=%3d", "2021-03-04T10:00:00Z", "Mar  4 10:00:00",
        "10:00:00.5", "1,000.50", "0x1F", "C:\\a\\b", "Café", "\\alpha", "/x/a.TXT", "a@b.c", "1.2.3"};
    std::mt19937_64 rng(seed);
    std::vector<std::string> out;
    for (size_t i = 0; i < count; ++i) {
        if (rng() % 4 == 0) {
            out.push_back(whole[rng() % whole.size()]);
            continue;
        }
        std::string s;
        const size_t n = rng() % 12;
        for (size_t k = 0; k < n; ++k) s += pieces[rng() % pieces.size()];
        out.push_back(std::move(s));
    }
    return out;
}

}  // namespace

// The groups whose canonical form is itself a text of the group's own kind map it to itself.
// Shape, E8 and Typed forms are summaries in another alphabet (a class string, a lattice point,
// a keyed name) and are checked by their own shape instead.
TEST(Canonical, IdempotentOnRandomTokenTexts) {
    ClockGuard clock(1700000000, 7200);
    const Tag textual[] = {Tag::Identity, Tag::Case, Tag::Notation, Tag::Ip,   Tag::Url,
                           Tag::Time,     Tag::Path, Tag::Fold,     Tag::Numeric};
    for (const std::string& text : random_texts(4000, 5)) {
        for (Tag tag : textual) {
            const std::string once = canon(text, tag);
            EXPECT_EQ(canon(once, tag), once) << orbit::debug(OrbitGroup::of(tag)) << " " << text;
        }
        const std::string shape = canon(text, Tag::Shape);
        EXPECT_EQ(shape.size(), text.size());
        EXPECT_EQ(shape.find_first_not_of("DVC."), std::string::npos);
        // Both forms are stable summaries: the same text always gives the same one.
        EXPECT_EQ(canon(text, Tag::E8), canon(std::string(text), Tag::E8));
        EXPECT_EQ(canon(text, Tag::E8).rfind("E8[", 0), 0u);
        for (int r = 0; r < typed::Relation::count; ++r) {
            const auto group = OrbitGroup::typed(typed::Relation::of(static_cast<typed::Relation::Tag>(r)));
            const std::string form = orbit::canonical(text, group);
            const std::string name(typed::keyword(group.relation.tag));
            EXPECT_TRUE(form.rfind(name + ":", 0) == 0 || form.rfind("?", 0) == 0) << form;
        }
    }
}

TEST(Canonical, EqualFormsAreTheSameValue) {
    // Differential check of two roads: Case and Fold agree with each other on plain ASCII words.
    for (const std::string& text : random_texts(2000, 9)) {
        bool ascii = true;
        for (unsigned char c : text) ascii = ascii && c < 0x80;
        if (ascii) {
            EXPECT_EQ(canon(text, Tag::Case), canon(text, Tag::Fold)) << text;
        }
    }
}

// The per-code-point tables of Fold and Case against the facade's whole-text road: every code
// point of the BMP alone, and random mixes with capital sigmas, marks and invalid bytes.
TEST(Canonical, FoldAndCaseTablesAgreeWithTheWholeTextRoad) {
    for (char32_t cp = 1; cp < 0x10000; ++cp) {
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        const std::string one = utf8::encode(cp);
        ASSERT_EQ(orbit::fold_text(one), orbit::fold_text_slow(one)) << std::hex << static_cast<uint32_t>(cp);
        ASSERT_EQ(orbit::lower_text(one), orbit::lower_text_slow(one)) << std::hex << static_cast<uint32_t>(cp);
    }
    const std::vector<std::string> pieces = {"a", "Z", "Σ", "ϹΣ", " ", "é", "e\xCC\x81", "ﬁ", "İ", "\xFF", "\xE2\x82",
                                             "𝐀", "Ω", "ǅ", "ß", "Ａ", "ὈΔΥΣΣΕΎΣ", "\xCC\x81"};
    std::mt19937_64 rng(17);
    for (int n = 0; n < 5000; ++n) {
        std::string s;
        const size_t len = rng() % 8;
        for (size_t k = 0; k < len; ++k) s += pieces[rng() % pieces.size()];
        EXPECT_EQ(orbit::fold_text(s), orbit::fold_text_slow(s)) << s;
        EXPECT_EQ(orbit::lower_text(s), orbit::lower_text_slow(s)) << s;
    }
    EXPECT_EQ(canon("ΟΔΟΣ ΟΔΟΣ", Tag::Case), "οδος οδος");
    EXPECT_EQ(canon("ΟΔΟΣ", Tag::Fold), "οδος");
}

// The folded byte search under Case rests on one fact of the Unicode tables: besides ASCII
// itself, only the Kelvin sign lowercases into ASCII. Checked over every code point, so a table
// that grows another such character fails here rather than losing matches.
TEST(CaseSearchNeedle, OnlyTheKelvinSignLowercasesIntoAscii) {
    std::vector<char32_t> into_ascii;
    for (char32_t cp = 0x80; cp <= 0x10FFFF; ++cp) {
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        const std::string lower = orbit::lower_text(utf8::encode(cp));
        if (std::all_of(lower.begin(), lower.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
            into_ascii.push_back(cp);
    }
    EXPECT_EQ(into_ascii, std::vector<char32_t>{0x212A});
    EXPECT_EQ(orbit::lower_text("\xE2\x84\xAA"), "k");
}

TEST(CaseSearchNeedle, AsciiLiteralsWithoutAK) {
    EXPECT_EQ(orbit::case_search_needle("ERROR_9"), "error_9");
    EXPECT_EQ(orbit::case_search_needle("eRr"), "err");
    EXPECT_EQ(orbit::case_search_needle(""), "");
    EXPECT_EQ(orbit::case_search_needle("Kafka"), std::nullopt);
    EXPECT_EQ(orbit::case_search_needle("ok"), std::nullopt);
    EXPECT_EQ(orbit::case_search_needle("caf\xC3\xA9"), std::nullopt);
}

}  // namespace test_orbit
