// Token fields: the part readers, every field of the typed kinds, card issuers, calling codes,
// lenient base64, the JWT segments with their lazy decode, and the JSON member readers.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "values/parts.h"
#include "typed/decoded.h"
#include "typed/fields.h"

namespace test_typed_fields {

using namespace vesk;
using token::TokenKind;
using typed::Field;

namespace {

// The field's value in its debug-free text form: numbers and texts as the values read, absence as
// "<none>".
std::string read(TokenKind kind, Field field, std::string_view text) {
    auto v = typed::read_field(kind, field, text);
    // A missing value gets its own marker, and texts are quoted below, so a field that reads as
    // empty shows as '' and can't be confused with one that has no value.
    if (!v) return "<none>";
    if (auto n = v->as<typed::TypedValue::Number>()) return n->value.display();
    if (auto t = v->as<typed::TypedValue::Text>()) return "'" + t->text + "'";
    // An address family prints bare, as v4 or v6, while the family of a quantity arrives as a text
    // and so prints in quotes, as 'frequency'.
    if (auto f = v->as<typed::TypedValue::Family>()) return f->v6 ? "v6" : "v4";
    if (auto q = v->as<typed::TypedValue::Quantity>())
        return q->value.display() + " " + std::string(typed::family_key_name(q->family));
    if (auto c = v->as<typed::TypedValue::Cidr>()) return typed::format_ip(c->addr) + "/" + std::to_string(c->prefix);
    if (auto i = v->as<typed::TypedValue::Ip>()) return typed::format_ip(i->addr);
    // Kinds without a branch above fall back to the library's debug form, so a table row for such
    // a kind has to spell out that form.
    return typed::debug(*v);
}

// Encodes bytes as URL-safe base64 without padding, to build JWT segments from readable JSON. Each
// byte is pushed into an accumulator and six bits at a time are taken from its top. For "a"
// (0x61), the first six bits give 24, 'Y', and the two left over are padded to 16, 'Q', so the
// result is "YQ".
std::string b64url(std::string_view raw) {
    // The position of a character is its six-bit value, so the order must not change; the last
    // two, for 62 and 63, are what sets this alphabet apart from the standard one with + and /.
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    // Old bits are never cleared: they shift out of the unsigned value harmlessly, and the mask by
    // 63 keeps them out of each digit. At most 12 bits are pending at a time.
    uint32_t acc = 0;
    int bits = 0;
    // Reading as unsigned char matters for bytes from 0x80 up: a negative char would sign-extend
    // and overwrite the pending bits in the accumulator.
    for (unsigned char c : raw) {
        acc = (acc << 8) | c;
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            out.push_back(kAlphabet[(acc >> bits) & 63]);
        }
    }
    // Two or four bits can remain after the last byte; they are moved to the top of a final digit
    // with zeros below, and no '=' follows.
    if (bits > 0) out.push_back(kAlphabet[(acc << (6 - bits)) & 63]);
    return out;
}

}  // namespace

TEST(Parts, UrlPartsSplitAtSchemeAuthorityPathAndQuery) {
    struct Case {
        const char* url;
        const char* scheme;
        const char* host;
        const char* port;
        const char* path;
        const char* query;
    };
    // The less obvious rows: a port that isn't all digits stays in the host ("h:x1"), a missing
    // scheme still lets host and port split, and a '?' ends the authority even with a slash after
    // it. Only the first '?' separates, so "a/b?c" is one query, and a bare trailing '?' reads the
    // same as no query.
    const Case cases[] = {
        {"http://example.com:8080/a/b?x=1", "http", "example.com", "8080", "/a/b", "x=1"},
        {"https://h/p", "https", "h", "", "/p", ""},
        {"host:99?q", "", "host", "99", "", "q"},
        {"ftp://h:x1/p", "ftp", "h:x1", "", "/p", ""},
        {"http://h?a/b?c", "http", "h", "", "", "a/b?c"},
        {"http://h/a?", "http", "h", "", "/a", ""},
    };
    for (const Case& c : cases) {
        // The parts are chosen by index, 0 to 4, in the order scheme, host, port, path, query; a
        // part that is absent comes back empty.
        EXPECT_EQ(rewrite::url_part(c.url, 0), c.scheme) << c.url;
        EXPECT_EQ(rewrite::url_part(c.url, 1), c.host) << c.url;
        EXPECT_EQ(rewrite::url_part(c.url, 2), c.port) << c.url;
        EXPECT_EQ(rewrite::url_part(c.url, 3), c.path) << c.url;
        EXPECT_EQ(rewrite::url_part(c.url, 4), c.query) << c.url;
    }
}

