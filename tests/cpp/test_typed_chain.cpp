// The typed-token chain: its order (the tie-break), its gates (plain words and short numbers stay
// out), every recogniser's edge cases, and robustness on arbitrary bytes.
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "base/panic.h"
#include "token/checksum.h"
#include "token/phone.h"
#include "token/quantity.h"
#include "token/run_memo.h"
#include "token/recognisers.h"
#include "token/timestamp_recog.h"
#include "token/typed_chain.h"
#include "typed/fields.h"
#include "values/ip.h"

namespace test_typed_chain {

using namespace vesk;
using vesk::token::TokenKind;

namespace {

bool word_byte(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// W and D as the lexing loop computes them.
std::optional<lexer::TypedToken> chain_at(std::string_view text, size_t s) {
    size_t w = s;
    while (w < text.size() && word_byte(text[w])) ++w;
    size_t d = s;
    while (d < w && text[d] >= '0' && text[d] <= '9') ++d;
    return lexer::try_typed_token_chain(text, s, w, d);
}

struct Case {
    std::string_view input;
    uint32_t start;
    std::optional<TokenKind> kind;  // none: the chain declines
    std::string_view token;         // the text the chain claims
};

std::string describe(const Case& c) {
    return "input \"" + std::string(c.input) + "\" at " + std::to_string(c.start);
}

void check_cases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        const auto got = chain_at(c.input, c.start);
        if (!c.kind) {
            EXPECT_FALSE(got.has_value()) << describe(c) << " gave " << token::debug(got->first) << " ending at "
                                          << got->second;
            continue;
        }
        ASSERT_TRUE(got.has_value()) << describe(c) << " was declined";
        EXPECT_EQ(got->first.code(), c.kind->code()) << describe(c);
        EXPECT_EQ(c.input.substr(c.start, got->second - c.start), c.token) << describe(c);
    }
}

constexpr std::nullopt_t None = std::nullopt;

}  // namespace

TEST(TypedChain, OrderBreaksTiesBetweenKinds) {
    check_cases({
        {"1.2.3.4", 0, TokenKind::Ip, "1.2.3.4"},             // Ip before Version
        {"1.2.3", 0, TokenKind::Version, "1.2.3"},
        {"1.2.3.4/24", 0, TokenKind::Cidr, "1.2.3.4/24"},     // Cidr before Ip
        {"12:30:45", 0, TokenKind::Timestamp, "12:30:45"},    // no IPv6 without a hex letter
        {"5%", 0, TokenKind::Percent, "5%"},                  // Percent before Quantity
        {"aa:bb:cc:dd:ee:ff", 0, TokenKind::Mac, "aa:bb:cc:dd:ee:ff"},  // Mac before IPv6
        {"1.5KiB", 0, TokenKind::ByteSize, "1.5KiB"},
        {"10ms", 0, TokenKind::Duration, "10ms"},
        {"2024-01-15", 0, TokenKind::Timestamp, "2024-01-15"},
        {"user@example.com", 0, TokenKind::Email, "user@example.com"},
        {"http://a.b/c?d=1 x", 0, TokenKind::Url, "http://a.b/c?d=1"},
    });
}

TEST(TypedChain, GatesKeepPlainWordsAndNumbersOut) {
    check_cases({
        {"hello world", 0, None, ""},
        {"12345", 0, None, ""},
        {"42 apples", 0, None, ""},  // quantity reading is the quantity module's; no other kind claims it
        {"-", 0, None, ""},
        {"$", 0, None, ""},
        {"#", 0, None, ""},
        {"0x", 0, None, ""},
        {"_private", 0, None, ""},
        {"a@b", 0, None, ""},
        {"http://", 0, None, ""},
        {"999.1.1.1", 0, None, ""},
        {"25:61", 0, TokenKind::Timestamp, "25:61"},  // times are not range tested
    });
}

TEST(TypedChain, UrlAndJwt) {
    check_cases({
        {"ssh://x/y z", 0, TokenKind::Url, "ssh://x/y"},
        {"ssh:// z", 0, None, ""},
        {"ssh:", 0, None, ""},
        {"svn+ssh://h/r", 0, TokenKind::Url, "svn+ssh://h/r"},
        {"<http://x>", 1, TokenKind::Url, "http://x"},
        {"eyJa.eyJb.c", 0, TokenKind::Jwt, "eyJa.eyJb.c"},
        {"eyJa.eyJb", 0, None, ""},
        {"eyJa.eyJb.", 0, None, ""},
        {"eyJhbGci.eyJzdWIi.sig-_x!", 0, TokenKind::Jwt, "eyJhbGci.eyJzdWIi.sig-_x"},
    });
}

TEST(TypedChain, Phones) {
    check_cases({
        {"+1 555 123 4567", 0, TokenKind::Phone, "+1 555 123 4567"},
        {"+1 555 1234", 0, None, ""},
        {"+44 20 7946 0958", 0, TokenKind::Phone, "+44 20 7946 0958"},
        {"+4 420 7946 0958", 0, None, ""},
        {"+44.20-7946", 0, None, ""},
        {"+44.20.7946.0958", 0, TokenKind::Phone, "+44.20.7946.0958"},
        {"+0 123 456 789", 0, None, ""},
        {"+7 495 123 45 67", 0, TokenKind::Phone, "+7 495 123 45 67"},
        {"+3531234567 x", 0, TokenKind::Phone, "+3531234567"},  // three-digit code
        {"+1234567890123456", 0, None, ""},                     // 16 digits
        {"800-555-1234", 0, TokenKind::Phone, "800-555-1234"},
        {"1-800-555-1234", 0, TokenKind::Phone, "1-800-555-1234"},
        {"911-555-1234", 0, None, ""},
        {"800-155-1234", 0, None, ""},
        {"800-555-12345", 0, None, ""},
        {"800-555-1234x", 0, None, ""},
        {"2-800-555-1234", 0, None, ""},
    });
}

TEST(TypedChain, HexShapedIdentifiers) {
    const std::string hash40 = "da39a3ee5e6b4b0d3255bfef95601890afd80709";
    const std::string digits40(40, '7');
    const std::string hash41 = hash40 + "a";
    check_cases({
        {"aa:bb:cc:dd:ee:ff", 0, TokenKind::Mac, "aa:bb:cc:dd:ee:ff"},
        {"AA-BB-CC-DD-EE-FF", 0, TokenKind::Mac, "AA-BB-CC-DD-EE-FF"},
        {"aa:bb-cc:dd:ee:ff", 0, None, ""},
        {"aa:bb:cc:dd:ee:ff:", 0, None, ""},
        {"aa:bb:cc:dd:ee:f", 0, None, ""},
        {"123e4567-e89b-12d3-a456-426614174000", 0, TokenKind::Uuid, "123e4567-e89b-12d3-a456-426614174000"},
        {"123e4567-e89b-12d3-a456-426614174000-", 0, None, ""},
        {"123e4567-e89b-12d3-a456-42661417400", 0, None, ""},
        {hash40, 0, TokenKind::HashDigest, hash40},
        {digits40, 0, None, ""},
        {hash41, 0, None, ""},
        {hash40 + "_", 0, None, ""},
        {"fe80::1", 0, TokenKind::Ip, "fe80::1"},
        {"::1", 0, TokenKind::Ip, "::1"},
        {"1:2:3:4:5:6:7:8", 0, None, ""},  // small numbers only: no hex letter, no "::", no long group
        {"1:2:3:4:5:6:7:888", 0, TokenKind::Ip, "1:2:3:4:5:6:7:888"},
        {"2001:4860:4860:0:0:0:0:8888", 0, TokenKind::Ip, "2001:4860:4860:0:0:0:0:8888"},
        {"a:b", 0, None, ""},
        {"1::2::3", 0, None, ""},
        {"abcde::1", 0, None, ""},
        {"2001:db8:0:0:0:0:2:1", 0, TokenKind::Ip, "2001:db8:0:0:0:0:2:1"},
        {"fe80::1x", 0, None, ""},
        {"fe80::1. Then", 0, TokenKind::Ip, "fe80::1"},
    });
}

