#include "token/typed_chain.h"

#include <cstdint>

#include "token/quantity.h"
#include "token/recog_bytes.h"

namespace vesk::lexer {

using namespace rb;
using token::TokenKind;

std::optional<TypedToken> try_typed_token_chain(std::string_view b, size_t start, size_t word_end,
                                                size_t digit_end) {
    const size_t s = start;
    const int c = byte_at(b, s);
    const int at_w = byte_at(b, word_end);  // -1 at the input end: every test on it fails
    const int at_d = byte_at(b, digit_end);
    const size_t len = word_end - start;
    const bool digit = is_digit(c);
    const bool letter = is_alpha(c);
    auto hit = [](TokenKind kind, std::optional<size_t> end) -> std::optional<TypedToken> {
        if (!end) return std::nullopt;
        return TypedToken{kind, *end};
    };
    std::optional<TypedToken> found;
    // Url and Email both end a run of e-mail local-part bytes from S (a scheme's bytes are a
    // subset) with a marker: ":" for a URL, the at sign for an e-mail. One measurement of that
    // run rules both out on most words: a scheme run that ends earlier stops at "%" or "_",
    // which is never the ":" a URL needs.
    size_t local_end = SIZE_MAX;
    auto local_stop = [&]() {
        if (local_end == SIZE_MAX) local_end = memo::run_end(b, s, memo::RunClass::Local);
        return byte_at(b, local_end);
    };

    // 1. Url: a scheme followed by "://".
    if (letter && (at_w == '+' || at_w == '-' || at_w == '.' || at_w == ':') && local_stop() == ':')
        if ((found = hit(TokenKind::Url, try_url(b, start)))) return found;
    // 2. Jwt.
    if (c == 'e' && b.substr(s, 3) == "eyJ")
        if ((found = hit(TokenKind::Jwt, try_jwt(b, start)))) return found;
    // 3. Phone, international.
    if (c == '+' && is_digit(byte_at(b, s + 1)))
        if ((found = hit(TokenKind::Phone, try_phone_international(b, start)))) return found;
    // 4. Phone, North American.
    if (digit && at_w == '-' && (len == 3 || (len == 1 && c == '1')))
        if ((found = hit(TokenKind::Phone, try_phone_north_american(b, start)))) return found;
    // 5. Hex-shaped identifiers, told apart by the length of the word run.
    if (is_hex(c)) {
        if (len == 2) {
            if ((found = hit(TokenKind::Mac, try_mac(b, start)))) return found;
        } else if (len == 8) {
            if ((found = hit(TokenKind::Uuid, try_uuid(b, start)))) return found;
        } else if (len == 32 || len == 40 || len == 64) {
            if ((found = hit(TokenKind::HashDigest, try_hash_digest(b, start)))) return found;
        }
    }
    const bool dotted_quad_start = digit && len < 4 && at_w == '.';
    // 6. Cidr (IPv4 block).
    if (dotted_quad_start)
        if ((found = hit(TokenKind::Cidr, try_cidr(b, start)))) return found;
    // 7. Email.
    if (is_alnum(c) && (at_w == '%' || at_w == '+' || at_w == '-' || at_w == '.' || at_w == '@') &&
        local_stop() == '@')
        if ((found = hit(TokenKind::Email, try_email(b, start)))) return found;
    // 8. Ip, IPv6.
    if (c == ':' || (is_hex(c) && at_w == ':'))
        if ((found = hit(TokenKind::Ip, try_ipv6(b, start)))) return found;
    // 9. Ip, IPv4.
    if (dotted_quad_start)
        if ((found = hit(TokenKind::Ip, try_ipv4(b, start)))) return found;
    // 10. CreditCard.
    if (digit && (len > 12 || (len == 4 && (at_w == '-' || at_w == ' '))))
        if ((found = hit(TokenKind::CreditCard, try_credit_card(b, start, word_end)))) return found;
    // 11. Geo.
    if (c == '-' || (digit && at_d == '.'))
        if ((found = hit(TokenKind::Geo, try_geo(b, start)))) return found;
    // 12. Money.
    if (c == '$' && is_digit(byte_at(b, s + 1)))
        if ((found = hit(TokenKind::Money, try_money(b, start)))) return found;
    // 13. Version.
    if ((digit || c == 'v' || c == 'V') && at_w == '.')
        if ((found = hit(TokenKind::Version, try_version(b, start)))) return found;
    const bool unit_may_follow = digit && (digit_end < word_end || at_d == '.');
    // 14. ByteSize.
    if (unit_may_follow)
        if ((found = hit(TokenKind::ByteSize, try_byte_size(b, start)))) return found;
    // 15. Percent.
    if (digit && (at_d == '.' || at_d == '%'))
        if ((found = hit(TokenKind::Percent, try_percent(b, start)))) return found;
    // 16. Duration.
    if (unit_may_follow)
        if ((found = hit(TokenKind::Duration, try_duration(b, start)))) return found;
    // 17. Quantity.
    if (c == '+' || c == '-' ||
        (digit && (is_alpha(at_d) || at_d >= 0x80 || at_d == ' ' || at_d == '%' || at_d == '.')))
        if ((found = hit(TokenKind::Quantity, quantity::recognize(b, start)))) return found;
    // 18. HexColor.
    if (c == '#')
        if ((found = hit(TokenKind::HexColor, try_hex_color(b, start)))) return found;
    // 19. Path.
    if (c == '.' || c == '/' || c == '~' || (letter && len == 1 && at_w == ':'))
        if ((found = hit(TokenKind::Path, try_path(b, start)))) return found;
    // 20. Base64.
    if (len > 13 || at_w == '+' || at_w == '/')
        if ((found = hit(TokenKind::Base64, try_base64(b, start)))) return found;
    // 21. Timestamp (the step repeats this gate; testing it here saves the call).
    if ((digit && (at_w == '-' || at_w == '/' || at_w == ':')) || (letter && len == 3 && at_w == ' '))
        return hit(TokenKind::Timestamp, try_timestamp(b, start, word_end));
    return std::nullopt;
}

}  // namespace vesk::lexer
