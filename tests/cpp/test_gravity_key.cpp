// Gravity type keys and the kin-example check.
#include <gtest/gtest.h>

#include "lang/gravity_key.h"

namespace test_gravity_key {

using namespace vesk;
using ast::Grain;
using token::TokenKind;

TEST(GravityKey, TokenKeys) {
    EXPECT_EQ(gravity::token_key(TokenKind::Number, "42"), "Number");
    EXPECT_EQ(gravity::token_key(TokenKind::Open(token::BracketKind::Paren), "("), "Open(Paren)");
    EXPECT_EQ(gravity::token_key(TokenKind::Custom(5), "xyz"), "Custom(5)");
    EXPECT_EQ(gravity::token_key(TokenKind::Punct, ","), "Punct ,");
    EXPECT_NE(gravity::token_key(TokenKind::Punct, ","), gravity::token_key(TokenKind::Punct, ";"));
    EXPECT_EQ(gravity::token_key(TokenKind::Punct, "\xe2\x86\x92"), "Punct \xe2\x86\x92");
    EXPECT_EQ(gravity::token_key(TokenKind::Other, "abcdef"), "Other abc");
    // Invalid bytes decode lossily: one U+FFFD each.
    EXPECT_EQ(gravity::token_key(TokenKind::Other, "\xff" "ab"), "Other \xef\xbf\xbd" "ab");
}

TEST(GravityKey, UnitKeysKeepSixKinds) {
    EXPECT_EQ(gravity::unit_key(supertoken::Role::KeyValue, {TokenKind::Word, TokenKind::Punct, TokenKind::Number}),
              "kv:Word,Punct,Number");
    EXPECT_EQ(gravity::unit_key(supertoken::Role::Plain, {}), "plain:");
    std::vector<TokenKind> seven(7, TokenKind::Word);
    EXPECT_EQ(gravity::unit_key(supertoken::Role::List, seven), "list:Word,Word,Word,Word,Word,Word");
}

TEST(GravityKey, ExampleKeys) {
    EXPECT_EQ(gravity::example_key(Grain::Byte, "a"), "61");
    EXPECT_EQ(gravity::example_key(Grain::Byte, "\n"), "0a");
    EXPECT_EQ(gravity::example_key(Grain::Byte, "ab"), std::nullopt);
    EXPECT_EQ(gravity::example_key(Grain::Byte, ""), std::nullopt);
    EXPECT_EQ(gravity::example_key(Grain::Token, "  42"), "Number");
    EXPECT_EQ(gravity::example_key(Grain::Token, "   "), std::nullopt);
    EXPECT_EQ(gravity::example_key(Grain::Token, ""), std::nullopt);
    EXPECT_EQ(gravity::example_key(Grain::Super, "key: 5"), "kv:Word,Punct,Number");
    EXPECT_EQ(gravity::example_key(Grain::Super, " ;\n"), std::nullopt);
}

}  // namespace test_gravity_key
