// Redaction: reading a mask= text, covering a run with each mask, pseudonym numbering and labels,
// and the kept ranges of keep fields over the matches a real scan returns.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lang/parser.h"
#include "output/redact.h"
#include "scan/compiled.h"
#include "shapes/custom.h"

namespace test_redact {

namespace {

using namespace vesk;
using rewrite::Keep;
using rewrite::Mask;

std::string covered(Mask& mask, std::string_view run, const custom::ShapeSet& shapes = {}) {
    std::string out;
    mask.cover(run, out, shapes);
    return out;
}

TEST(Redact, MaskTextsAndCovers) {
    struct Case {
        std::string_view mask, run, expected;
    };
    const Case cases[] = {
        {"*", "café 12", "*******"},  // one per character, not per byte
        {"é", "ab", "éé"},
        {"**", "anything at all", "**"},
        {"[REDACTED]", "x", "[REDACTED]"},
        {"Shape", "AB-12", "Shape"},  // the word is compared exactly: this is a token
        // Every letter and digit, of any script: a letter becomes a, a digit 0; a combining mark goes
        // with the letter it follows; punctuation, spaces and bytes that are not UTF-8 stay.
        {"shape", "AB-12 é", "aa-00 a"},
        {"shape", "zZ9_\xff", "aa0_\xff"},
        {"shape", "user Иван ١٢ 東京", "aaaa aaaa 00 aa"},
        {"shape", "e\xcc\x81t\xc3\xa9 \xcc\x81", "aaa \xcc\x81"},  // e + U+0301; a lone mark after a space stays
        {"shape", "€5 — ok", "€0 — aa"},
    };
    for (const Case& c : cases) {
        std::optional<Mask> mask = Mask::parse(c.mask);
        ASSERT_TRUE(mask) << c.mask;
        EXPECT_EQ(covered(*mask, c.run), c.expected) << c.mask << " over " << c.run;
    }
    EXPECT_FALSE(Mask::parse(""));
}

TEST(Redact, PseudonymsNumberPerLabelInFirstSeenOrder) {
    Mask mask = *Mask::parse("pseudonym");
    const std::vector<std::pair<std::string_view, std::string_view>> runs = {
        {"10.0.0.1", "IP_1"},        {"a@example.org", "EMAIL_1"}, {"10.0.0.2", "IP_2"},
        {"10.0.0.1", "IP_1"},        {"hello", "WORD_1"},          {"   ", "VALUE_1"},
        {" 10.0.0.2 ", "IP_3"},  // the text is the whole run, spaces included
        {"42 apples", "NUMBER_1"},  {"ab12cd34ef56ab12cd34ef56ab12cd34", "HASH_1"},
    };
    for (const auto& [run, expected] : runs) EXPECT_EQ(covered(mask, run), expected) << run;
    // A fresh mask starts numbering again.
    Mask again = *Mask::parse("pseudonym");
    EXPECT_EQ(covered(again, "10.0.0.2"), "IP_1");
}

TEST(Redact, PseudonymLabelsOfCustomTokens) {
    custom::ShapeSet shapes;
    ASSERT_TRUE(shapes.declare_lines("shape order = `[A-Z]{3}-[0-9]{2}`\n", nullptr, {}).is_ok());
    Mask mask = *Mask::parse("pseudonym");
    EXPECT_EQ(covered(mask, "ABC-12", shapes), "ORDER_1");
    EXPECT_EQ(covered(mask, "ABC-12"), "WORD_1");  // without the shape it is no such token
    EXPECT_EQ(rewrite::pseudonym_label(token::TokenKind::Custom(77), shapes), "custom");
    EXPECT_EQ(rewrite::pseudonym_label(token::TokenKind::HashDigest, shapes), "hash");
    EXPECT_EQ(rewrite::pseudonym_label(token::TokenKind::CreditCard, shapes), "creditcard");
}

// Every match of the pattern redacted with the keep fields, spliced by hand.
std::string redacted(std::string_view pattern, std::string_view input, std::string_view keep_text,
                     std::string_view mask_text) {
    const auto p = compiled::compile(parser::parse(pattern).value(), custom::ShapeSet{});
    std::vector<Keep> keeps;
    size_t from = 0;
    while (from < keep_text.size()) {
        const size_t comma = std::min(keep_text.find(',', from), keep_text.size());
        auto read = rewrite::parse_field(keep_text.substr(from, comma - from), from, *p->capture_names);
        EXPECT_TRUE(read.is_ok()) << keep_text;
        if (read.is_ok()) keeps.push_back(Keep{read->accessors, read->field});
        from = comma + 1;
    }
    Mask mask = *Mask::parse(mask_text);
    const std::vector<engine::Match> matches = compiled::all(*p, input);
    std::string out;
    size_t at = 0;
    for (const files::Edit& e : rewrite::redactions_under(keeps, matches, input, mask, custom::ShapeSet{})) {
        out.append(input.substr(at, e.start - at));
        out += e.replacement;
        at = e.end;
    }
    out.append(input.substr(at));
    return out;
}

TEST(Redact, KeepFieldsOverMatches) {
    struct Case {
        std::string_view pattern, input, keep, mask, expected;
    };
    const Case cases[] = {
        {R"(\W:a \N:n \W:b)", "xx 123 yy", "n", "[R]", "[R]123[R]"},  // the token on each side
        {R"(\W:a \N:n \W:b)", "xx 123 yy", "", "*", "*********"},
        {R"(\W:a (\N:n)? \W:b)", "xx yy", "n", "*", "*****"},  // unbound: the match masked whole
        {R"(\I:ip)", "at 10.1.2.3 and 10.9.8.7", "ip:octet1-2", "#", "at 10.1#### and 10.9####"},
        {R"(\I:ip)", "at 10.1.2.3", "0:last3", "#", "at #####2.3"},
        // Ranges kept in any order; the runs before, between and after them are masked, each once;
        // two ranges that overlap keep their union.
        {R"(\W:a \N:n \W:b \W:c)", "ab 12 cd ef", "n,b,a:last1", "-", "-b-12-cd---"},
        {R"(\W:a \N:n \W:b \W:c)", "ab 12 cd ef", "0:first4,0:first5", "-", "ab 12------"},
        {R"(\W:a \N:n \W:b \W:c)", "ab 12 cd ef", "a,c", "pseudonym", "abNUMBER_1ef"},
        // An index past the bindings, or every binding, keeps nothing.
        {R"((\W:w)+)", "aa bb cc", "w[1]", "*", "***bb***"},
        {R"((\W:w)+)", "aa bb cc", "w[5],w[*]", "*", "********"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(redacted(c.pattern, c.input, c.keep, c.mask), c.expected)
            << c.pattern << " over " << c.input << " keep " << c.keep;
}

// An accessor that locates nothing in one match leaves that match masked and keeps its part of
// the next; a range reaching outside the match is clipped to it; bytes that are not UTF-8 keep
// nothing.
TEST(Redact, KeptRangesLocatedClippedOrSkipped) {
    const auto p = compiled::compile(parser::parse(R"(\U:u)").value(), custom::ShapeSet{});
    const std::string input = "go http://a.example/x then https://h.example:81/p";
    const auto port = rewrite::parse_field("u:port", 0, *p->capture_names);
    ASSERT_TRUE(port.is_ok());
    const std::vector<Keep> keeps = {Keep{port->accessors, port->field}};
    const std::vector<engine::Match> matches = compiled::all(*p, input);
    ASSERT_EQ(matches.size(), 2u);
    EXPECT_TRUE(rewrite::kept_ranges(keeps, matches[0], input).empty());
    const auto at = input.find(":81") + 1;
    EXPECT_EQ(rewrite::kept_ranges(keeps, matches[1], input), (std::vector<rewrite::Range>{{at, at + 2}}));

    // A register bound outside its match (as a hand-built match may carry) is clipped.
    engine::Match m;
    m.start = 4;
    m.end = 8;
    const engine::Span regs[] = {{2, 6}, {3, 5}};
    m.regs = engine::Regs::inline_of(regs);
    m.names = std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"a", "b"});
    const std::vector<Keep> named = {Keep{{}, rewrite::NamedField{"a"}}, Keep{{}, rewrite::NamedField{"zz"}}};
    EXPECT_EQ(rewrite::kept_ranges(named, m, "0123456789"), (std::vector<rewrite::Range>{{4, 6}}));
    EXPECT_TRUE(rewrite::kept_ranges(named, m, "0123\xff\xfe" "6789").empty());
}

// The whole text redacted through redact_everywhere, spliced by hand; edits must come in text
// order and apart.
std::string everywhere(std::string_view pattern, std::string_view input, std::string_view mask_text,
                       std::string_view keep_text = "") {
    const auto p = compiled::compile(parser::parse(pattern).value(), custom::ShapeSet{});
    std::vector<Keep> keeps;
    if (!keep_text.empty()) {
        auto read = rewrite::parse_field(keep_text, 0, *p->capture_names);
        EXPECT_TRUE(read.is_ok()) << keep_text;
        if (read.is_ok()) keeps.push_back(Keep{read->accessors, read->field});
    }
    Mask mask = *Mask::parse(mask_text);
    std::string out;
    size_t at = 0;
    for (const files::Edit& e : rewrite::redact_everywhere(*p, keeps, input, mask, custom::ShapeSet{})) {
        EXPECT_LE(at, e.start) << pattern << " over " << input;
        if (e.start < at) return "edits out of order";
        out.append(input.substr(at, e.start - at));
        out += e.replacement;
        at = e.end;
    }
    out.append(input.substr(at));
    return out;
}

// A value of the masked kind inside a longer token: a quoted string, a URL, a path, a key=value
// run, a host name that begins with an address. Pseudonyms inside agree with those outside and
// are numbered in text order.
TEST(Redact, ValuesInsideLongerTokens) {
    struct Case {
        std::string_view pattern, input, mask, expected;
    };
    const Case cases[] = {
        {R"(\I)", R"(msg="from 10.0.0.1" and http://10.1.1.1/ x /10.251.105.189:55126 y 10.2.2.2)", "pseudonym",
         R"(msg="from IP_1" and http://IP_2/ x /IP_3:55126 y IP_4)"},
        {R"(\I)", "10.0.0.1 then \"at 10.0.0.1\" then http://10.0.0.2/10.0.0.1", "pseudonym",
         "IP_1 then \"at IP_1\" then http://IP_2/IP_1"},
        {R"(\{uuid})", R"("GET /servers/123e4567-e89b-12d3-a456-426614174000 HTTP/1.1" 200)", "pseudonym",
         R"("GET /servers/UUID_1 HTTP/1.1" 200)"},
        {R"(\E)", "login=a@b.org,next=c@d.org; 'e@f.org'", "#", "login=#######,next=#######; '#######'"},
        {R"(\I)", "rhost=62.99.164.82.sh.example.net (10.0.0.1.example.org)", "*",
         "rhost=************.sh.example.net (********.example.org)"},
        {R"(\E)", "mail a@b.org.", "*", "mail *******."},
        // A URL's escapes stand where its separators would.
        {R"(\I)", "u=http%3A%2F%2F10.0.0.2%2Fx q=ip%3D10.0.0.1%26x=1", "*",
         "u=http%3A%2F%2F********%2Fx q=ip%3D********%26x=1"},
        // A pattern of several tokens matches inside a quoted string as it does outside.
        {R"("from" \I)", R"(x "from 10.0.0.1" from 10.0.0.2)", "[R]", R"(x "[R]" [R])"},
        // Nothing of the kind: the text comes back as it was, tokens with separators and all.
        {R"(\I)", R"(GET "/a/b?c=d&e=f" http://example.org/x 1.2.3)", "*",
         R"(GET "/a/b?c=d&e=f" http://example.org/x 1.2.3)"},
    };
    for (const Case& c : cases) EXPECT_EQ(everywhere(c.pattern, c.input, c.mask), c.expected) << c.pattern << " over " << c.input;
    // Keep fields read the inner match's own registers.
    EXPECT_EQ(everywhere(R"(\I:ip)", "see http://10.1.2.3/x", "#", "ip:octet1-2"), "see http://10.1####/x");
}

// An e-mail or IPv6 address inside a path, a quoted path or a file URL, and an address at the end
// of a sentence, is masked whole: nothing of it stays in clear, one address gets one pseudonym
// wherever it stands, and a second redaction finds nothing more to mask.
TEST(Redact, AddressesInPathsAndAtSentenceEndsAreMaskedWhole) {
    struct Case {
        std::string_view pattern, input, mask, expected;
    };
    const Case cases[] = {
        {R"(\E)", "/var/log/alice@example.org/a.log", "*", "/var/log/*****************/a.log"},
        {R"(\E)", R"(open "/home/alice@example.org")", "*", R"(open "/home/*****************")"},
        {R"(\E)", R"(C:\logs\alice@example.org\a.log)", "*", R"(C:\logs\*****************\a.log)"},
        {R"(\E)", "/var/mail/bob.smith+tag@example.org/x", "[E]", "/var/mail/[E]/x"},
        {R"(\I)", "/var/log/2001:db8::1/a.log", "*", "/var/log/***********/a.log"},
        {R"(\I)", "peer /2001:db8::1 up", "*", "peer /*********** up"},
        {R"(\I)", "file:///logs/::ffff:10.1.2.3.txt", "*", "file:///logs/***************.txt"},
        {R"(\I)", "/var/log/::ffff:10.1.2.3.txt", "pseudonym", "/var/log/IP_1.txt"},
        {R"(\I)", "/x/y_::ffff:10.1.2.3.txt", "*", "/x/y_***************.txt"},
        {R"(\E)", "write to alice@example.org. Then", "*", "write to *****************. Then"},
        {R"(\E)", "mail bob.smith+tag@mail.example.co.uk.", "[E]", "mail [E]."},
        {R"(\E)",
         "bob.smith+tag@mail.example.co.uk wrote to /srv/bob.smith+tag@mail.example.co.uk/ and "
         "bob.smith+tag@mail.example.co.uk.",
         "pseudonym", "EMAIL_1 wrote to /srv/EMAIL_1/ and EMAIL_1."},
        {R"(\E | \I)", "/a/alice@example.org/2001:db8::1/b", "pseudonym", "/a/EMAIL_1/IP_1/b"},
    };
    for (const Case& c : cases) {
        const std::string once = everywhere(c.pattern, c.input, c.mask);
        EXPECT_EQ(once, c.expected) << c.pattern << " over " << c.input;
        EXPECT_EQ(everywhere(c.pattern, once, c.mask), once) << c.pattern << " over " << c.input;
    }
}

// Where no token holds another value, redacting everywhere is redacting the matches.
TEST(Redact, EverywhereEqualsTheMatchesWhereNothingIsInside) {
    const std::string_view inputs[] = {
        "user alice from 10.0.0.1 ok\nuser bob from 10.0.0.2 retry",
        "a 1 b 22 c 333 d",
        "10.0.0.7 10.0.0.9 10.0.0.7",
    };
    const std::string_view patterns[] = {R"(\I)", R"(\W:a \N:n)", R"("user" \W:user "from" \I:ip)", R"(\N)"};
    for (std::string_view input : inputs)
        for (std::string_view pattern : patterns)
            for (std::string_view mask : {"*", "pseudonym", "shape", "[X]"})
                EXPECT_EQ(everywhere(pattern, input, mask), redacted(pattern, input, "", mask))
                    << pattern << " over " << input << " mask " << mask;
}

}  // namespace

}  // namespace test_redact