// An embedded dotted quad is the address's last 32 bits: after six groups, or after "::" and at
// most five. Anywhere else the dotted digits continue a run that is no address.
TEST(TypedChain, Ipv6WithADottedQuad) {
    check_cases({
        {"::ffff:1.2.3.4", 0, TokenKind::Ip, "::ffff:1.2.3.4"},
        {"::ffff:1.2.3.4. Then", 0, TokenKind::Ip, "::ffff:1.2.3.4"},
        {"::ffff:1.2.3.4]:80", 0, TokenKind::Ip, "::ffff:1.2.3.4"},
        {"a:b:c:d:e:f:1.2.3.4", 0, TokenKind::Ip, "a:b:c:d:e:f:1.2.3.4"},
        {"1:2:3:4:5:6:1.2.3.4", 0, TokenKind::Ip, "1:2:3:4:5:6:1.2.3.4"},
        {"::1.2.3.4", 0, TokenKind::Ip, "::1.2.3.4"},
        {"1:2:3:4:5::1.2.3.4", 0, TokenKind::Ip, "1:2:3:4:5::1.2.3.4"},
        {"1:2:3:4:5:6::1.2.3.4", 0, None, ""},  // nine groups' worth
        {"a:b:c:d:e:f:a:1.2.3.4", 0, None, ""},
        {"a:b:c:d:e:1.2.3.4", 0, None, ""},  // five groups without "::"
        {"::ffff:1.2.3", 0, None, ""},
        {"::ffff:1.2.3.256", 0, None, ""},
        {"::ffff:1.2.3.4.5", 0, None, ""},
        {"::ffff:1.2.3.4x", 0, None, ""},
        {"::ffff:1.2.3.4_", 0, TokenKind::Ip, "::ffff:1.2.3.4"},  // "_" ends it, as it ends 1.2.3.4
        {"::ffff:1", 0, TokenKind::Ip, "::ffff:1"},
        {"::ffff:1.x", 0, TokenKind::Ip, "::ffff:1"},  // a "." without digits is punctuation
    });
}

// A reading never starts on the tail of a longer run it would have read: after a hex digit or
// a separator that follows one (IPv6, MAC), after a digit or a "." that follows one (IPv4).
TEST(TypedChain, NoReadingStartsInsideALongerRun) {
    check_cases({
        {"1::2::3", 1, None, ""},
        {"1::2::3", 2, None, ""},
        {"1::2::3", 3, None, ""},
        {"a:2:3:4:5:6:7:8:9", 2, None, ""},   // nine groups hold no eight
        {"12345::1", 5, None, ""},
        {"12345::1", 6, None, ""},
        {"deadbeef:fe80::1", 9, None, ""},     // a run longer than any group
        {"03:0e:ed:91:c3:9d:03", 3, None, ""},  // seven pairs hold no MAC
        {"03-0e-ed-91-c3-9d-03", 3, None, ""},
        {"1.2.3.4.5.6.7.8", 8, None, ""},
        {"1000.1.10.0.0.1", 7, None, ""},
        {"1000.1.10.0.0.1/8", 7, None, ""},
        {"9.9.9.9.1.2.3.4/8", 8, None, ""},
        {"1:2:3:4:5:6:7:1.2.3.4", 14, None, ""},  // the quad of a refused IPv6 reading
        {"eth0:10.0.0.1", 5, TokenKind::Ip, "10.0.0.1"},
        {"id:10.0.0.1", 3, TokenKind::Ip, "10.0.0.1"},
        // A separator after a word that holds other letters ends the word, not a group.
        {"src:fe80::1", 4, TokenKind::Ip, "fe80::1"},
        {"mac:aa:bb:cc:dd:ee:ff", 4, TokenKind::Mac, "aa:bb:cc:dd:ee:ff"},
        {"0x1f:aa:bb:cc:dd:ee:ff", 5, TokenKind::Mac, "aa:bb:cc:dd:ee:ff"},
        {"[::1]", 1, TokenKind::Ip, "::1"},
        {"ip=::1", 3, TokenKind::Ip, "::1"},
        {"to 03:0e:ed:91:c3:9d", 3, TokenKind::Mac, "03:0e:ed:91:c3:9d"},
        {"host-10.0.0.1", 5, TokenKind::Ip, "10.0.0.1"},
        {"dev.10.0.0.1", 4, TokenKind::Ip, "10.0.0.1"},
        {"x 10.0.0.0/8 y", 2, TokenKind::Cidr, "10.0.0.0/8"},
    });
}

// The recogniser and the address reader must agree: every standard way of writing a random
// address, set in text, lexes as one token that reads back to that address, and whatever the
// recogniser claims on random hex, colon and dot soup the reader reads.
TEST(TypedChain, Ipv6TokensAgreeWithTheAddressReader) {
    std::mt19937_64 rng(22);
    auto hex = [&](uint16_t v, bool pad) {
        char buf[8];
        std::snprintf(buf, sizeof buf, pad ? "%04x" : "%x", v);
        std::string out(buf);
        if (rng() % 2)
            for (char& ch : out) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        return out;
    };
    for (int round = 0; round < 3000; ++round) {
        std::array<uint16_t, 8> g{};
        for (uint16_t& x : g) x = (rng() % 3 == 0) ? 0 : static_cast<uint16_t>(rng() >> (rng() % 16));
        const bool quad = round % 3 == 0;
        if (round % 6 == 0) g = {0, 0, 0, 0, 0, 0xffff, g[6], g[7]};
        const typed::IpAddr addr = typed::IpAddr::v6(g);
        // Full groups, or "::" over a random run of zero groups (any run of one or more).
        const size_t groups = quad ? 6 : 8;
        std::vector<std::pair<size_t, size_t>> zero_runs{{groups, groups}};
        for (size_t i = 0; i < groups; ++i) {
            size_t j = i;
            while (j < groups && g[j] == 0) ++j;
            if (j > i) zero_runs.push_back({i, j});
            i = j;
        }
        const auto [gap_from, gap_to] = zero_runs[rng() % zero_runs.size()];
        const bool pad = rng() % 4 == 0;
        std::string text;
        for (size_t i = 0; i < groups;) {
            if (i == gap_from && gap_to > gap_from) {
                text += "::";
                i = gap_to;
                continue;
            }
            if (!text.empty() && text.back() != ':') text += ':';
            text += hex(g[i], pad);
            ++i;
        }
        if (quad) {
            if (!text.empty() && text.back() != ':') text += ':';
            text += std::to_string(g[6] >> 8) + "." + std::to_string(g[6] & 0xff) + "." + std::to_string(g[7] >> 8) +
                    "." + std::to_string(g[7] & 0xff);
        }
        const auto read = typed::parse_ip(text);
        ASSERT_TRUE(read.has_value()) << text;
        ASSERT_EQ(*read, addr) << text;
        // Eight groups of small decimal-looking numbers alone are refused by design (no hex
        // letter, no "::", no group of three or four characters); everything else is one token.
        bool small_numbers = !quad && gap_to == gap_from && !pad;
        for (uint16_t x : g) small_numbers = small_numbers && x < 0x100;
        for (char ch : text) small_numbers = small_numbers && (std::isdigit(static_cast<unsigned char>(ch)) != 0 || ch == ':');
        for (const char* tail : {"", " ok", ". Then", "]:443", ",", "/64"}) {
            for (const char* head : {"", "src ", "[", "ip=", "from:"}) {
                const std::string line = head + text + tail;
                const auto got = chain_at(line, std::string_view(head).size());
                if (small_numbers) {
                    EXPECT_TRUE(!got || got->first.code() != TokenKind::Ip.code()) << line;
                    continue;
                }
                ASSERT_TRUE(got.has_value()) << line;
                EXPECT_EQ(got->first.code(), TokenKind::Ip.code()) << line;
                EXPECT_EQ(line.substr(std::string_view(head).size(), got->second - std::string_view(head).size()), text)
                    << line;
            }
        }
    }
    const std::string alphabet = "0123456789abcdef::::..../x ";
    for (int round = 0; round < 20000; ++round) {
        std::string soup(1 + rng() % 30, ' ');
        for (char& ch : soup) ch = alphabet[rng() % alphabet.size()];
        for (size_t at = 0; at < soup.size(); ++at) {
            const auto got = chain_at(soup, at);
            if (!got || (got->first.code() != TokenKind::Ip.code() && got->first.code() != TokenKind::Cidr.code()))
                continue;
            const std::string_view token = std::string_view(soup).substr(at, got->second - at);
            if (got->first.code() == TokenKind::Ip.code())
                EXPECT_TRUE(typed::parse_ip(token).has_value()) << soup << " at " << at;
            else
                EXPECT_TRUE(typed::parse_cidr(token).has_value()) << soup << " at " << at;
        }
    }
}

