// Typed relations: the key of a text under each relation, the key text of field values, and the
// relatedness of two texts.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "typed/relation.h"
#include "typed/relation_keys.h"

namespace test_relations {

using namespace vesk;
using typed::Relation;
using Tag = Relation::Tag;

namespace {

std::string key_of(const Relation& r, std::string_view text) {
    auto k = r.key(text);
    return k ? *k : "<none>";
}

// Builds the relation from its tag alone; the subnet rows call Relation::subnet instead, because
// they also choose a prefix length or leave it open with nullopt.
Relation rel(Tag t) { return Relation::of(t); }

}  // namespace

TEST(RelationKey, TableOfKeys) {
    struct Case {
        Relation relation;
        const char* text;
        const char* key;
    };
    // A date with no year writes dots in its place, so it has a day key but no year key, and a
    // date with no time has no hour key. Magnitude is the power of ten at or below the absolute
    // value: -999 gives 2, 0.05 gives -2, 0x10 is 16 and gives 1, while zero has a word of its
    // own. Len counts characters, so the six bytes of héllo give 5.
    const Case cases[] = {
        {Relation::subnet(std::nullopt), "10.1.2.3", "10.1.2.0/24"},
        {Relation::subnet(16), "10.1.2.3", "10.1.0.0/16"},
        {Relation::subnet(0), "10.1.2.3", "0.0.0.0/0"},
        {Relation::subnet(64), "10.1.2.3", "10.1.2.3/64"},
        {Relation::subnet(std::nullopt), "2001:db8:1:2:3:4:5:6", "2001:db8:1:2::/64"},
        {Relation::subnet(13), "10.255.2.3", "10.248.0.0/13"},
        {Relation::subnet(std::nullopt), "server", "<none>"},
        {rel(Tag::Family), "10.0.0.1", "v4"},
        {rel(Tag::Family), "::1", "v6"},
        {rel(Tag::Family), " 10.0.0.1", "<none>"},
        {rel(Tag::Family), "10.0.0.1 x", "<none>"},
        {rel(Tag::Domain), "ann@Example.COM", "example.com"},
        {rel(Tag::User), "Ann@example.com", "Ann"},
        {rel(Tag::Host), "http://Server/x", "server"},
        {rel(Tag::Port), "http://x", "80"},
        {rel(Tag::Port), "http://x:80", "80"},
        {rel(Tag::Port), "gopher://x/", "<none>"},
        {rel(Tag::Day), "Mar  4 10:00:00", "....-03-04"},
        {rel(Tag::Hour), "Mar  4 10:00:00", "....-03-04T10"},
        {rel(Tag::Hour), "2021-03-04", "<none>"},
        {rel(Tag::Month), "2021-03-04T10:00:00Z", "2021-03"},
        {rel(Tag::Year), "2021-03-04", "2021"},
        {rel(Tag::Year), "Mar  4 10:00:00", "<none>"},
        {rel(Tag::Day), "10:00:00", "<none>"},
        {rel(Tag::Major), "1.2.3", "1"},
        {rel(Tag::Minor), "1.2.3", "1.2"},
        {rel(Tag::Patch), "1", "1.0.0"},
        {rel(Tag::Patch), "v1.2-rc.1", "1.2.0"},
        {rel(Tag::Magnitude), "123.4", "2"},
        {rel(Tag::Magnitude), "-999", "2"},
        {rel(Tag::Magnitude), "0.05", "-2"},
        {rel(Tag::Magnitude), "0.5", "-1"},
        {rel(Tag::Magnitude), "0", "zero"},
        {rel(Tag::Magnitude), "1e3", "3"},
        {rel(Tag::Magnitude), "0x10", "1"},
        {rel(Tag::Magnitude), "abc", "<none>"},
        {rel(Tag::Issuer), "4111 1111 1111 1111", "visa"},
        {rel(Tag::Last4), "4111 1111 1105 0004", "0004"},
        {rel(Tag::Cc), "+44 20 7946 0000", "44"},
        {rel(Tag::Ext), "/x/a.TXT", "TXT"},
        {rel(Tag::Dir), "/var/log/syslog", "/var/log"},
        {rel(Tag::Name), "/var/log/syslog", "syslog"},
        {rel(Tag::Oui), "AA:BB:CC:DD:EE:FF", "aa:bb:cc"},
        {rel(Tag::Algo), "d41d8cd98f00b204e9800998ecf8427e", "md5"},
        {rel(Tag::Len), "héllo", "5"},
        {rel(Tag::Prefix), "10.0.0.0/8", "8"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(key_of(c.relation, c.text), c.key) << typed::debug(c.relation) << " " << c.text;
    }
}

TEST(RelationKey, ReadKeyWritesEveryValueKind) {
    using TV = typed::TypedValue;
    EXPECT_EQ(typed::read_key(TV::Number{*typed::Decimal::parse("-0012.50")}, false), "-12.5");
    EXPECT_EQ(typed::read_key(TV::Number{typed::Decimal{}}, false), "0");
    // The second argument folds case: with true AbC becomes abc, with false it stays as written.
    EXPECT_EQ(typed::read_key(TV::Text{"AbC"}, true), "abc");
    EXPECT_EQ(typed::read_key(TV::Text{"AbC"}, false), "AbC");
    EXPECT_EQ(typed::read_key(TV::Family{true}, false), "v6");
    // The last two groups, 0102 and 0304 in hex, come out as the dotted 1.2.3.4.
    EXPECT_EQ(typed::read_key(TV::Ip{*typed::parse_ip("::ffff:102:304")}, false), "::ffff:1.2.3.4");
    EXPECT_EQ(typed::read_key(TV::Cidr{*typed::parse_ip("10.0.0.0"), 8}, false), "10.0.0.0/8");
    // The leading zero of 02 goes but the pre-release part stays, whereas the Patch relation drops
    // it.
    EXPECT_EQ(typed::read_key(TV::Version{*typed::Version::parse("1.02.3-rc.1")}, false), "1.2.3-rc.1");
    // The family name follows the number, so a mass of 5000 does not share a key with the plain
    // number 5000.
    EXPECT_EQ(typed::read_key(TV::Quantity{*typed::Decimal::parse("5000"), quantity::Family::Mass}, false),
              "5000 mass");
    const typed::Civil c = *typed::parse_civil("2021-03-04");
    // The expected text comes from the same value's debug(), so this ties the two forms together
    // without fixing their spelling.
    EXPECT_EQ(typed::read_key(TV::Instant{c}, false), c.debug());
}

TEST(RelationRelated, PairsFromTheDefinitions) {
    struct Case {
        Relation relation;
        const char* a;
        const char* b;
        bool related;
    };
    // A date with no year agrees with any year for Day and Month, though the keys ....-03-04 and
    // 2021-03-04 differ; Year itself needs a year on both sides. A text with no key is unrelated
    // even to an identical one, as with abc under Magnitude.
    const Case cases[] = {
        {Relation::subnet(std::nullopt), "10.1.2.3", "10.1.2.200", true},
        {Relation::subnet(std::nullopt), "10.1.2.3", "10.1.3.1", false},
        {rel(Tag::Port), "http://x", "http://x:80", true},
        {rel(Tag::Domain), "a@Example.com", "b@example.COM", true},
        {rel(Tag::User), "Ann@x.org", "ann@x.org", false},
        {rel(Tag::Day), "2021-03-04 10:00:00", "2021-03-04T23:59:59Z", true},
        {rel(Tag::Day), "Mar  4 10:00:00", "2021-03-04", true},
        {rel(Tag::Month), "Mar  4 10:00:00", "2021-03-04", true},
        {rel(Tag::Year), "Mar  4 10:00:00", "2021-03-04", false},
        {rel(Tag::Day), "2020-03-04", "2021-03-04", false},
        {rel(Tag::Hour), "2021-03-04T10:05:00", "2021-03-04T10:59:00", true},
        {rel(Tag::Hour), "2021-03-04T10:05:00", "2021-03-04", false},
        {rel(Tag::Day), "10:00:00", "10:00:00", false},
        {rel(Tag::Last4), "4111 1111 1105 0004", "5555 5555 5555 0004", true},
        {rel(Tag::Ext), "/x/a.TXT", "/x/b.txt", false},
        {rel(Tag::Len), "abc", "xyz", true},
        {rel(Tag::Magnitude), "abc", "abc", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.relation.related(c.a, c.b), c.related) << typed::debug(c.relation) << " " << c.a << " ~ " << c.b;
        // The same pair is asked in reverse, since the answer must not depend on which side lacks
        // a year or a key.
        EXPECT_EQ(c.relation.related(c.b, c.a), c.related) << "symmetric: " << c.a << " ~ " << c.b;
    }
}

// Outside the calendar relations, two texts are related exactly when both have equal keys.
TEST(RelationRelated, AgreesWithKeysOutsideTheCalendar) {
    const char* texts[] = {"10.0.0.1", "10.0.0.9", "::1", "a@b.c", "A@B.C", "http://h:8080/", "http://H:8080/x",
                           "1.2.3", "1.2.4", "/a/b.txt", "/c/b.txt", "0.5", "0.7", "x", ""};
    // Casting each index to a tag relies on the tags being numbered from zero without gaps up to
    // count.
    for (int t = 0; t < Relation::count; ++t) {
        const Relation r = Relation::of(static_cast<Tag>(t));
        // These four are left out because a text without a year can be related to one whose key
        // differs.
        if (r.tag == Tag::Day || r.tag == Tag::Hour || r.tag == Tag::Month || r.tag == Tag::Year) continue;
        for (const char* a : texts) {
            for (const char* b : texts) {
                auto ka = r.key(a), kb = r.key(b);
                // Both keys must exist before they are compared, so two missing keys count as
                // unrelated and are never dereferenced.
                EXPECT_EQ(r.related(a, b), ka && kb && *ka == *kb) << typed::debug(r) << " " << a << " ~ " << b;
            }
        }
    }
}

TEST(RelationRelated, InvalidUtf8IsReadLossily) {
    // The stray byte reads as one replacement character, giving length 2 on both sides.
    EXPECT_TRUE(Relation::of(Tag::Len).related("a\xFF", "ab"));
    // A three-byte sequence cut after two bytes becomes a single replacement character, so its
    // length is 1, not 2.
    EXPECT_TRUE(Relation::of(Tag::Len).related("\xE2\x82", "x"));
}

}  // namespace test_relations
