// Supertoken roles, grouping and holders, over token lists made by a small fixture tokenizer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lang/supertoken.h"

namespace test_supertoken {

using namespace vesk;
using supertoken::Role;
using token::Token;
using token::TokenKind;

namespace {

// Digits make a Number, letters/digits/_ a Word, blanks one Whitespace token, brackets pair up
// through a stack, anything else is one Punct byte. Enough to shape supertokens by hand.
std::vector<Token> tokens_of(const std::string& s) {
    std::vector<Token> out;
    // Indices into out of opening brackets that still wait for a partner, innermost last.
    std::vector<size_t> opens;
    // The cast matters: isalnum has undefined behaviour for a negative char, which a non-ASCII
    // byte can be.
    auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    size_t i = 0;
    while (i < s.size()) {
        // A token is at least one byte long, so the loop moves on whatever the byte is. The digit
        // test comes before the word test, so "a1" is one Word but "1a" is a Number and then a
        // Word.
        size_t j = i + 1;
        char c = s[i];
        TokenKind k = TokenKind::Punct;
        if (c == ' ' || c == '\n' || c == '\t') {
            while (j < s.size() && (s[j] == ' ' || s[j] == '\n' || s[j] == '\t')) ++j;
            k = TokenKind::Whitespace;
        } else if (std::isdigit(static_cast<unsigned char>(c))) {
            while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
            k = TokenKind::Number;
        } else if (word(c)) {
            while (j < s.size() && word(s[j])) ++j;
            k = TokenKind::Word;
        } else if (c == '(' || c == '[' || c == '{') {
            k = TokenKind::Open(c == '(' ? token::BracketKind::Paren : c == '[' ? token::BracketKind::Square : token::BracketKind::Brace);
            // out.size() is the index this bracket gets when the push at the end of the loop adds
            // it. It goes in with mate 0, which stays if no closer follows.
            opens.push_back(out.size());
        } else if (c == ')' || c == ']' || c == '}') {
            k = TokenKind::Close(c == ')' ? token::BracketKind::Paren : c == ']' ? token::BracketKind::Square : token::BracketKind::Brace);
            if (!opens.empty()) {
                size_t o = opens.back();
                opens.pop_back();
                // Mates are stored as index plus one, so that 0 can mean no partner. In "f(x)" the
                // closer arrives when out holds 3 tokens: "(" at index 1 gets 4, and ")" gets 1 +
                // 1 = 2.
                out[o].mate_plus_one = static_cast<uint32_t>(out.size() + 1);
                out.push_back(Token{k, static_cast<uint32_t>(i), static_cast<uint32_t>(j), static_cast<uint32_t>(o + 1)});
                i = j;
                // Skips the general push below, which would add the closer a second time. A closer
                // with no opener does fall through to it and keeps mate 0.
                continue;
            }
        }
        out.push_back(Token{k, static_cast<uint32_t>(i), static_cast<uint32_t>(j), 0});
        i = j;
    }
    return out;
}

struct Unit {
    std::string text;
    uint32_t depth;
    Role role;
};

// Cuts each supertoken's text out of s by its start and end offsets, end exclusive, so the tests
// can compare text instead of positions.
std::vector<Unit> units(const std::string& s) {
    std::vector<Unit> out;
    for (const auto& st : supertoken::supertokens_from(tokens_of(s), s)) {
        out.push_back({s.substr(st.start, st.end - st.start), st.depth, st.role});
    }
    return out;
}

}  // namespace

TEST(Role, KeywordsAndNames) {
    const char* keywords[] = {"call", "assign", "kv", "list", "numeric", "plain"};
    const char* names[] = {"Call", "Assign", "KeyValue", "List", "Numeric", "Plain"};
    // The loop index doubles as the enum value, so both arrays must follow the order of Role and
    // hold kRoleCount entries.
    for (int i = 0; i < supertoken::kRoleCount; ++i) {
        auto r = supertoken::parse_role(keywords[i]);
        ASSERT_TRUE(r);
        EXPECT_EQ(static_cast<int>(*r), i);
        EXPECT_EQ(supertoken::keyword(*r), keywords[i]);
        EXPECT_EQ(supertoken::name_of(*r), names[i]);
    }
    // Parsing is exact: display names, other capitalisation, an empty string and a trailing blank
    // are all refused.
    for (const char* w : {"KeyValue", "Call", "keyvalue", "", "kv "}) EXPECT_FALSE(supertoken::parse_role(w)) << w;
}

TEST(Supertokens, RolesOfOneLine) {
    // The fixture lexes "==" and "+=" as two Punct tokens, so a role has to look at the neighbours
    // of "=". Near misses sit side by side: "1 2 abc" is Numeric with two numbers out of three,
    // "abc def 1" is Plain with one.
    struct Case {
        const char* text;
        Role role;
    } cases[] = {
        {"x = 1", Role::Assign},
        {"= 1", Role::Assign},
        {"=", Role::Assign},
        {"x == 1", Role::Numeric},
        {"a += 1", Role::Numeric},
        {"a != b", Role::Plain},
        {"a <= 1", Role::Numeric},
        {"k: v", Role::KeyValue},
        {"1, 2, 3", Role::List},
        {"1, a", Role::Numeric},
        {"a, b", Role::Plain},
        {"1 2 abc", Role::Numeric},
        {"abc def 1", Role::Plain},
        {"== x", Role::Plain},
    };
    for (const auto& c : cases) {
        auto u = units(c.text);
        // Stops the test here on a wrong count, because u[0] is read next.
        ASSERT_EQ(u.size(), 1u) << c.text;
        EXPECT_EQ(u[0].text, c.text);
        EXPECT_EQ(u[0].role, c.role) << c.text;
    }
}

TEST(Supertokens, CutsAtSemicolonsNewlinesAndBrackets) {
    EXPECT_TRUE(units("").empty());
    EXPECT_TRUE(units(";").empty());
    auto semi = units("a;b");
    ASSERT_EQ(semi.size(), 2u);
    EXPECT_EQ(semi[0].text, "a");
    EXPECT_EQ(semi[1].text, "b");
    // The blank inside "a b" stays in the span, while white space that holds a newline cuts.
    auto lines = units("a b\nc");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, "a b");