TEST(TypedChain, AddressesAndBlocks) {
    check_cases({
        {"1.2.3.4/33", 0, TokenKind::Ip, "1.2.3.4"},
        {"1.2.3.4/2x", 0, TokenKind::Ip, "1.2.3.4"},
        {"1.2.3.4/24.", 0, TokenKind::Cidr, "1.2.3.4/24"},  // a full stop may end the sentence
        {"1.2.3.4/24.5", 0, TokenKind::Ip, "1.2.3.4"},
        {"1.2.3.4/24.x", 0, TokenKind::Ip, "1.2.3.4"},
        {"1.2.3.256", 0, None, ""},
        {"1.2.3.4.5", 0, None, ""},
        {"1.2.3.4.a", 0, None, ""},
        {"1.2.3.4.", 0, TokenKind::Ip, "1.2.3.4"},
        {"from 10.0.0.1. Then", 5, TokenKind::Ip, "10.0.0.1"},
        {"1.2.3.4..", 0, TokenKind::Ip, "1.2.3.4"},
        {"1.2.3.4.-", 0, TokenKind::Ip, "1.2.3.4"},
        {"1.2.3.4a", 0, None, ""},
        {"001.002.003.004", 0, TokenKind::Ip, "001.002.003.004"},
        {"1.2.3.", 0, TokenKind::Version, "1.2.3"},  // a "." without a digit is no fourth part
        {"10.0.0.1:8080", 0, TokenKind::Ip, "10.0.0.1"},
    });
}

TEST(TypedChain, Email) {
    check_cases({
        {"a.b@c.io", 0, TokenKind::Email, "a.b@c.io"},
        {"a.b@c.i", 0, None, ""},
        {"a.b@c.io-", 0, None, ""},
        {"x+tag@mail.example.org>", 0, TokenKind::Email, "x+tag@mail.example.org"},
        {"a.b@c.i0", 0, None, ""},
        {"a.b@", 0, None, ""},
        // A full stop after the domain ends the sentence, not the domain: the address is the
        // token it is in mid-sentence, and the last label before the stop is still checked.
        {"a.b@c.io.", 0, TokenKind::Email, "a.b@c.io"},
        {"write to alice@example.org. Then", 9, TokenKind::Email, "alice@example.org"},
        {"mail bob.smith+tag@mail.example.co.uk.", 5, TokenKind::Email, "bob.smith+tag@mail.example.co.uk"},
        {"a@b.org..", 0, TokenKind::Email, "a@b.org"},
        {"a@b.c.", 0, None, ""},
        {"a@b.", 0, None, ""},
        {"a@.", 0, None, ""},
        {"a@b.org.x", 0, None, ""},  // a dot that goes on into a label is the domain's
    });
}

// A path segment that holds an e-mail or an IPv6 address keeps the whole value in the path: its
// "@", ":", "+" or "%" no longer cut the token inside the value. Other colons and at signs still
// end the path where they did.
TEST(TypedChain, PathsHoldAddressesWhole) {
    check_cases({
        {"/var/log/alice@example.org/a.log", 0, TokenKind::Path, "/var/log/alice@example.org/a.log"},
        {"\"/home/alice@example.org\"", 1, TokenKind::Path, "/home/alice@example.org"},
        {"C:\\logs\\alice@example.org\\a.log", 0, TokenKind::Path, "C:\\logs\\alice@example.org\\a.log"},
        {"/var/mail/bob.smith+tag@example.org/x", 0, TokenKind::Path, "/var/mail/bob.smith+tag@example.org/x"},
        {"/var/mail/a%b@example.org", 0, TokenKind::Path, "/var/mail/a%b@example.org"},
        {"/var/mail/alice@example.org. Then", 0, TokenKind::Path, "/var/mail/alice@example.org."},
        {"/var/log/2001:db8::1/a.log", 0, TokenKind::Path, "/var/log/2001:db8::1/a.log"},
        {"/var/log/2001:db8::1.log ok", 0, TokenKind::Path, "/var/log/2001:db8::1.log"},
        {"/var/log/::ffff:10.1.2.3/a.log", 0, TokenKind::Path, "/var/log/::ffff:10.1.2.3/a.log"},
        {"/srv/host-fe80::1/x", 0, TokenKind::Path, "/srv/host-fe80::1/x"},
        {"C:\\logs\\2001:db8::1\\a.log", 0, TokenKind::Path, "C:\\logs\\2001:db8::1\\a.log"},
        {"/a/alice@example.org/2001:db8::1/b", 0, TokenKind::Path, "/a/alice@example.org/2001:db8::1/b"},
        // No value in the segment: the path ends at the byte it ended at before.
        {"/var/log/app.log:123", 0, TokenKind::Path, "/var/log/app.log"},
        {"/dev/sda1:", 0, TokenKind::Path, "/dev/sda1"},
        {"/a/b:c/d", 0, TokenKind::Path, "/a/b"},
        {"/usr/lib/node_modules/@babel/core", 0, TokenKind::Path, "/usr/lib/node_modules/"},
        {"/repo@v1.2/x", 0, TokenKind::Path, "/repo"},
        {"/usr/include/c++/12", 0, TokenKind::Path, "/usr/include/c"},
        {"/ab%20c/d", 0, TokenKind::Path, "/ab"},
        {"/x/fe80::1%eth0/y", 0, TokenKind::Path, "/x/fe80::1"},
        {"/var/logx2001:db8::1", 0, TokenKind::Path, "/var/logx2001"},  // after a letter a colon ends a word
        // The value need not end its segment: a file name may go on after it.
        {"/var/log/::ffff:10.1.2.3.txt", 0, TokenKind::Path, "/var/log/::ffff:10.1.2.3.txt"},
        {"/srv/a-::ffff:10.1.2.3.txt x", 0, TokenKind::Path, "/srv/a-::ffff:10.1.2.3.txt"},
        {"/var/log/alice@example.org.log.1", 0, TokenKind::Path, "/var/log/alice@example.org.log.1"},
        {"/var/log/alice@example.org-x", 0, TokenKind::Path, "/var/log/alice@example.org-x"},
        {"/var/log/alice@example.o", 0, TokenKind::Path, "/var/log/alice"},
        {"/var/log/alice@example.o-rg", 0, TokenKind::Path, "/var/log/alice"},
        {"/var/log/alice@1.2", 0, TokenKind::Path, "/var/log/alice"},
        // A slash glued to an IPv6 address alone marks it, as one glued to a dotted quad does.
        {"/2001:db8::1", 0, None, ""},
        {"peer /fe80::1 up", 5, None, ""},
        {"/2001:db8::1/x", 0, TokenKind::Path, "/2001:db8::1/x"},
        {"/2001:db8::1.log", 0, TokenKind::Path, "/2001:db8::1.log"},
        // An address ends before "_" inside a path too, and the path goes on over it.
        {"/x/2001:db8:1fc::17_old/", 0, TokenKind::Path, "/x/2001:db8:1fc::17_old/"},
        {"/srv/fe80::1_a.log x", 0, TokenKind::Path, "/srv/fe80::1_a.log"},
    });
}

