// The token record, the token kinds and their dense numeric codes.
//
// A kind is one tag byte and one payload byte; only Open/Close (the bracket kind) and Custom (the
// shape id) carry a payload, and equality ignores the payload of every other kind. Codes are how a
// kind is stored as a number (significant streams, compiled programs, kind routes): the code order
// differs from the declaration order on purpose and both are fixed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vesk::token {

enum class BracketKind : uint8_t { Paren = 0, Square = 1, Brace = 2 };

// "Paren", "Square", "Brace".
const char* bracket_name(BracketKind b);
// The bracket's opening and closing byte.
char open_byte(BracketKind b);
char close_byte(BracketKind b);

// Declaration order of the 30 kinds; the tag is the position.
enum class KindTag : uint8_t {
    Number, Word, Quoted, Ip, Url, Email, Timestamp, Version, Uuid, Mac,
    HexColor, Cidr, Percent, ByteSize, Money, HashDigest, Duration, Path, Jwt, CreditCard,
    Base64, Geo, Phone, Quantity, Whitespace, Punct, Open, Close, Custom, Other,
};
inline constexpr unsigned KIND_TAG_COUNT = 30;
// Codes run from 0 to 288: 33 fixed ones, then Custom(0..255).
inline constexpr uint32_t KIND_CODE_COUNT = 289;

struct TokenKind {
    KindTag tag;
    uint8_t payload;  // BracketKind for Open/Close, the shape id for Custom, else meaningless

    static const TokenKind Number, Word, Quoted, Ip, Url, Email, Timestamp, Version, Uuid, Mac,
        HexColor, Cidr, Percent, ByteSize, Money, HashDigest, Duration, Path, Jwt, CreditCard,
        Base64, Geo, Phone, Quantity, Whitespace, Punct, Other;
    static constexpr TokenKind Open(BracketKind b) { return {KindTag::Open, static_cast<uint8_t>(b)}; }
    static constexpr TokenKind Close(BracketKind b) { return {KindTag::Close, static_cast<uint8_t>(b)}; }
    static constexpr TokenKind Custom(uint8_t id) { return {KindTag::Custom, id}; }

    static constexpr bool has_payload(KindTag t) {
        return t == KindTag::Open || t == KindTag::Close || t == KindTag::Custom;
    }
    constexpr bool is(KindTag t) const { return tag == t; }
    constexpr bool is_bracket() const { return tag == KindTag::Open || tag == KindTag::Close; }
    // Only meaningful for Open/Close and Custom respectively.
    constexpr BracketKind bracket() const { return static_cast<BracketKind>(payload); }
    constexpr uint8_t custom_id() const { return payload; }

    constexpr uint32_t code() const;
    // The kind with that code; "{} is no token kind's code" for 289 and above.
    static TokenKind from_code(uint32_t code);

    friend constexpr bool operator==(TokenKind a, TokenKind b) {
        return a.tag == b.tag && (!has_payload(a.tag) || a.payload == b.payload);
    }
};

inline constexpr TokenKind TokenKind::Number{KindTag::Number, 0};
inline constexpr TokenKind TokenKind::Word{KindTag::Word, 0};
inline constexpr TokenKind TokenKind::Quoted{KindTag::Quoted, 0};
inline constexpr TokenKind TokenKind::Ip{KindTag::Ip, 0};
inline constexpr TokenKind TokenKind::Url{KindTag::Url, 0};
inline constexpr TokenKind TokenKind::Email{KindTag::Email, 0};
inline constexpr TokenKind TokenKind::Timestamp{KindTag::Timestamp, 0};
inline constexpr TokenKind TokenKind::Version{KindTag::Version, 0};
inline constexpr TokenKind TokenKind::Uuid{KindTag::Uuid, 0};
inline constexpr TokenKind TokenKind::Mac{KindTag::Mac, 0};
inline constexpr TokenKind TokenKind::HexColor{KindTag::HexColor, 0};
inline constexpr TokenKind TokenKind::Cidr{KindTag::Cidr, 0};
inline constexpr TokenKind TokenKind::Percent{KindTag::Percent, 0};
inline constexpr TokenKind TokenKind::ByteSize{KindTag::ByteSize, 0};
inline constexpr TokenKind TokenKind::Money{KindTag::Money, 0};
inline constexpr TokenKind TokenKind::HashDigest{KindTag::HashDigest, 0};
inline constexpr TokenKind TokenKind::Duration{KindTag::Duration, 0};
inline constexpr TokenKind TokenKind::Path{KindTag::Path, 0};
inline constexpr TokenKind TokenKind::Jwt{KindTag::Jwt, 0};
inline constexpr TokenKind TokenKind::CreditCard{KindTag::CreditCard, 0};
inline constexpr TokenKind TokenKind::Base64{KindTag::Base64, 0};
inline constexpr TokenKind TokenKind::Geo{KindTag::Geo, 0};
inline constexpr TokenKind TokenKind::Phone{KindTag::Phone, 0};
inline constexpr TokenKind TokenKind::Quantity{KindTag::Quantity, 0};
inline constexpr TokenKind TokenKind::Whitespace{KindTag::Whitespace, 0};
inline constexpr TokenKind TokenKind::Punct{KindTag::Punct, 0};
inline constexpr TokenKind TokenKind::Other{KindTag::Other, 0};

namespace detail {
// Code of each tag without its payload: Open/Close/Custom add the payload to their base.
inline constexpr uint8_t TAG_CODE[KIND_TAG_COUNT] = {
    0, 1, 2, 3, 4, 5, 6,                                             // Number .. Timestamp
    16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32,  // Version .. Quantity
    7, 8, 10, 13, 33, 9,                                             // Whitespace .. Other
};
}  // namespace detail

constexpr uint32_t TokenKind::code() const {
    const uint32_t base = detail::TAG_CODE[static_cast<unsigned>(tag)];
    return has_payload(tag) ? base + payload : base;
}

// "Number", "Open(Paren)", "Custom(7)".
std::string debug(TokenKind kind);
// The alternate (multi-line) debug form: the payload on its own indented line with a comma.
std::string debug_alt(TokenKind kind);
// The kind's name without payload ("Open", "Custom", "Number").
const char* tag_name(KindTag tag);

struct Token {
    TokenKind kind;
    uint32_t start;
    uint32_t end;            // exclusive
    uint32_t mate_plus_one;  // partner bracket's index + 1; 0 when none

    // A token with no partner; offsets that do not fit in 32 bits are an invariant failure.
    static Token make(TokenKind kind, size_t start, size_t end);

    uint32_t len() const { return end - start; }
    std::optional<size_t> mate() const {
        if (mate_plus_one == 0) return std::nullopt;
        return static_cast<size_t>(mate_plus_one) - 1;
    }
    friend bool operator==(const Token& a, const Token& b) {
        return a.kind == b.kind && a.start == b.start && a.end == b.end &&
               a.mate_plus_one == b.mate_plus_one;
    }
};
static_assert(sizeof(TokenKind) == 2);
static_assert(sizeof(Token) == 16, "a token stays 16 bytes: token lists are the lexer's bulk");

// The stored partner value for a token index: index + 1, checked to fit in 32 bits.
uint32_t mate_value(size_t index);

// The failure of an offset that does not fit: the fixed text, then the conversion error's debug text.
inline constexpr const char* OFFSET_WIDTH_MSG = "a byte offset within the stored width: TryFromIntError(())";
// Checked conversion of a byte offset to its stored width.
uint32_t offset_u32(size_t offset);

// Debug text of a token: kind, span and partner, for test failures and diagnostics.
std::string debug(const Token& t);

}  // namespace vesk::token