TEST(Parts, PathFieldsPreferTheBackslash) {
    struct Case {
        const char* path;
        const char* dir;
        const char* name;
        const char* ext;
    };
    // In the mixed path the split falls at the last backslash; splitting at the slash would give
    // the name "x\file.txt". A trailing separator leaves an empty name, the extension is what
    // follows the last dot only, and a leading dot counts too, so ".bashrc" has the extension
    // "bashrc".
    const Case cases[] = {
        {"/var/log/app.log.gz", "/var/log", "app.log.gz", "gz"},
        {"C:\\dir/x\\file.txt", "C:\\dir/x", "file.txt", "txt"},
        {"README", "", "README", ""},
        {"/etc/", "/etc", "", ""},
        {"a/.bashrc", "a", ".bashrc", "bashrc"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rewrite::path_field(c.path, 0), c.dir) << c.path;
        EXPECT_EQ(rewrite::path_field(c.path, 1), c.name) << c.path;
        EXPECT_EQ(rewrite::path_field(c.path, 2), c.ext) << c.path;
    }
}

TEST(ReadField, TableOfKindsAndFields) {
    struct Case {
        TokenKind kind;
        Field field;
        const char* text;
        const char* want;
    };
    // Values are normalised to a base unit: 2KiB is 2 * 1024 = 2048, 1.5s is 1500000000
    // nanoseconds, 5kg is 5000 grams. Length counts characters, so "héllo" is 5 though it takes 6
    // bytes in UTF-8. A URL without a port takes the default of its scheme in either case, and an
    // unknown scheme gives none. A missing version patch reads as 0, but a date part missing from
    // a timestamp gives no value. A phone number without a plus reads as code 1.
    const Case cases[] = {
        {TokenKind::Number, Field::Value, "42.50", "42.5"},
        {TokenKind::Number, Field::In, "-7", "-7"},
        {TokenKind::Number, Field::Value, "1e5", "<none>"},
        {TokenKind::Number, Field::Value, "1,000", "<none>"},
        {TokenKind::Number, Field::Len, "12", "<none>"},
        {TokenKind::Percent, Field::Value, "12.5%%", "12.5"},
        {TokenKind::Percent, Field::In, "50%", "50"},
        {TokenKind::Money, Field::Value, "-$1,234.50", "1234.5"},
        {TokenKind::ByteSize, Field::Value, "2KiB", "2048"},
        {TokenKind::Duration, Field::Value, "1.5s", "1500000000"},
        {TokenKind::Quantity, Field::Value, "5kg", "5000 mass"},
        {TokenKind::Quantity, Field::Family, "3.2GHz", "'frequency'"},
        {TokenKind::Quantity, Field::Unit, "3.2GHz", "'GHz'"},
        {TokenKind::Word, Field::Len, "héllo", "5"},
        {TokenKind::Quoted, Field::In, "\"a b\"", "'\"a b\"'"},
        {TokenKind::Ip, Field::Value, "010.000.000.001", "10.0.0.1"},
        {TokenKind::Ip, Field::Family, "::1", "v6"},
        {TokenKind::Ip, Field::Family, "10.0.0.1", "v4"},
        {TokenKind::Url, Field::Port, "http://x/a?b", "80"},
        {TokenKind::Url, Field::Path, "http://x/a?b", "'/a'"},
        {TokenKind::Url, Field::Query, "http://x/a?b", "'b'"},
        {TokenKind::Url, Field::Port, "ftp://x:2121/f", "2121"},
        {TokenKind::Url, Field::Port, "gopher://x/", "<none>"},
        {TokenKind::Url, Field::Port, "HTTPS://x", "443"},
        {TokenKind::Url, Field::Host, "http://Server:1/x", "'Server'"},
        {TokenKind::Email, Field::User, "Ann@Example.org", "'Ann'"},
        {TokenKind::Email, Field::Domain, "Ann@Example.org", "'Example.org'"},
        {TokenKind::Email, Field::User, "nobody", "''"},
        {TokenKind::Timestamp, Field::Year, "2021-03-04T10:11:12Z", "2021"},
        {TokenKind::Timestamp, Field::Second, "2021-03-04T10:11:12Z", "12"},
        {TokenKind::Timestamp, Field::Year, "Mar  4 10:00:00", "<none>"},
        {TokenKind::Timestamp, Field::Day, "Mar  4 10:00:00", "4"},
        {TokenKind::Timestamp, Field::Month, "10:00:00", "<none>"},
        {TokenKind::Timestamp, Field::Hour, "10:00:00", "10"},
        {TokenKind::Version, Field::Major, "2.1", "2"},
        {TokenKind::Version, Field::Minor, "2.1", "1"},
        {TokenKind::Version, Field::Patch, "2.1", "0"},
        {TokenKind::Version, Field::Pre, "2.1", "''"},
        {TokenKind::Version, Field::Pre, "1.0.0-rc.1", "'rc.1'"},
        {TokenKind::Uuid, Field::UuidVersion, "123e4567-e89b-42d3-a456-426614174000", "4"},
        {TokenKind::Uuid, Field::UuidVersion, "123e4567-e89b-", "<none>"},
        {TokenKind::Mac, Field::Oui, "AA:BB:CC:DD:EE:FF", "'aa:bb:cc'"},
        {TokenKind::Mac, Field::Oui, "aa-BB-cc-dd-ee-ff", "'aa:bb:cc'"},
        {TokenKind::Mac, Field::Oui, "AABB.CCDD.EEFF", "'aabb.ccdd.eeff'"},
        {TokenKind::Cidr, Field::Prefix, "10.0.0.0/8", "8"},
        {TokenKind::Cidr, Field::Contains, "10.0.0.0/8", "10.0.0.0/8"},
        {TokenKind::HashDigest, Field::Algo, "d41d8cd98f00b204e9800998ecf8427e", "'md5'"},
        {TokenKind::HashDigest, Field::Algo, "abc", "'unknown'"},
        {TokenKind::Path, Field::Ext, "/x/a.TXT", "'TXT'"},
        {TokenKind::CreditCard, Field::Issuer, "6011 0000 0000 0004", "'discover'"},
        {TokenKind::CreditCard, Field::Last4, "6011 0000 0000 0004", "'0004'"},
        {TokenKind::CreditCard, Field::Len, "6011 0000 0000 0004", "16"},
        {TokenKind::CreditCard, Field::Issuer, "----", "'unknown'"},
        {TokenKind::CreditCard, Field::Last4, "----", "''"},
        {TokenKind::CreditCard, Field::Len, "----", "0"},
        {TokenKind::Geo, Field::Lat, "48.85, 2.35", "48.85"},
        {TokenKind::Geo, Field::Long, "48.85,-2.35", "-2.35"},
        {TokenKind::Geo, Field::Lat, "48.85", "<none>"},
        {TokenKind::Phone, Field::Cc, "+44 20 7946 0000", "44"},
        {TokenKind::Phone, Field::Cc, "020 7946 0000", "1"},
        {TokenKind::Phone, Field::Cc, "+1 555 123 4567", "1"},
        {TokenKind::HexColor, Field::Value, "#fff", "<none>"},
        {TokenKind::Jwt, Field::Len, "a.b.c", "<none>"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(read(c.kind, c.field, c.text), c.want)
            << token::debug(c.kind) << " " << typed::name(c.field) << " " << c.text;
    }
}

TEST(ReadField, CardIssuerRulesInOrder) {
    struct Case {
        const char* digits;
        const char* issuer;
    };
    // Order matters where prefixes overlap: 622126 and 622925 must come out as discover while
    // 622927 is unionpay, so the narrow range has to win over a wider rule for 62. Likewise 2221
    // and 2720 probe both ends of a mastercard range. The last two rows hold too few digits for a
    // prefix and must give "unknown".
    const Case cases[] = {
        {"371449635398431", "amex"},  {"6011000990139424", "discover"}, {"622126000", "discover"},
        {"622925999", "discover"},    {"622927000", "unionpay"},        {"6450000", "discover"},
        {"3530111333300000", "jcb"},  {"30569309025904", "diners"},     {"3095000", "diners"},
        {"5555555555554444", "mastercard"}, {"2221000000000009", "mastercard"}, {"2720990000", "mastercard"},
        {"4111111111111111", "visa"}, {"5018000000", "maestro"},        {"6763000000", "maestro"},
        {"6304000000", "maestro"},    {"9", "unknown"},                 {"", "unknown"},
    };
    for (const Case& c : cases) EXPECT_EQ(typed::card_issuer(c.digits), c.issuer) << c.digits;
}

TEST(Decoded, LenientBase64TakesBothAlphabetsAndStopsAtPadding) {
    EXPECT_EQ(decoded::base64("aGVsbG8="), "hello");
    EXPECT_EQ(decoded::base64("aGVsbG8"), "hello");
    // Everything after the first '=' is ignored, even characters that would be rejected before it.
    EXPECT_EQ(decoded::base64("aGVsbG8=garbage here"), "hello");
    EXPECT_EQ(decoded::base64("-_-_"), decoded::base64("+/+/"));
    EXPECT_EQ(decoded::base64(""), "");
    // Five digits leave one over after the first group of four, and its six bits can't fill a
    // byte.
    EXPECT_FALSE(decoded::base64("aGVsb"));  // 4n+1 digits
    // A space ahead of the padding is an error, not skipped, so lenience doesn't extend to
    // whitespace inside the data.
    EXPECT_FALSE(decoded::base64("aGVs bG8="));
    EXPECT_FALSE(decoded::base64("aGV*"));
}

TEST(Decoded, JsonStringsUnescape) {
    // The second argument is the index of the opening quote, here 1 because of the leading x.
    auto s = decoded::string_at(R"(x"a\"b\n\u00e9\ud83d\/"y)", 1);
    // A fatal check, since the lines below dereference the result.
    ASSERT_TRUE(s);
    EXPECT_EQ(s->first, "a\"b\né\xEF\xBF\xBD/");
    // The end is one past the closing quote: that quote is at index 22 of the escaped source, so
    // the result is 23, not the length of the unescaped text.
    EXPECT_EQ(s->second, 23u);
    EXPECT_FALSE(decoded::string_at("\"abc", 0));
    EXPECT_FALSE(decoded::string_at("\"abc\\", 0));
    EXPECT_FALSE(decoded::string_at("\"\\u12g4\"", 0));
    EXPECT_FALSE(decoded::string_at("abc", 0));
    // An escaped high byte stands for the character of that value.
    auto high = decoded::string_at("\"\\\xE9\"", 0);
    ASSERT_TRUE(high);
    // The single byte E9 is taken as U+00E9 and written out as two bytes of UTF-8.
    EXPECT_EQ(high->first, "é");
}

TEST(Decoded, JsonValueEnds) {
    // The brace inside the string "}" must not count towards nesting; if it did, the scan would
    // end too early. The outer brace closes at index 18, so the end is 19.
    EXPECT_EQ(decoded::value_end(R"({"a":[1,{"b":"}"}]} ,)", 0), 19u);
    EXPECT_EQ(decoded::value_end("[[1],[2]]x", 0), 9u);
    // A bare scalar has no closing mark and ends at the delimiter after it, which is not included.
    EXPECT_EQ(decoded::value_end("123, 4", 0), 3u);
    EXPECT_EQ(decoded::value_end("true}", 0), 4u);
    EXPECT_FALSE(decoded::value_end("[1, 2", 0));
    // An empty scalar is no value, whether a delimiter stands at the start or, as in the next
    // check, the start is already the end of the text.
    EXPECT_FALSE(decoded::value_end(",", 0));
    EXPECT_FALSE(decoded::value_end("x", 1));
}