// An IPv6 address ends before "_" as a dotted quad does: the underscore glues a name on, and the
// groups before it are the whole address.
TEST(TypedChain, AddressesEndBeforeAnUnderscore) {
    check_cases({
        {"x 10.0.0.1_x y", 2, TokenKind::Ip, "10.0.0.1"},
        {"x 2001:db8::17_x y", 2, TokenKind::Ip, "2001:db8::17"},
        {"fe80::1_", 0, TokenKind::Ip, "fe80::1"},
        {"::1_lo", 0, TokenKind::Ip, "::1"},
        {"a:b:c:d:e:f:1:2_x", 0, TokenKind::Ip, "a:b:c:d:e:f:1:2"},
        {"::ffff:10.1.2.3_x", 0, TokenKind::Ip, "::ffff:10.1.2.3"},
        // A letter or digit still goes on as a word, and a group of five hex digits is none.
        {"2001:db8::17x", 0, None, ""},
        {"2001:db8::17_x", 10, None, ""},  // no reading starts inside the address
        {"2001:db8::12345_x", 0, None, ""},
    });
}

// A "/" path may begin after the "=" or ":" that ends a key, where logs keep paths as values;
// the colons that end an address, a URL's scheme or a drive letter open none.
TEST(TypedChain, PathsAfterAKey) {
    check_cases({
        {"cwd=/home/alice/src ok", 4, TokenKind::Path, "/home/alice/src"},
        {"path=/Users/xpc/Library/Preferences x", 5, TokenKind::Path, "/Users/xpc/Library/Preferences"},
        {"Error Path:/home/curi/.zookeeper Error", 11, TokenKind::Path, "/home/curi/.zookeeper"},
        {"cp=/etc/zk/conf:/usr/share/java/jline.jar:/x", 3, TokenKind::Path, "/etc/zk/conf"},
        {"cp=/etc/zk/conf:/usr/share/java/jline.jar:/x", 16, TokenKind::Path, "/usr/share/java/jline.jar"},
        {"mount host:/export/home", 11, TokenKind::Path, "/export/home"},
        {"10.0.0.7:/srv/nfs", 9, TokenKind::Path, "/srv/nfs"},
        {"see file:/etc/passwd", 9, TokenKind::Path, "/etc/passwd"},
        {"[file=/etc/xinetd.d/echo]", 6, TokenKind::Path, "/etc/xinetd.d/echo"},
        {"a==/x/y", 3, TokenKind::Path, "/x/y"},
        // A drive after the slash, as a file URI writes it, is one path with the slash.
        {"jar:file:/D:/hadoop/x.jar!/webapps", 9, TokenKind::Path, "/D:/hadoop/x.jar"},
        {"file:/C:\\Temp\\x y", 5, TokenKind::Path, "/C:\\Temp\\x"},
        // Too short, no path byte after the slash, a slash glued to an address: as after a blank.
        {"x=/a", 2, None, ""},
        {"x=//cdn/a.js", 2, None, ""},
        {"remote=/10.0.0.1:5000", 7, None, ""},
        // A prefix length after a compressed address ("::" before the slash).
        {"fe80::/10", 6, None, ""},
        {"2001:db8::/32", 10, None, ""},
        {"::/128", 2, None, ""},
        // A URL's slashes, also after a scheme the URL step refuses.
        {"my_app://x/y", 7, None, ""},
        {"my_app://x/y", 8, None, ""},
        // A drive letter is read from its letter; a colon after no word byte opens nothing.
        {"a:/x", 0, TokenKind::Path, "a:/x"},
        {"k=C:/Users/x", 2, TokenKind::Path, "C:/Users/x"},
        {"(:/usr/bin", 2, None, ""},
        {":/usr/bin", 1, None, ""},
        // Any other byte before the slash still opens no path.
        {"a/b/c", 1, None, ""},
        {"x;/usr/bin", 2, None, ""},
    });
}

TEST(TypedChain, CreditCards) {
    check_cases({
        {"4111 1111 1111 1111", 0, TokenKind::CreditCard, "4111 1111 1111 1111"},
        {"4111-1111-1111-1111", 0, TokenKind::CreditCard, "4111-1111-1111-1111"},
        {"4111111111111111", 0, TokenKind::CreditCard, "4111111111111111"},
        {"4111111111111112", 0, None, ""},
        {"4111111111111111x", 0, None, ""},
        {"3782 822463 10005", 0, TokenKind::CreditCard, "3782 822463 10005"},  // 4-6-5
        {"4111 1111 1111 1112", 0, None, ""},
        {"4111 1111-1111 1111", 0, None, ""},  // one separator per reading
    });
}

// A contiguous run is a card only with a known issuer prefix and a length that issuer uses;
// every run below passes the Luhn test, so the prefix and length alone decide.
TEST(TypedChain, ContiguousCardsNeedAnIssuerAndItsLength) {
    const std::vector<std::pair<std::string_view, bool>> runs{
        {"1698847395985", false},  // a millisecond epoch
        {"1111111111112", false},
        {"9111111111111110", false},
        {"4222222222222", true},         {"41111111111114", false},   {"4111111111111111110", true},
        {"5555555555554444", true},      {"511111111111115", false},  {"55111111111111113", false},
        {"2223003122003222", true},      {"2720111111111118", true},  {"2721111111111117", false},
        {"378282246310005", true},       {"3411111111111110", false},
        {"6011111111111117", true},      {"6011111111111111110", true}, {"6431111111111119", false},
        {"3530111333300000", true},      {"30569309025904", true},    {"30511111111118", true},
        {"30611111111116", false},       {"3611111111119", false},    {"6200000000000005", true},
        {"621111111111112", false},
        // Maestro and the last diners range, named by the issuer field.
        {"6759649826438453", true},      {"5000000000000009", true},  {"5600000000000003", true},
        {"5700000000000002", true},      {"5800000000000001", true},  {"6304000000000000", true},
        {"6759000000005", true},         {"6761000000000000001", true}, {"6762000000000005", true},
        {"6763000000000004", true},      {"30950000000000", true},
        {"5900000000000000", false},     {"6760000000000007", false}, {"6764000000000003", false},
        {"6303000000000001", false},     {"30960000000009", false},
    };
    for (const auto& [run, card] : runs) {
        const std::string text = "id " + std::string(run) + " end";
        const auto got = chain_at(text, 3);
        if (card) {
            ASSERT_TRUE(got.has_value()) << run;
            EXPECT_EQ(got->first.code(), TokenKind::CreditCard.code()) << run;
            EXPECT_EQ(got->second, 3 + run.size()) << run;
        } else {
            EXPECT_TRUE(!got || got->first.code() != TokenKind::CreditCard.code()) << run;
        }
    }
}