    auto call = units("f(x)");
    ASSERT_EQ(call.size(), 2u);
    EXPECT_EQ(call[0].text, "f");
    EXPECT_EQ(call[0].role, Role::Call);
    EXPECT_EQ(call[0].depth, 0u);
    EXPECT_EQ(call[1].text, "x");
    EXPECT_EQ(call[1].role, Role::Plain);
    EXPECT_EQ(call[1].depth, 1u);

    // An unmatched bracket is an ordinary member and ends nothing.
    auto open = units("f(x");
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0].text, "f(x");

    // More closing brackets than opening ones keep the depth at 0.
    std::string text = "(a)) b";
    // Token indices are 0 "(", 1 "a", 2 ")", 3 ")", 4 the blank and 5 "b".
    auto t2 = tokens_of(text);
    // Pretend the second ")" has a partner too, so that it closes a group and tries to go below 0.
    t2[3].mate_plus_one = 1;
    auto st = supertoken::supertokens_from(t2, text);
    ASSERT_EQ(st.size(), 2u);
    // Depth goes 0, 1, 0 and must then stay at 0; an unsigned depth that dropped below it would
    // wrap to a huge value.
    EXPECT_EQ(st[1].depth, 0u);
}

TEST(SuperContext, HoldersCoverTokensInsideSpans) {
    std::string text = "x = 1; f(y)\n";
    auto tokens = tokens_of(text);
    auto ctx = supertoken::SuperContext::build(tokens, text);
    ASSERT_EQ(ctx.supertokens.size(), 3u);  // "x = 1", "f", "y"
    // holder runs parallel to the token list. Each entry is a plain index into supertokens, not
    // index plus one as with mates, and is nullopt for a token outside every span.
    ASSERT_EQ(ctx.holder.size(), tokens.size());
    // x, the spaces, =, 1 lie in the first; ";" and the following space in none; "f" in the second.
    EXPECT_EQ(ctx.holder[0], 0u);
    EXPECT_EQ(ctx.holder[1], 0u);
    EXPECT_EQ(ctx.holder[4], 0u);
    EXPECT_EQ(ctx.holder[5], std::nullopt);
    EXPECT_EQ(ctx.holder[6], std::nullopt);
    EXPECT_EQ(ctx.holder[7], 1u);
    EXPECT_EQ(ctx.holder[8], std::nullopt);  // "("
    EXPECT_EQ(ctx.holder[9], 2u);
    EXPECT_EQ(ctx.holder[11], std::nullopt);  // the newline

    auto empty = supertoken::SuperContext::build({}, "");
    EXPECT_TRUE(empty.supertokens.empty());
    EXPECT_TRUE(empty.holder.empty());
}

}  // namespace test_supertoken