TEST(Decoded, MemberLookupReadsTopLevelFirstOccurrence) {
    // The nested "role" comes first in the text but sits one level down, so it must be passed
    // over; of the two top-level ones the first, "admin", wins.
    const std::string obj = R"( { "sub" : {"role":"x"}, "role":"admin", "role":"user", "n": 1.5e9, "ok":true, "z":null } )";
    auto role = decoded::member(obj, "role");
    ASSERT_TRUE(role);
    EXPECT_EQ(role->text(), "admin");
    EXPECT_TRUE(std::holds_alternative<decoded::Json::String>(role->node));
    auto n = decoded::member(obj, "n");
    ASSERT_TRUE(n);
    EXPECT_TRUE(std::holds_alternative<decoded::Json::Number>(n->node));
    // Numbers keep their source spelling; nothing is converted, so the exponent form survives.
    EXPECT_EQ(n->text(), "1.5e9");
    // A nested object comes back as its raw JSON text, quotes and braces included, whereas a
    // string member is returned without its quotes.
    EXPECT_EQ(decoded::member(obj, "sub")->text(), R"({"role":"x"})");
    EXPECT_EQ(decoded::member(obj, "ok")->text(), "true");
    // A null member is present and reads as "null", unlike the missing key below, which gives no
    // result at all.
    EXPECT_EQ(decoded::member(obj, "z")->text(), "null");
    EXPECT_FALSE(decoded::member(obj, "missing"));
    EXPECT_FALSE(decoded::member("[1]", "a"));
    EXPECT_FALSE(decoded::member("", "a"));
}