// The two readings of a card's digits agree: at 16 digits, a length every issuer but amex uses,
// a contiguous run is a card exactly when the issuer field names its prefix.
TEST(TypedChain, ContiguousCardsAreThoseTheIssuerFieldNames) {
    for (uint32_t prefix = 0; prefix < 10000; ++prefix) {
        char head[5];
        std::snprintf(head, sizeof head, "%04u", prefix);
        std::string digits = std::string(head) + std::string(11, '0');
        for (char check = '0'; check <= '9'; ++check) {
            if (checksum::luhn_valid(digits + check)) {
                digits += check;
                break;
            }
        }
        ASSERT_EQ(digits.size(), 16u);
        const std::string_view issuer = typed::card_issuer(digits);
        const bool named = issuer != "unknown" && issuer != "amex";
        const std::string text = "id " + digits + " end";
        const auto got = chain_at(text, 3);
        const bool card = got && got->first.code() == TokenKind::CreditCard.code();
        EXPECT_EQ(card, named) << digits << " " << issuer;
    }
}

TEST(TypedChain, Geo) {
    check_cases({
        {"40.7128,-74.0060", 0, TokenKind::Geo, "40.7128,-74.0060"},
        {"-33.8688, 151.2093", 0, TokenKind::Geo, "-33.8688, 151.2093"},
        {"40.712,-74.006", 0, None, ""},
        {"91.0000,10.0000", 0, None, ""},
        {"10.0000,181.0000", 0, None, ""},
        {"1.0000,2.0000,3", 0, None, ""},
        {"1.0000,2.0000, -3", 0, None, ""},
        {"1.0000,2.0000,x", 0, TokenKind::Geo, "1.0000,2.0000"},
        {"x, 1.0000,2.0000", 3, None, ""},  // second half of a list
        {"x,1.0000,2.0000", 2, None, ""},
        {"1.0000,2.0000a", 0, None, ""},
    });
}

TEST(TypedChain, MoneyAndVersion) {
    check_cases({
        {"$1,000,", 0, TokenKind::Money, "$1,000"},
        {"$1,000.50", 0, TokenKind::Money, "$1,000.50"},
        {"$5a", 0, None, ""},
        {"$5.", 0, TokenKind::Money, "$5"},
        {"$1,.50", 0, TokenKind::Money, "$1"},  // a trailing comma ends the amount and no fraction follows
        {"v1.2.3-rc.1+build.5", 0, TokenKind::Version, "v1.2.3-rc.1+build.5"},
        {"1.2.3_x", 0, None, ""},
        {"1.2.3.4.5", 0, None, ""},
        {"V10.20.30 ", 0, TokenKind::Version, "V10.20.30"},
        {"1.2.", 0, None, ""},
        {"1.2.3-", 0, TokenKind::Version, "1.2.3"},
        // Identifiers are joined by single dots: a full stop after them is not part of the token.
        {"shipped 1.2.3-rc.1. Next", 8, TokenKind::Version, "1.2.3-rc.1"},
        {"v1.2.3+build.5.", 0, TokenKind::Version, "v1.2.3+build.5"},
        {"1.2.3-rc.1+b.", 0, TokenKind::Version, "1.2.3-rc.1+b"},
        {"1.2.3-rc..1", 0, TokenKind::Version, "1.2.3-rc"},
        {"1.2.3-a.b.c.d e", 0, TokenKind::Version, "1.2.3-a.b.c.d"},
        {"1.2.3-rc.-1", 0, TokenKind::Version, "1.2.3-rc.-1"},
        {"1.2.3-rc.1.x_", 0, None, ""},
    });
}

TEST(TypedChain, UnitsGluedToNumbers) {
    check_cases({
        {"10GB", 0, TokenKind::ByteSize, "10GB"},
        {"1.5KiB", 0, TokenKind::ByteSize, "1.5KiB"},
        {"3b", 0, TokenKind::ByteSize, "3b"},
        {"10KIB", 0, None, ""},
        {"10GBs", 0, None, ""},
        {"5%", 0, TokenKind::Percent, "5%"},
        {"2.5%", 0, TokenKind::Percent, "2.5%"},
        {"2.5%x", 0, TokenKind::Percent, "2.5%"},
        {"1h30m", 0, TokenKind::Duration, "1h30m"},
        {"250ms", 0, TokenKind::Duration, "250ms"},
        {"1.5h", 0, TokenKind::Duration, "1.5h"},
        {"3us,", 0, TokenKind::Duration, "3us"},
        {"5min", 0, TokenKind::Quantity, "5min"},  // no Duration; minutes are a quantity unit
        {"1h30", 0, None, ""},
        {"1H", 0, None, ""},
        {"5 kg,", 0, TokenKind::Quantity, "5 kg"},
        {"3.2GHz", 0, TokenKind::Quantity, "3.2GHz"},
        {"10KIB", 0, None, ""},
    });
}

TEST(TypedChain, HexColorPathBase64) {
    check_cases({
        {"#fff", 0, TokenKind::HexColor, "#fff"},
        {"#a0b1c2;", 0, TokenKind::HexColor, "#a0b1c2"},
        {"#abcd", 0, None, ""},
        {"#fff_", 0, None, ""},
        {"x /usr/bin y", 2, TokenKind::Path, "/usr/bin"},
        {"a/b", 1, None, ""},
        {"./x", 0, TokenKind::Path, "./x"},
        {"../up/x.txt", 0, TokenKind::Path, "../up/x.txt"},
        {"~/.bashrc", 0, TokenKind::Path, "~/.bashrc"},
        {"C:\\x", 0, TokenKind::Path, "C:\\x"},
        {"C:/", 0, TokenKind::Path, "C:/"},
        {"/x", 0, None, ""},
        {"(/etc/hosts)", 1, TokenKind::Path, "/etc/hosts"},
        {"/etc/hosts", 0, TokenKind::Path, "/etc/hosts"},
        {"aB3dE5gH7jK9mN1p", 0, TokenKind::Base64, "aB3dE5gH7jK9mN1p"},
        {"ab3de5gh7jk9mn1p", 0, None, ""},
        {"aB3dE5gH7jK9mN1", 0, None, ""},
        {"aGVsbG8gd29ybGQ=", 0, TokenKind::Base64, "aGVsbG8gd29ybGQ="},
        {"aGVsbG8gd29ybGQ===", 0, None, ""},
        {"ab+defghijklmnop", 0, TokenKind::Base64, "ab+defghijklmnop"},
    });
}

