/*
 * Turns token kinds into numeric codes' inverse, names and debug text, and narrows offsets and
 * indices to the 32-bit fields of a token. Two constant tables drive the decoding: a code below 33
 * picks a tag and a payload, and higher codes carry a custom id. They must stay the exact inverse
 * of TAG_CODE in the header, or a stored code reads back as another kind. Values that do not fit
 * end in `fatal` rather than being truncated.
 */
#include "token/token.h"

#include <fmt/format.h>

#include <limits>

#include "base/panic.h"

namespace vesk::token {

namespace {

// Indexed by the tag's numeric value, so the order must follow KindTag's declaration, not the code
// order.
constexpr const char* TAG_NAMES[KIND_TAG_COUNT] = {
    "Number", "Word", "Quoted", "Ip", "Url", "Email", "Timestamp", "Version", "Uuid", "Mac",
    "HexColor", "Cidr", "Percent", "ByteSize", "Money", "HashDigest", "Duration", "Path", "Jwt",
    "CreditCard", "Base64", "Geo", "Phone", "Quantity", "Whitespace", "Punct", "Open", "Close",
    "Custom", "Other",
};

// from_code below 33: the tag and payload of each fixed code.
constexpr KindTag CODE_TAG[33] = {
    KindTag::Number, KindTag::Word, KindTag::Quoted, KindTag::Ip, KindTag::Url, KindTag::Email,
    KindTag::Timestamp, KindTag::Whitespace, KindTag::Punct, KindTag::Other,
    KindTag::Open, KindTag::Open, KindTag::Open, KindTag::Close, KindTag::Close, KindTag::Close,
    KindTag::Version, KindTag::Uuid, KindTag::Mac, KindTag::HexColor, KindTag::Cidr,
    KindTag::Percent, KindTag::ByteSize, KindTag::Money, KindTag::HashDigest, KindTag::Duration,
    KindTag::Path, KindTag::Jwt, KindTag::CreditCard, KindTag::Base64, KindTag::Geo,
    KindTag::Phone, KindTag::Quantity,
};
// Non-zero only for brackets: codes 10 to 12 are Open and 13 to 15 Close, each as Paren, Square,
// Brace, so code 14 is Close(Square).
constexpr uint8_t CODE_PAYLOAD[33] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 0, 1, 2, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
};


}  // namespace

const char* bracket_name(BracketKind b) {
    switch (b) {
        case BracketKind::Paren: return "Paren";
        case BracketKind::Square: return "Square";
        case BracketKind::Brace: return "Brace";
    }
    // Reached when a payload cast by `bracket()` is none of the three kinds.
    return "?";
}

// The modulo keeps the index inside the three-byte literal whatever the payload holds.
char open_byte(BracketKind b) { return "([{"[static_cast<unsigned>(b) % 3]; }
char close_byte(BracketKind b) { return ")]}"[static_cast<unsigned>(b) % 3]; }

const char* tag_name(KindTag tag) { return TAG_NAMES[static_cast<unsigned>(tag)]; }

TokenKind TokenKind::from_code(uint32_t code) {
    if (code < 33) return TokenKind{CODE_TAG[code], CODE_PAYLOAD[code]};
    // Code 40 gives Custom(7); the last code, 288, gives Custom(255), so the cast loses nothing.
    if (code < KIND_CODE_COUNT) return TokenKind::Custom(static_cast<uint8_t>(code - 33));
    fatal(fmt::format("{} is no token kind's code", code));
}

std::string debug(TokenKind kind) {
    switch (kind.tag) {
        case KindTag::Open:
        case KindTag::Close:
            return fmt::format("{}({})", tag_name(kind.tag), bracket_name(kind.bracket()));
        case KindTag::Custom:
            return fmt::format("Custom({})", kind.custom_id());
        default:
            return tag_name(kind.tag);
    }
}

// Kinds without a payload print exactly as in `debug`.
std::string debug_alt(TokenKind kind) {
    switch (kind.tag) {
        case KindTag::Open:
        case KindTag::Close:
            return fmt::format("{}(\n    {},\n)", tag_name(kind.tag), bracket_name(kind.bracket()));
        case KindTag::Custom:
            return fmt::format("Custom(\n    {},\n)", kind.custom_id());
        default:
            return tag_name(kind.tag);
    }
}

uint32_t offset_u32(size_t offset) {
    if (offset > std::numeric_limits<uint32_t>::max()) fatal(OFFSET_WIDTH_MSG);
    return static_cast<uint32_t>(offset);
}

// The caller must keep start <= end, because `len()` subtracts them unchecked. The partner starts
// as 0, meaning none.
Token Token::make(TokenKind kind, size_t start, size_t end) {
    return Token{kind, offset_u32(start), offset_u32(end), 0};
}

uint32_t mate_value(size_t index) {
    // The maximum itself is refused, since adding 1 would wrap to 0, the mark for no partner; the
    // largest index accepted is 4294967294.
    if (index >= std::numeric_limits<uint32_t>::max()) fatal("a token index within the stored width");
    const uint32_t v = static_cast<uint32_t>(index + 1);
    if (v == 0) fatal("one more than an index is never zero");
    return v;
}

std::string debug(const Token& t) {
    if (t.mate_plus_one == 0) return fmt::format("{} {}..{}", debug(t.kind), t.start, t.end);
    // Prints the partner's real index: a stored 5 shows as "mate 4".
    return fmt::format("{} {}..{} mate {}", debug(t.kind), t.start, t.end, t.mate_plus_one - 1);
}

}  // namespace vesk::token
