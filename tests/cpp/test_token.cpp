/*
 * Pins the numeric codes, debug texts, equality rules and width limits of tokens and their kinds.
 * One table pairs kinds with codes and is run through code() and from_code() in both directions,
 * so a renumbered kind fails here. Refused values are checked by comparing the panic's message,
 * which panic_of hands back.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/engine_fixtures.h"
#include "base/panic.h"
#include "token/token.h"

namespace test_token {

using namespace vesk;
using namespace vesk::token;

namespace {

using fixtures::panic_of;

// Every kind once, in declaration order, with the code the table gives it.
const std::vector<std::pair<TokenKind, uint32_t>> KIND_CODES = {
    {TokenKind::Number, 0},      {TokenKind::Word, 1},        {TokenKind::Quoted, 2},
    {TokenKind::Ip, 3},          {TokenKind::Url, 4},         {TokenKind::Email, 5},
    {TokenKind::Timestamp, 6},   {TokenKind::Version, 16},    {TokenKind::Uuid, 17},
    {TokenKind::Mac, 18},        {TokenKind::HexColor, 19},   {TokenKind::Cidr, 20},
    {TokenKind::Percent, 21},    {TokenKind::ByteSize, 22},   {TokenKind::Money, 23},
    {TokenKind::HashDigest, 24}, {TokenKind::Duration, 25},   {TokenKind::Path, 26},
    {TokenKind::Jwt, 27},        {TokenKind::CreditCard, 28}, {TokenKind::Base64, 29},
    {TokenKind::Geo, 30},        {TokenKind::Phone, 31},      {TokenKind::Quantity, 32},
    {TokenKind::Whitespace, 7},  {TokenKind::Punct, 8},
    {TokenKind::Open(BracketKind::Paren), 10},  {TokenKind::Open(BracketKind::Square), 11},
    {TokenKind::Open(BracketKind::Brace), 12},  {TokenKind::Close(BracketKind::Paren), 13},
    {TokenKind::Close(BracketKind::Square), 14}, {TokenKind::Close(BracketKind::Brace), 15},
    {TokenKind::Custom(0), 33},  {TokenKind::Custom(255), 288}, {TokenKind::Other, 9},
};
}  // namespace

TEST(TokenKind, CodesFollowTheCodeTableNotTheDeclarationOrder) {
    for (const auto& [kind, code] : KIND_CODES) {
        EXPECT_EQ(kind.code(), code) << debug(kind);
        EXPECT_EQ(TokenKind::from_code(code), kind) << code;
    }
    // Declaration order: the tag is the position; Whitespace is the 25th kind but has code 7.
    EXPECT_EQ(static_cast<int>(TokenKind::Whitespace.tag), 24);
    // Three Open rows, three Close rows and two Custom rows share one tag per group, so the
    // table's 35 rows give tags 0 to 29.
    EXPECT_EQ(static_cast<int>(TokenKind::Other.tag), 29);
}

TEST(TokenKind, FromCodeRoundTripsEveryCodeAndRefusesTheRest) {
    for (uint32_t code = 0; code < KIND_CODE_COUNT; ++code) {
        // Going from code to kind and back also catches two codes that decode to one kind, since
        // only one of them could return unchanged.
        EXPECT_EQ(TokenKind::from_code(code).code(), code);
    }
    // The counter is an int because a uint8_t would wrap after 255 and the loop would not end. Ids
    // map to 33 + id, so 0 gives 33 and 255 gives 288.
    for (int id = 0; id < 256; ++id) {
        const TokenKind k = TokenKind::Custom(static_cast<uint8_t>(id));
        EXPECT_EQ(TokenKind::from_code(k.code()), k);
    }
    EXPECT_EQ(TokenKind::from_code(32), TokenKind::Quantity);
    // One past Custom(255). Without a range check, 289 - 33 = 256 cut to a byte would come back as
    // Custom(0).
    EXPECT_EQ(panic_of([] { (void)TokenKind::from_code(289); }), "289 is no token kind's code");
    EXPECT_EQ(panic_of([] { (void)TokenKind::from_code(0xFFFFFFFFu); }), "4294967295 is no token kind's code");
}

TEST(TokenKind, DebugTexts) {
    const std::vector<std::pair<TokenKind, std::string>> cases = {
        {TokenKind::Number, "Number"},
        {TokenKind::HashDigest, "HashDigest"},
        {TokenKind::Whitespace, "Whitespace"},
        {TokenKind::Open(BracketKind::Paren), "Open(Paren)"},
        {TokenKind::Close(BracketKind::Brace), "Close(Brace)"},
        {TokenKind::Custom(7), "Custom(7)"},
    };
    for (const auto& [k, text] : cases) EXPECT_EQ(debug(k), text);
    // The alternate form puts a payload on its own indented line with a trailing comma; a kind
    // without a payload reads the same in both forms.
    EXPECT_EQ(debug_alt(TokenKind::Open(BracketKind::Square)), "Open(\n    Square,\n)");
    EXPECT_EQ(debug_alt(TokenKind::Custom(12)), "Custom(\n    12,\n)");
    EXPECT_EQ(debug_alt(TokenKind::Word), "Word");
}

TEST(Token, EqualityComparesPayloadOnlyWhereItHasMeaning) {
    Token a = Token::make(TokenKind::Number, 3, 5);
    // Built as an aggregate so that a payload of 99 can be set on a kind that has none.
    Token b = Token{TokenKind{KindTag::Number, 99}, 3, 5, 0};
    EXPECT_EQ(a, b);  // the payload byte of Number is never compared
    EXPECT_NE(Token::make(TokenKind::Open(BracketKind::Paren), 0, 1),
              Token::make(TokenKind::Open(BracketKind::Square), 0, 1));
    EXPECT_NE(Token::make(TokenKind::Custom(1), 0, 1), Token::make(TokenKind::Custom(2), 0, 1));
    Token c = a;
    c.mate_plus_one = 1;
    EXPECT_NE(a, c);
    // Lists compare token by token with the same rule, so a and b match here although their
    // payload bytes differ.
    std::vector<Token> l1{a, c}, l2{b, c};
    EXPECT_EQ(l1, l2);
}

TEST(Token, WidthLimits) {
    static_assert(sizeof(Token) == 16);
    const Token t = Token::make(TokenKind::Word, 0, 0xFFFFFFFFull);
    EXPECT_EQ(t.end, 0xFFFFFFFFu);
    EXPECT_EQ(t.mate_plus_one, 0u);
    EXPECT_EQ(panic_of([] { (void)Token::make(TokenKind::Word, 0, 0x100000000ull); }),
              "a byte offset within the stored width: TryFromIntError(())");
    // A new token holds 0 here, so index 0 is stored as 1 to keep the two apart.
    EXPECT_EQ(mate_value(0), 1u);
    EXPECT_EQ(mate_value(0xFFFFFFFEull), 0xFFFFFFFFu);
    // Adding one to this index would wrap to 0 in 32 bits, the value of a token without a mate, so
    // 0xFFFFFFFE is the last index accepted.
    EXPECT_EQ(panic_of([] { (void)mate_value(0xFFFFFFFFull); }), "a token index within the stored width");
}

}  // namespace test_token