TEST(Decode, JwtSegmentsDecodeOnceAndTogether) {
    const std::string header = R"({"alg":"HS256"})";
    const std::string payload = R"({"sub":"42"})";
    const std::string jwt = b64url(header) + "." + b64url(payload) + ".sig";
    typed::Decode d;
    const std::string* h = d.bytes_for(TokenKind::Jwt, Field::Header, jwt);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(*h, header);
    // Asking for the header has already filled the payload slot: both segments are decoded in the
    // one call.
    EXPECT_EQ(d.payload.state, typed::Decode::State::Bytes);
    // The pointer is kept because the later call is compared by address, which shows that the
    // claim and text fields share the payload slot.
    const std::string* p = d.bytes_for(TokenKind::Jwt, Field::Claim, jwt);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(*p, payload);
    // A filled slot is reused even when asked with another text.
    EXPECT_EQ(d.bytes_for(TokenKind::Jwt, Field::Text, "garbage"), p);
    // A JWT never touches the slot for whole-text decoding, which the Base64 kind uses.
    EXPECT_EQ(d.whole.state, typed::Decode::State::NotYet);

    // None of these has a third segment. Only the claim is requested, yet the header slot must be
    // marked too, as the two segments fail together.
    for (const char* bad : {"abc", "abc.", "abc.def"}) {
        // A fresh object for each input, since a slot keeps its outcome and would carry it over to
        // the next text.
        typed::Decode one;
        EXPECT_EQ(one.bytes_for(TokenKind::Jwt, Field::Claim, bad), nullptr) << bad;
        EXPECT_EQ(one.header.state, typed::Decode::State::Undecodable) << bad;
    }
}