TEST(TypedChain, Timestamps) {
    check_cases({
        {"Jan  5 10:00:00 host", 0, TokenKind::Timestamp, "Jan  5 10:00:00"},
        {"Oct 15 12:34:56.123Z x", 0, TokenKind::Timestamp, "Oct 15 12:34:56.123Z"},
        {"Jan 5 10:00", 0, None, ""},
        {"Jan 32 10:00:00", 0, None, ""},
        {"Jan 0 10:00:00", 0, None, ""},
        {"Foo 5 10:00:00", 0, None, ""},
        {"10/Oct/2000:13:55:36 -0700]", 0, TokenKind::Timestamp, "10/Oct/2000:13:55:36 -0700"},
        {"10/Oct/2000:13:55:36-0700]", 0, TokenKind::Timestamp, "10/Oct/2000:13:55:36-0700"},
        {"10/Oct/2000:13:55 x", 0, None, ""},
        {"2024-01-15", 0, TokenKind::Timestamp, "2024-01-15"},
        {"2024-01-15T10:00:00Z", 0, TokenKind::Timestamp, "2024-01-15T10:00:00Z"},
        {"2024-01-15 10:00", 0, TokenKind::Timestamp, "2024-01-15 10:00"},
        {"2024-01-15 hello", 0, TokenKind::Timestamp, "2024-01-15"},
        {"2024-01-156", 0, None, ""},
        {"2024-13-45", 0, TokenKind::Timestamp, "2024-13-45"},
        {"2024/01/15 10:00:00", 0, TokenKind::Timestamp, "2024/01/15 10:00:00"},
        {"25/12/2021", 0, TokenKind::Timestamp, "25/12/2021"},
        {"12:34", 0, TokenKind::Timestamp, "12:34"},
        {"12:34:56.789+05:30", 0, TokenKind::Timestamp, "12:34:56.789+05:30"},
        {"12:34+05:30", 0, TokenKind::Timestamp, "12:34"},
        {"12:34:567", 0, None, ""},
        {"12:34:56 +0530", 0, TokenKind::Timestamp, "12:34:56"},
        {"99:99", 0, TokenKind::Timestamp, "99:99"},
        {"12:34:56+05:3", 0, TokenKind::Timestamp, "12:34:56"},
        {"12:34:56Zx", 0, TokenKind::Timestamp, "12:34:56"},
        {"12:34:56+0530", 0, TokenKind::Timestamp, "12:34:56+0530"},
        {"12:34:56+05", 0, TokenKind::Timestamp, "12:34:56+05"},
        // An ISO date-time takes its zone as the value reader does: a blank and +HHMM after the
        // seconds, any zone right after the minutes. Other forms keep theirs outside.
        {"at 2021-03-04 05:06:07 +0100 ok", 3, TokenKind::Timestamp, "2021-03-04 05:06:07 +0100"},
        {"2021-03-04T05:06:07.5 -0130", 0, TokenKind::Timestamp, "2021-03-04T05:06:07.5 -0130"},
        {"2021-03-04T05:06+05:30", 0, TokenKind::Timestamp, "2021-03-04T05:06+05:30"},
        {"2021-03-04T05:06Z,", 0, TokenKind::Timestamp, "2021-03-04T05:06Z"},
        {"2021-03-04 05:06-0700 x", 0, TokenKind::Timestamp, "2021-03-04 05:06-0700"},
        {"2021-03-04 05:06+05 x", 0, TokenKind::Timestamp, "2021-03-04 05:06+05"},
        {"2021-03-04 05:06 +0100", 0, TokenKind::Timestamp, "2021-03-04 05:06"},
        {"2021-03-04 05:06:07 +01:00", 0, TokenKind::Timestamp, "2021-03-04 05:06:07"},
        {"2021-03-04 05:06:07 +01000", 0, TokenKind::Timestamp, "2021-03-04 05:06:07"},
        {"2021-03-04 05:06:07 +0100x", 0, TokenKind::Timestamp, "2021-03-04 05:06:07"},
        {"2021-03-04T05:06+05:3", 0, TokenKind::Timestamp, "2021-03-04T05:06"},
        {"2021-03-04T05:06Zulu", 0, TokenKind::Timestamp, "2021-03-04T05:06"},
        {"2021/03/04 05:06:07 +0100", 0, TokenKind::Timestamp, "2021/03/04 05:06:07"},
        {"2021/03/04 05:06+0100", 0, TokenKind::Timestamp, "2021/03/04 05:06"},
        {"Oct 15 12:34:56 +0100", 0, TokenKind::Timestamp, "Oct 15 12:34:56"},
        {"12:345", 0, None, ""},
    });
}

TEST(TimestampPieces, SyslogHeadAndZones) {
    EXPECT_TRUE(lexer::syslog_head("Jan 5", 0));
    EXPECT_TRUE(lexer::syslog_head("DEC  5", 0));
    EXPECT_FALSE(lexer::syslog_head("Jan x", 0));
    EXPECT_FALSE(lexer::syslog_head("Jan  x", 0));
    EXPECT_FALSE(lexer::syslog_head("Jan", 0));
    EXPECT_FALSE(lexer::syslog_head("Jun5", 0));
    EXPECT_EQ(lexer::zone_end("Z", 0, false), 1u);
    EXPECT_EQ(lexer::zone_end(" +0100", 0, true), 6u);
    EXPECT_EQ(lexer::zone_end(" +0100", 0, false), std::nullopt);
    EXPECT_EQ(lexer::zone_end(" +01000", 0, true), std::nullopt);
    EXPECT_EQ(lexer::zone_end("+05:3", 0, false), std::nullopt);
    EXPECT_EQ(lexer::zone_end("-08.", 0, false), std::nullopt);
    EXPECT_EQ(lexer::try_time("12:34:56.", 0, false), 8u);  // a "." without a digit is no fraction
    EXPECT_EQ(lexer::try_iso_date("2024-01-15t08:00", 0), 16u);
}

TEST(PhonePieces, CountryCodeLengths) {
    using V = std::vector<uint8_t>;
    EXPECT_EQ(lexer::country_code_len(V{}), std::nullopt);
    EXPECT_EQ(lexer::country_code_len(V{0, 1, 2}), std::nullopt);
    EXPECT_EQ(lexer::country_code_len(V{1}), 1);
    EXPECT_EQ(lexer::country_code_len(V{7, 9}), 1);
    EXPECT_EQ(lexer::country_code_len(V{4}), std::nullopt);
    EXPECT_EQ(lexer::country_code_len(V{4, 4}), 2);
    EXPECT_EQ(lexer::country_code_len(V{4, 2}), std::nullopt);
    EXPECT_EQ(lexer::country_code_len(V{4, 2, 0}), 3);
    ASSERT_EQ(lexer::two_digit_calling_codes().size(), 44u);
    for (uint8_t code : lexer::two_digit_calling_codes()) {
        const V digits{uint8_t(code / 10), uint8_t(code % 10)};
        EXPECT_EQ(lexer::country_code_len(digits), 2) << int(code);
    }
}

