#include "token/typed_chain.h"

#include <array>
#include <cstdint>

#include "token/quantity.h"
#include "token/recog_bytes.h"

namespace vesk::lexer {

using namespace rb;
using token::TokenKind;

namespace {

// The first byte decides which kinds can start at S at all: every kind's reading begins with a
// letter, a digit or one of a few marks. Each start class runs only its own steps, still in the
// chain's order, so a word never pays for the tests of money, colours, phones or paths.
enum class Start : uint8_t { None, Letter, Digit, Plus, Minus, Slash, DotOrTilde, Colon, Hash, Dollar, Underscore };

constexpr std::array<Start, 256> make_start_classes() {
    std::array<Start, 256> t{};
    for (int c = 'a'; c <= 'z'; ++c) t[static_cast<size_t>(c)] = Start::Letter;
    for (int c = 'A'; c <= 'Z'; ++c) t[static_cast<size_t>(c)] = Start::Letter;
    for (int c = '0'; c <= '9'; ++c) t[static_cast<size_t>(c)] = Start::Digit;
    t['+'] = Start::Plus;
    t['-'] = Start::Minus;
    t['/'] = Start::Slash;
    t['.'] = Start::DotOrTilde;
    t['~'] = Start::DotOrTilde;
    t[':'] = Start::Colon;
    t['#'] = Start::Hash;
    t['$'] = Start::Dollar;
    t['_'] = Start::Underscore;
    return t;
}
constexpr std::array<Start, 256> kStartClass = make_start_classes();

std::optional<TypedToken> hit(TokenKind kind, std::optional<size_t> end) {
    if (!end) return std::nullopt;
    return TypedToken{kind, *end};
}

// What the loop measured at S, and the bytes there that most gates read.
struct At {
    std::string_view b;
    size_t s, w, d;
    int c, at_w, at_d;
    size_t len;  // W - S
    // Url and Email both end a run of e-mail local-part bytes from S (a scheme's bytes are a
    // subset) with a marker: ":" for a URL, the at sign for an e-mail. One measurement of that
    // run serves both gates.
    size_t local_end = SIZE_MAX;
    int local_stop() {
        if (local_end == SIZE_MAX) local_end = memo::run_end(b, s, memo::RunClass::Local);
        return byte_at(b, local_end);
    }
};

// A base64 reading needs 16 bytes at least, so a run of word bytes shorter than that stops it
// unless "+" or "/" carries it on.
bool base64_gate(const At& a) { return a.len > 13 || a.at_w == '+' || a.at_w == '/'; }

// Mac, Uuid and HashDigest, told apart by the length of the word run; each needs the byte at W
// its layout puts there (a MAC's separator, a UUID's first dash, a digest's end).
std::optional<TypedToken> hex_shaped(const At& a) {
    if (a.len == 2) {
        if (a.at_w == ':' || a.at_w == '-') return hit(TokenKind::Mac, try_mac(a.b, a.s));
    } else if (a.len == 8) {
        if (a.at_w == '-') return hit(TokenKind::Uuid, try_uuid(a.b, a.s));
    } else if (a.len == 32 || a.len == 40 || a.len == 64) {
        return hit(TokenKind::HashDigest, try_hash_digest(a.b, a.s));
    }
    return std::nullopt;
}

// A URL needs "://" right after its scheme run, and that run ends where the local-part run does
// or earlier at a "%" or "_", which is never the ":" it needs.
bool url_gate(At& a) {
    return (a.at_w == '+' || a.at_w == '-' || a.at_w == '.' || a.at_w == ':') && a.local_stop() == ':' &&
           byte_at(a.b, a.local_end + 1) == '/' && byte_at(a.b, a.local_end + 2) == '/';
}

bool email_gate(At& a) {
    return (a.at_w == '%' || a.at_w == '+' || a.at_w == '-' || a.at_w == '.' || a.at_w == '@') &&
           a.local_stop() == '@';
}

std::optional<TypedToken> letter_chain(At& a) {
    std::optional<TypedToken> found;
    const int c = a.c;
    if (url_gate(a))
        if ((found = hit(TokenKind::Url, try_url(a.b, a.s)))) return found;
    if (c == 'e' && a.b.substr(a.s, 3) == "eyJ")
        if ((found = hit(TokenKind::Jwt, try_jwt(a.b, a.s)))) return found;
    const bool hex = is_hex(c);
    if (hex)
        if ((found = hex_shaped(a))) return found;
    if (email_gate(a))
        if ((found = hit(TokenKind::Email, try_email(a.b, a.s)))) return found;
    if (hex && a.at_w == ':')
        if ((found = hit(TokenKind::Ip, try_ipv6(a.b, a.s)))) return found;
    if ((c == 'v' || c == 'V') && a.at_w == '.')
        if ((found = hit(TokenKind::Version, try_version(a.b, a.s)))) return found;
    if (a.len == 1 && a.at_w == ':')
        if ((found = hit(TokenKind::Path, try_path(a.b, a.s)))) return found;
    if (base64_gate(a))
        if ((found = hit(TokenKind::Base64, try_base64(a.b, a.s)))) return found;
    // Of the timestamps only a syslog head starts with a letter: a month, a space, a day.
    if (a.len == 3 && a.at_w == ' ') return hit(TokenKind::Timestamp, try_timestamp(a.b, a.s, a.w));
    return std::nullopt;
}

// The unit kinds glued to a number (ByteSize, Percent, Duration) all read the decimal from S
// first; the byte after it rules each of them out without reading it again.
struct AfterNumber {
    int unit;
    bool byte_size, percent, duration;
};
AfterNumber after_number(const At& a) {
    size_t e = a.d;
    if (a.at_d == '.' && is_digit(byte_at(a.b, e + 1))) e = digit_run_end(a.b, e + 1);
    const int u = byte_at(a.b, e);
    const int low = u | 0x20;
    const bool letter = is_alpha(u);
    AfterNumber r{};
    r.unit = u;
    r.byte_size = letter && (low == 'b' || low == 'k' || low == 'm' || low == 'g' || low == 't' || low == 'p' ||
                             low == 'e');
    r.percent = u == '%';
    r.duration = u == 'n' || u == 'u' || u == 'm' || u == 'd' || u == 'h' || u == 's' || u == 'w' || u == 'y';
    return r;
}

std::optional<TypedToken> digit_chain(At& a) {
    std::optional<TypedToken> found;
    const int c = a.c, at_w = a.at_w, at_d = a.at_d;
    const size_t len = a.len;
    if (at_w == '-' && (len == 3 || (len == 1 && c == '1')))
        if ((found = hit(TokenKind::Phone, try_phone_north_american(a.b, a.s)))) return found;
    if ((found = hex_shaped(a))) return found;
    // Cidr and Ip both begin with the same dotted quad; it is read once for both.
    const bool dotted_quad_start = len < 4 && at_w == '.';
    std::optional<size_t> quad;
    if (dotted_quad_start) {
        quad = try_ipv4(a.b, a.s);
        if (quad)
            if ((found = hit(TokenKind::Cidr, cidr_after_address(a.b, *quad)))) return found;
    }
    if (email_gate(a))
        if ((found = hit(TokenKind::Email, try_email(a.b, a.s)))) return found;
    if (at_w == ':')
        if ((found = hit(TokenKind::Ip, try_ipv6(a.b, a.s)))) return found;
    if (quad) return TypedToken{TokenKind::Ip, *quad};
    if (len > 12 || (len == 4 && (at_w == '-' || at_w == ' ')))
        if ((found = hit(TokenKind::CreditCard, try_credit_card(a.b, a.s, a.w)))) return found;
    if (at_d == '.')
        if ((found = hit(TokenKind::Geo, try_geo(a.b, a.s)))) return found;
    if (at_w == '.')
        if ((found = hit(TokenKind::Version, try_version(a.b, a.s)))) return found;
    const bool unit_may_follow = a.d < a.w || at_d == '.';
    const bool percent_may_follow = at_d == '.' || at_d == '%';
    if (unit_may_follow || percent_may_follow) {
        const AfterNumber after = after_number(a);
        if (unit_may_follow && after.byte_size)
            if ((found = hit(TokenKind::ByteSize, try_byte_size(a.b, a.s)))) return found;
        if (percent_may_follow && after.percent)
            if ((found = hit(TokenKind::Percent, try_percent(a.b, a.s)))) return found;
        if (unit_may_follow && after.duration)
            if ((found = hit(TokenKind::Duration, try_duration(a.b, a.s)))) return found;
    }
    if (is_alpha(at_d) || at_d >= 0x80 || at_d == ' ' || at_d == '%' || at_d == '.')
        if ((found = hit(TokenKind::Quantity, quantity::recognize(a.b, a.s)))) return found;
    if (base64_gate(a))
        if ((found = hit(TokenKind::Base64, try_base64(a.b, a.s)))) return found;
    if (at_w == '-' || at_w == '/' || at_w == ':') return hit(TokenKind::Timestamp, try_timestamp(a.b, a.s, a.w));
    return std::nullopt;
}

}  // namespace

std::optional<TypedToken> try_typed_token_chain(std::string_view b, size_t start, size_t word_end,
                                                size_t digit_end) {
    const int c = static_cast<unsigned char>(b[start]);
    At a{b, start, word_end, digit_end, c, byte_at(b, word_end), byte_at(b, digit_end), word_end - start};
    switch (kStartClass[static_cast<size_t>(c)]) {
        case Start::Letter:
            return letter_chain(a);
        case Start::Digit:
            return digit_chain(a);
        case Start::Plus: {
            // W is S here, so the byte at W is the "+" itself and the base64 gate holds.
            std::optional<TypedToken> found;
            if (is_digit(byte_at(b, start + 1)))
                if ((found = hit(TokenKind::Phone, try_phone_international(b, start)))) return found;
            if ((found = hit(TokenKind::Quantity, quantity::recognize(b, start)))) return found;
            return hit(TokenKind::Base64, try_base64(b, start));
        }
        case Start::Minus: {
            std::optional<TypedToken> found;
            if ((found = hit(TokenKind::Geo, try_geo(b, start)))) return found;
            return hit(TokenKind::Quantity, quantity::recognize(b, start));
        }
        case Start::Slash: {
            std::optional<TypedToken> found;
            if ((found = hit(TokenKind::Path, try_path(b, start)))) return found;
            return hit(TokenKind::Base64, try_base64(b, start));
        }
        case Start::DotOrTilde:
            return hit(TokenKind::Path, try_path(b, start));
        case Start::Colon:
            return hit(TokenKind::Ip, try_ipv6(b, start));
        case Start::Hash:
            return hit(TokenKind::HexColor, try_hex_color(b, start));
        case Start::Dollar:
            if (!is_digit(byte_at(b, start + 1))) return std::nullopt;
            return hit(TokenKind::Money, try_money(b, start));
        case Start::Underscore:
            if (!base64_gate(a)) return std::nullopt;
            return hit(TokenKind::Base64, try_base64(b, start));
        case Start::None:
            break;
    }
    return std::nullopt;
}

}  // namespace vesk::lexer