TEST(Decode, Base64TokensDecodeTheWholeText) {
    typed::Decode d;
    const std::string* bytes = d.bytes_for(TokenKind::Base64, Field::Bits, "aGVsbG8gd29ybGQ=");
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(*bytes, "hello world");
    typed::Decode bad;
    EXPECT_EQ(bad.bytes_for(TokenKind::Base64, Field::Text, "aGVsb"), nullptr);
    // The failure is recorded in the slot, which sets it apart from one that was never tried.
    EXPECT_EQ(bad.whole.state, typed::Decode::State::Undecodable);
}

TEST(NormalizePct, DecodesUnreservedAndUppercasesTheRest) {
    // %7e and %41 stand for unreserved characters and are decoded to ~ and A; %2f is a reserved
    // slash, so it stays escaped, with its hex digits in upper case. Decoding it would add a path
    // separator.
    EXPECT_EQ(typed::normalize_pct("/a%7eb%2fc%41"), "/a~b%2FcA");
    // A percent sign without two hex digits after it is copied unchanged, including the cut-off
    // "%4" at the end.
    EXPECT_EQ(typed::normalize_pct("%3d%%zz%4"), "%3D%%zz%4");
    EXPECT_EQ(typed::normalize_pct("%2D%2e%5F"), "-._");
}

}  // namespace test_typed_fields