TEST(PhonePieces, FixedGroups) {
    const std::array<uint8_t, 3> layout{3, 3, 4};
    const auto r = lexer::fixed_groups("555-123-4567", 0, layout, '-');
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->end, 12u);
    EXPECT_EQ(std::vector<uint8_t>(r->values().begin(), r->values().end()),
              (std::vector<uint8_t>{5, 5, 5, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_FALSE(lexer::fixed_groups("5555-123-4567", 0, layout, '-'));  // a digit after a group
    EXPECT_FALSE(lexer::fixed_groups("555-123-456", 0, layout, '-'));    // the input ends early
    EXPECT_FALSE(lexer::fixed_groups("555 123-4567", 0, layout, '-'));
    const std::array<uint8_t, 2> too_long{10, 10};
    try {
        (void)lexer::fixed_groups("1", 0, too_long, '-');
        FAIL() << "a 20-digit layout was accepted";
    } catch (const Panic& p) {
        EXPECT_STREQ(p.what(), "a fixed layout holds at most 19 digits");
    }
}

TEST(DirectReaders, Ipv4AndBase64) {
    EXPECT_EQ(lexer::try_ipv4("255.255.255.255", 0), 15u);
    EXPECT_EQ(lexer::try_ipv4("x 1.2.3.4 ", 2), 9u);
    EXPECT_EQ(lexer::try_ipv4("1..2.3", 0), std::nullopt);
    EXPECT_EQ(lexer::try_ipv4("1.2.3.1000", 0), std::nullopt);
    EXPECT_EQ(lexer::try_base64("QUJDREVGR0hJSktMTU5P==", 0), std::nullopt);  // 22 bytes
    EXPECT_EQ(lexer::try_base64("QUJDREVGR0hJSktMTU5PUA==", 0), 24u);
}

// Every offset of arbitrary bytes: the chain answers an end inside the input, past the start.
TEST(TypedChainRobustness, ArbitraryBytesAndTruncations) {
    std::mt19937 rng(12345);
    const std::string alphabet = "0123456789abcdefABCDEF.:-/+#$%@ ,=_~eyJvVT\\\"'\n\x80\xe2\x88\x92";
    for (int round = 0; round < 400; ++round) {
        std::string text(1 + rng() % 48, ' ');
        for (char& ch : text)
            ch = (rng() % 5 == 0) ? char(rng() % 256) : alphabet[rng() % alphabet.size()];
        for (uint32_t s = 0; s < text.size(); ++s) {
            const auto got = chain_at(text, s);
            if (got) {
                EXPECT_GT(got->second, s);
                EXPECT_LE(got->second, text.size());
            }
        }
    }
    // Every prefix of inputs that hold a typed token of each kind.
    const std::vector<std::string> samples{
        "10/Oct/2000:13:55:36 -0700", "Oct 15 12:34:56.123Z", "2024-01-15T10:00:00.5+05:30",
        "+44 20 7946 0958", "1-800-555-1234", "123e4567-e89b-12d3-a456-426614174000",
        "aa:bb:cc:dd:ee:ff", "1.2.3.4/24", "fe80::1", "4111 1111 1111 1111", "40.7128,-74.0060",
        "$1,000.50", "v1.2.3-rc.1+b.5", "1.5KiB", "1h30m", "C:\\x\\y", "aGVsbG8gd29ybGQ=",
        "eyJa.eyJb.c", "a.b@c.io", "http://x/y"};
    for (const std::string& full : samples) {
        for (size_t n = 1; n <= full.size(); ++n) {
            const std::string cut = full.substr(0, n);
            for (uint32_t s = 0; s < cut.size(); ++s) {
                const auto got = chain_at(cut, s);
                if (got) {
                    EXPECT_LE(got->second, cut.size()) << cut;
                }
            }
        }
    }
}

// Inside a lexing pass run ends are remembered; the answers must be those measured afresh,
// also when the next pass reuses the same buffer with other bytes.
TEST(TypedChainRobustness, RememberedRunsGiveTheAnswersOfFreshReadings) {
    std::mt19937 rng(777);
    const std::string alphabet = "aZ09.+-/@=:_%eyJ";
    std::string buffer(40, ' ');
    for (int round = 0; round < 600; ++round) {
        for (char& ch : buffer) ch = alphabet[rng() % alphabet.size()];
        if (round % 3 == 0) buffer.replace(rng() % 30, 3, "://");
        std::vector<std::optional<lexer::TypedToken>> fresh;
        for (uint32_t s = 0; s < buffer.size(); ++s) fresh.push_back(chain_at(buffer, s));
        lexer::ChainPass pass;
        for (uint32_t s = 0; s < buffer.size(); s += 1 + rng() % 3) {
            const auto got = chain_at(buffer, s);
            ASSERT_EQ(got.has_value(), fresh[s].has_value()) << buffer << " at " << s;
            if (got) {
                EXPECT_EQ(got->first.code(), fresh[s]->first.code()) << buffer << " at " << s;
                EXPECT_EQ(got->second, fresh[s]->second) << buffer << " at " << s;
            }
        }
    }
}

// Pre-release runs long enough to be remembered, with single, double and trailing dots: inside a
// pass, every start gives what a fresh reading gives.
TEST(TypedChainRobustness, RememberedIdentifierRunsEndWhereFreshReadingsDo) {
    std::mt19937 rng(2026);
    const std::string alphabet = "aaa111--.";  // ".." (which ends a run) is rare, so runs grow long
    for (int round = 0; round < 200; ++round) {
        std::string text = "1.2.3-";
        const size_t n = 70 + rng() % 200;
        for (size_t k = 0; k < n; ++k) text += alphabet[rng() % alphabet.size()];
        text += round % 2 ? ". next" : "";
        for (size_t at = 6; at + 6 < text.size(); at += 1 + rng() % 40) text.replace(at, 6, "1.2.3-");
        std::vector<std::optional<lexer::TypedToken>> fresh;
        for (uint32_t s = 0; s < text.size(); ++s) fresh.push_back(chain_at(text, s));
        lexer::ChainPass pass;
        for (uint32_t s = 0; s < text.size(); ++s) {
            const auto got = chain_at(text, s);
            ASSERT_EQ(got.has_value(), fresh[s].has_value()) << text << " at " << s;
            if (got) {
                EXPECT_EQ(got->first.code(), fresh[s]->first.code()) << text << " at " << s;
                ASSERT_EQ(got->second, fresh[s]->second) << text << " at " << s;
                if (got->first.code() == TokenKind::Version.code()) {
                    EXPECT_NE(text[got->second - 1], '.') << text << " at " << s;
                }
            }
        }
    }
}

// A pass remembers runs of one buffer; the next pass over the same memory with other bytes must
// not see them.
TEST(TypedChainRobustness, PassesDoNotShareRememberedRuns) {
    std::string buffer;
    for (int i = 0; i < 60; ++i) buffer += "a.";
    buffer += "b://x";
    {
        lexer::ChainPass pass;
        ASSERT_TRUE(chain_at(buffer, 0).has_value());
        const auto url = chain_at(buffer, 2);
        ASSERT_TRUE(url.has_value());
        EXPECT_EQ(url->first.code(), token::TokenKind::Url.code());
        EXPECT_EQ(url->second, buffer.size());
    }
    buffer.replace(buffer.size() - 4, 3, ":/ ");  // same address, same length, no URL any more
    {
        lexer::ChainPass pass;
        EXPECT_FALSE(chain_at(buffer, 2).has_value());
        EXPECT_FALSE(chain_at(buffer, 0).has_value());
    }
}

namespace {

// The chain as the plain ordered list of gated recognisers: every kind's gate is tested in the
// chain's order whatever the first byte, with no shared measurements and no early rejections.
std::optional<lexer::TypedToken> reference_chain(std::string_view b, size_t s) {
    size_t w = s;
    while (w < b.size() && word_byte(b[w])) ++w;
    size_t d = s;
    while (d < w && b[d] >= '0' && b[d] <= '9') ++d;
    auto at = [&](size_t i) { return i < b.size() ? static_cast<unsigned char>(b[i]) : -1; };
    auto isd = [](int ch) { return ch >= '0' && ch <= '9'; };
    auto isl = [](int ch) { return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z'); };
    auto ish = [&](int ch) { return isd(ch) || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F'); };
    const int c = at(s), cw = at(w), cd = at(d);
    const size_t len = w - s;
    const bool digit = isd(c), letter = isl(c);
    using K = TokenKind;
    std::optional<lexer::TypedToken> found;
    auto step = [&](K k, bool gate, auto&& recognise) {
        if (found || !gate) return;
        if (std::optional<size_t> e = recognise()) found = lexer::TypedToken{k, *e};
    };
    step(K::Url, letter && (cw == '+' || cw == '-' || cw == '.' || cw == ':'), [&] { return lexer::try_url(b, s); });
    step(K::Jwt, c == 'e' && b.substr(s, 3) == "eyJ", [&] { return lexer::try_jwt(b, s); });
    step(K::Phone, c == '+' && isd(at(s + 1)), [&] { return lexer::try_phone_international(b, s); });
    step(K::Phone, digit && cw == '-' && (len == 3 || (len == 1 && c == '1')),
         [&] { return lexer::try_phone_north_american(b, s); });
    step(K::Mac, ish(c) && len == 2, [&] { return lexer::try_mac(b, s); });
    step(K::Uuid, ish(c) && len == 8, [&] { return lexer::try_uuid(b, s); });
    step(K::HashDigest, ish(c) && (len == 32 || len == 40 || len == 64), [&] { return lexer::try_hash_digest(b, s); });
    step(K::Cidr, digit && len < 4 && cw == '.', [&] { return lexer::try_cidr(b, s); });
    step(K::Email, (digit || letter) && (cw == '%' || cw == '+' || cw == '-' || cw == '.' || cw == '@'),
         [&] { return lexer::try_email(b, s); });
    step(K::Ip, c == ':' || (ish(c) && cw == ':'), [&] { return lexer::try_ipv6(b, s); });
    step(K::Ip, digit && len < 4 && cw == '.', [&] { return lexer::try_ipv4(b, s); });
    step(K::CreditCard, digit && (len > 12 || (len == 4 && (cw == '-' || cw == ' '))),
         [&] { return lexer::try_credit_card(b, s, w); });
    step(K::Geo, c == '-' || (digit && cd == '.'), [&] { return lexer::try_geo(b, s); });
    step(K::Money, c == '$' && isd(at(s + 1)), [&] { return lexer::try_money(b, s); });
    step(K::Version, (digit || c == 'v' || c == 'V') && cw == '.', [&] { return lexer::try_version(b, s); });
    step(K::ByteSize, digit && (d < w || cd == '.'), [&] { return lexer::try_byte_size(b, s); });
    step(K::Percent, digit && (cd == '.' || cd == '%'), [&] { return lexer::try_percent(b, s); });
    step(K::Duration, digit && (d < w || cd == '.'), [&] { return lexer::try_duration(b, s); });
    step(K::Quantity, c == '+' || c == '-' || (digit && (isl(cd) || cd >= 0x80 || cd == ' ' || cd == '%' || cd == '.')),
         [&] { return quantity::recognize(b, s); });
    step(K::HexColor, c == '#', [&] { return lexer::try_hex_color(b, s); });
    step(K::Path, c == '.' || c == '/' || c == '~' || (letter && len == 1 && cw == ':'), [&] { return lexer::try_path(b, s); });
    step(K::Base64, len > 13 || cw == '+' || cw == '/', [&] { return lexer::try_base64(b, s); });
    step(K::Timestamp, true, [&] { return lexer::try_timestamp(b, s, w); });
    return found;
}

// The chain at every offset of `text`, inside one pass as the lexer asks it (so remembered runs
// serve later offsets), against the plain list asked afresh at each offset outside any pass.
// Stops at the first disagreement and answers whether there was none.
bool expect_chain_agrees(std::string_view text, std::string_view label) {
    std::vector<std::optional<lexer::TypedToken>> got(text.size());
    {
        lexer::ChainPass pass;
        for (size_t s = 0; s < text.size(); ++s) got[s] = chain_at(text, s);
    }
    for (size_t s = 0; s < text.size(); ++s) {
        const auto want = reference_chain(text, s);
        const bool same = got[s].has_value() == want.has_value() &&
                          (!want || (got[s]->first.code() == want->first.code() && got[s]->second == want->second));
        if (!same) {
            ADD_FAILURE() << label << ": \"" << text.substr(s, 60) << "\" at " << s << ": chain "
                          << (got[s] ? token::debug(got[s]->first) + " to " + std::to_string(got[s]->second) : "none")
                          << ", plain list "
                          << (want ? token::debug(want->first) + " to " + std::to_string(want->second) : "none");
            return false;
        }
    }
    return true;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Every line of `text` on its own (a one-line call lexes just that line), then the text whole.
bool expect_chain_agrees_by_line(std::string_view text, std::string_view label) {
    size_t from = 0;
    while (from < text.size()) {
        size_t to = text.find('\n', from);
        if (to == std::string_view::npos) to = text.size();
        if (!expect_chain_agrees(text.substr(from, to - from), label)) return false;
        from = to + 1;
    }
    return expect_chain_agrees(text, label);
}

}  // namespace

TEST(TypedChainRobustness, AgreesWithThePlainOrderedListOnEverySampleLog) {
    const std::filesystem::path root = "../shared/data/loghub";
    size_t logs = 0;
    if (std::filesystem::is_directory(root)) {
        for (const auto& dir : std::filesystem::directory_iterator(root)) {
            for (const auto& file : std::filesystem::directory_iterator(dir.path())) {
                if (file.path().extension() != ".log") continue;
                const std::string text = read_file(file.path().string());
                ASSERT_TRUE(expect_chain_agrees_by_line(text, file.path().filename().string()));
                ++logs;
            }
        }
    }
    if (logs == 0) {
        const std::string text = read_file("examples/data/sample.log");
        ASSERT_FALSE(text.empty());
        EXPECT_TRUE(expect_chain_agrees_by_line(text, "sample.log"));
    }
}

// The head of the benchmark corpus, when it has been built on this machine: more systems and
// more kinds of line than the bundled samples.
TEST(TypedChainRobustness, AgreesWithThePlainOrderedListOnTheCorpusHead) {
    const char* home = std::getenv("HOME");
    const std::string path = std::string(home ? home : "") + "/.cache/vesk-bench/logs-10M.log";
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "no corpus at " << path;
    std::string text = read_file(path);
    text.resize(std::min<size_t>(text.size(), 10u << 20));
    EXPECT_TRUE(expect_chain_agrees(text, "corpus head"));
}

TEST(TypedChainRobustness, AgreesWithThePlainOrderedList) {
    std::mt19937 rng(4242);
    const std::vector<std::string> pieces{"a", "Z", "0", "7", "1", ".", ":", "-", "+", "/", "@", "%", "_",
                                          "://", "@x.io", "eyJ", " ", ",", "$", "#", "ff", "2024-01-15",
                                          "10:00:00", "4111", "v1.2.3", "kb", "ms", "=", "\x80",
                                          "::", "1.2.3.4", "-rc.1", " +0100", "+05:30", "6011", "aa:bb",
                                          "Jan 12 ", "Dec  4 09:37:16", "12/Dec/2026:09:10:11", "2017-05-16_13:53:08",
                                          "2017/05/16", "1/2/2024", "10.0.0.1/24", "1.5GiB", "12ms", "3.5%", "7h",
                                          "http", "eyJa.b.c", "x.io", "-12.3456,45.1234", "$1,000.50", "#fff",
                                          "~/", "./", "C:\\", "550e8400", "-e29b", "0123456789abcdef", "fe80", "5 km"};
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        const size_t n = 1 + rng() % 12;
        for (size_t k = 0; k < n; ++k) text += pieces[rng() % pieces.size()];
        for (size_t s = 0; s < text.size(); ++s) {
            const auto want = reference_chain(text, s);
            const auto got = chain_at(text, s);
            ASSERT_EQ(got.has_value(), want.has_value()) << text << " at " << s;
            if (got) {
                EXPECT_EQ(got->first.code(), want->first.code()) << text << " at " << s;
                EXPECT_EQ(got->second, want->second) << text << " at " << s;
            }
        }
    }
}

}  // namespace test_typed_chain
