/*
 * Turns the text of a token into the typed value of one of its fields, ready for clause
 * evaluation. `read_field` switches on the token's kind, hands the larger kinds to helpers, and
 * answers none both when the kind has no such field and when the text does not parse. Fields that
 * look inside an encoded payload take a second road, `Decode::bytes_for`, which decodes on first
 * use and keeps the outcome in its slots. Those slots are the only state kept between calls, so
 * one `Decode` belongs to one token text.
 */
#include "typed/fields.h"

#include <array>
#include <vector>

#include "base/unicode.h"
#include "base/utf8.h"
#include "typed/decoded.h"
#include "values/parts.h"
#include "token/phone.h"
#include "values/civil.h"
#include "values/duration.h"
#include "values/ip.h"
#include "values/version.h"

namespace vesk::typed {

namespace {

using token::KindTag;

TypedValue number(Decimal d) { return TypedValue::Number{std::move(d)}; }
TypedValue number_u(uint64_t v) { return TypedValue::Number{Decimal::from_u128(v)}; }
TypedValue text_value(std::string_view s) { return TypedValue::Text{std::string(s)}; }

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Works on bytes and changes A to Z only, so UTF-8 text keeps its length and its other characters.
std::string lowered(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

// Separators are dropped, so "4111 1111" and "4111-1111" both give "41111111".
std::string ascii_digits(std::string_view s) {
    std::string out;
    for (char c : s) {
        if (c >= '0' && c <= '9') out.push_back(c);
    }
    return out;
}

// Answers -1 for a character that is not a hex digit. Callers must test the sign before using the
// result as a digit or an index.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<Civil> read_civil(std::string_view text) { return parse_civil(unicode::trim(text)); }

// Each part is given only if the text wrote it. A bare time has no month, so a month clause on it
// fails instead of comparing against a zero.
std::optional<TypedValue> timestamp_field(Field field, std::string_view text) {
    auto c = read_civil(text);
    if (!c) return std::nullopt;
    switch (field) {
        // The age is read as the instant itself, since no clock is at hand here; the comparison
        // works out the elapsed time.
        case Field::Value:
        case Field::Age:
            return TypedValue::Instant{*c};
        case Field::Year:
            // The year has a test of its own because it is optional apart from `has_date`.
            if (!c->year) return std::nullopt;
            return number(Decimal::from_i64(*c->year));
        case Field::Month:
            if (!c->has_date) return std::nullopt;
            return number_u(c->month);
        case Field::Day:
            if (!c->has_date) return std::nullopt;
            return number_u(c->day);
        case Field::Hour:
            if (!c->has_time) return std::nullopt;
            return number_u(c->hour);
        case Field::Minute:
            if (!c->has_time) return std::nullopt;
            return number_u(c->minute);
        case Field::Second:
            if (!c->has_time) return std::nullopt;
            return number_u(c->second);
        default:
            return std::nullopt;
    }
}

std::optional<TypedValue> version_field(Field field, std::string_view text) {
    auto v = Version::parse(text);
    if (!v) return std::nullopt;
    // A part beyond those written reads as a default `Decimal`, not as none, so a patch clause on
    // "1.2" is still compared.
    auto part = [&](size_t i) { return i < v->parts.size() ? v->parts[i] : Decimal{}; };
    switch (field) {
        case Field::Value:
            return TypedValue::Version{*v};
        case Field::Major:
            return number(part(0));
        case Field::Minor:
            return number(part(1));
        case Field::Patch:
            return number(part(2));
        // A version without a pre-release gives an empty text, not none, so a `!=` clause can hold
        // for it. The pieces "rc" and "1" are joined as "rc.1".
        case Field::Pre: {
            std::string joined;
            if (v->pre) {
                for (size_t i = 0; i < v->pre->size(); ++i) {
                    if (i) joined += '.';
                    joined += (*v->pre)[i];
                }
            }
            return TypedValue::Text{std::move(joined)};
        }
        default:
            return std::nullopt;
    }
}

// The second argument of `url_part` picks the piece: 0 scheme, 1 host, 2 port, 3 path, 4 query.
std::optional<TypedValue> url_field(Field field, std::string_view text) {
    switch (field) {
        case Field::Scheme:
            return text_value(rewrite::url_part(text, 0));
        case Field::Host:
            return text_value(rewrite::url_part(text, 1));
        case Field::Path:
            return text_value(rewrite::url_part(text, 3));
        case Field::Query:
            return text_value(rewrite::url_part(text, 4));
        // A written port wins. Without one the scheme supplies it, so an https address with no
        // port reads as 443, and a scheme missing from the table gives none. A written port that
        // does not parse also gives none, with no fallback to the scheme.
        case Field::Port: {
            const std::string_view digits = rewrite::url_part(text, 2);
            if (!digits.empty()) {
                auto d = Decimal::parse(digits);
                if (!d) return std::nullopt;
                return number(std::move(*d));
            }
            auto port = default_port(rewrite::url_part(text, 0));
            if (!port) return std::nullopt;
            return number_u(*port);
        }
        case Field::In:
            return text_value(text);
        default:
            return std::nullopt;
    }
}

std::optional<TypedValue> mac_oui(std::string_view text) {
    std::vector<std::string_view> pieces;
    size_t from = 0;
    bool split = false;
    // The loop runs one step past the last character so that the end of the text closes the final
    // piece.
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == ':' || text[i] == '-') {
            if (i < text.size()) split = true;
            pieces.push_back(text.substr(from, i - from));
            from = i + 1;
        }
    }
    if (!split) return TypedValue::Text{lowered(text)};
    std::string out;
    // The first three pieces are kept and joined by colons whatever the separator was:
    // "AA-BB-CC-DD-EE-FF" gives "aa:bb:cc". With fewer pieces, those present are used.
    for (size_t i = 0; i < pieces.size() && i < 3; ++i) {
        if (i) out += ':';
        out += lowered(pieces[i]);
    }
    return TypedValue::Text{std::move(out)};
}

std::optional<TypedValue> phone_cc(std::string_view text) {
    // A number without a leading plus is read as country code 1.
    if (text.empty() || text[0] != '+') return number_u(1);
    std::vector<uint8_t> digits;
    for (char c : text) {
        if (c >= '0' && c <= '9') digits.push_back(static_cast<uint8_t>(c - '0'));
    }
    auto len = lexer::country_code_len(digits);
    // The length may be unknown, or longer than the digits at hand; both give none, which keeps
    // the loop below inside the vector.
    if (!len || *len > digits.size()) return std::nullopt;
    uint64_t code = 0;
    // Builds the number digit by digit: for a length of 2 and the digits 4, 4 it goes from 0 to 4
    // to 44.
    for (size_t i = 0; i < *len; ++i) code = code * 10 + digits[i];
    return number_u(code);
}

// The first comma splits the pair: "48.85,2.35" has latitude 48.85 and longitude 2.35. Only the
// half asked for is parsed, so a bad longitude does not spoil a latitude clause.
std::optional<TypedValue> geo_part(Field field, std::string_view text) {
    const size_t comma = text.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    auto d = Decimal::parse(field == Field::Lat ? text.substr(0, comma) : text.substr(comma + 1));
    if (!d) return std::nullopt;
    return number(std::move(*d));
}

// Lists the kinds whose `in` field means their value, so that it can be tested against a set.
// Addresses and blocks handle `in` in their own cases, while words, paths, emails and URLs read it
// as text.
bool reads_in_as_value(KindTag tag) {
    switch (tag) {
        case KindTag::Number:
        case KindTag::Version:
        case KindTag::Percent:
        case KindTag::ByteSize:
        case KindTag::Money:
        case KindTag::Duration:
        case KindTag::Quantity:
            return true;
        default:
            return false;
    }
}

}  // namespace

// Expects digits only, as characters are not checked before '0' is subtracted; `read_field` strips
// the separators first. The rules are tried in order and the first that fits names the issuer.
std::string_view card_issuer(std::string_view digits) {
    // A number shorter than the prefix asked for gives 0, which none of the rules below accepts.
    auto prefix = [&](size_t n) -> uint32_t {
        if (digits.size() < n) return 0;
        uint32_t v = 0;
        for (size_t i = 0; i < n; ++i) v = v * 10 + static_cast<uint32_t>(digits[i] - '0');
        return v;
    };
    const uint32_t p1 = prefix(1), p2 = prefix(2), p3 = prefix(3), p4 = prefix(4), p6 = prefix(6);
    if (p2 == 34 || p2 == 37) return "amex";
    // This must come before the test for 62, because its six-digit range lies inside that prefix:
    // 622200 is answered here, while 621000 goes on to "unionpay".
    if (p4 == 6011 || (p6 >= 622126 && p6 <= 622925) || p2 == 65 || (p3 >= 644 && p3 <= 649)) return "discover";
    if (p4 >= 3528 && p4 <= 3589) return "jcb";
    if ((p3 >= 300 && p3 <= 305) || p4 == 3095 || p2 == 36 || p2 == 38 || p2 == 39) return "diners";
    if ((p2 >= 51 && p2 <= 55) || (p4 >= 2221 && p4 <= 2720)) return "mastercard";
    if (p2 == 62) return "unionpay";
    if (p1 == 4) return "visa";
    if (p2 == 50 || p2 == 56 || p2 == 57 || p2 == 58 || p4 == 6304 || p4 == 6759 || (p4 >= 6761 && p4 <= 6763))
        return "maestro";
    return "unknown";
}

// Splits at the first '@'. Without one, both parts are empty. The result is a view into `address`
// and lives no longer than the text behind it.
std::string_view email_part(std::string_view address, EmailPart part) {
    const size_t at = address.find('@');
    if (at == std::string_view::npos) return {};
    return part == EmailPart::User ? address.substr(0, at) : address.substr(at + 1);
}

std::optional<uint16_t> default_port(std::string_view scheme) {
    // The table holds lower-case names, so "HTTPS" has to be lowered to be found.
    const std::string s = lowered(scheme);
    if (s == "http" || s == "ws") return 80;
    if (s == "https" || s == "wss") return 443;
    if (s == "ftp") return 21;
    if (s == "ssh" || s == "sftp") return 22;
    if (s == "smtp") return 25;
    return std::nullopt;
}

// The names are indexed by the numeric value of the family, so their order must follow the enum.
// They are also what a family clause is compared with as text, so changing a name changes which
// patterns match.
std::string_view family_key_name(quantity::Family family) {
    static constexpr std::array<std::string_view, quantity::FAMILY_COUNT> kNames = {
        "mass",     "length",      "area",      "volume",     "temperature", "time",      "frequency",
        "data",     "datarate",    "ratio",     "voltage",    "current",     "power",     "resistance",
        "energy",   "charge",      "capacitance", "inductance", "pressure",  "force",     "torque",
        "speed",    "throughput",  "angle",     "luminous",   "illuminance", "amount",  "level",
        "powerlevel", "resolution",
    };
    return kNames[static_cast<size_t>(family)];
}

// Gives equivalent percent-encodings one spelling: "%7e" becomes "~", while "%2f" becomes "%2F"
// and stays encoded because a bare slash could change the structure. It makes a single pass, so
// "%2541" stays as it is and is not decoded twice.
std::string normalize_pct(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Both hex digits must exist. A cut-off "%4" or a malformed "%zz" falls through and is
        // copied unchanged.
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = hex_value(text[i + 1]);
            const int lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                const unsigned char b = static_cast<unsigned char>(hi * 16 + lo);
                const bool unreserved = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
                                        b == '-' || b == '.' || b == '_' || b == '~';
                if (unreserved) {
                    out.push_back(static_cast<char>(b));
                } else {
                    out.push_back('%');
                    out.push_back(kHex[hi]);
                    out.push_back(kHex[lo]);
                }
                // Skips the two hex digits; the loop's own increment then passes the percent sign.
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

std::optional<TypedValue> read_field(const token::TokenKind& kind, Field field, std::string_view text) {
    // This has to happen before the switch, since the cases for these kinds accept `Value` but not
    // `In`.
    if (field == Field::In && reads_in_as_value(kind.tag)) field = Field::Value;
    switch (kind.tag) {
        case KindTag::Number:
            if (field != Field::Value) return std::nullopt;
            if (auto d = Decimal::parse(text)) return number(std::move(*d));
            return std::nullopt;
        case KindTag::Percent: {
            if (field != Field::Value) return std::nullopt;
            // Only the sign is removed and nothing is divided: "50%" reads as 50, not 0.5.
            std::string_view t = text;
            while (!t.empty() && t.back() == '%') t.remove_suffix(1);
            if (auto d = Decimal::parse(t)) return number(std::move(*d));
            return std::nullopt;
        }
        case KindTag::ByteSize:
            if (field != Field::Value) return std::nullopt;
            if (auto d = parse_bytes(text)) return number(std::move(*d));
            return std::nullopt;
        case KindTag::Money: {
            if (field != Field::Value) return std::nullopt;
            // Currency signs and grouping commas are dropped before parsing, so "$1,234.50" is
            // read as 1234.50.
            std::string kept;
            for (char c : text) {
                if ((c >= '0' && c <= '9') || c == '.') kept.push_back(c);
            }
            if (auto d = Decimal::parse(kept)) return number(std::move(*d));
            return std::nullopt;
        }
        case KindTag::Duration:
            if (field != Field::Value) return std::nullopt;
            if (auto d = parse_duration(text)) return number(std::move(*d));
            return std::nullopt;
        case KindTag::Quantity: {
            if (field != Field::Value && field != Field::Family && field != Field::Unit) return std::nullopt;
            // The base value serves comparison across units, while `Unit` hands back the unit from
            // the parse. `read_field_as` repeats this mapping for tokens of other kinds.
            auto q = quantity::parse_as(kind, text);
            if (!q) return std::nullopt;
            if (field == Field::Value) return TypedValue::Quantity{std::move(q->base), q->family};
            if (field == Field::Family) return text_value(family_key_name(q->family));
            return TypedValue::Text{std::move(q->unit)};
        }
        case KindTag::Word:
        case KindTag::Quoted:
            // The length counts code points, so "é" stored as two bytes counts as 1.
            if (field == Field::Len) return number_u(utf8::count_code_points(text));
            if (field == Field::In) return text_value(text);
            return std::nullopt;
        case KindTag::Ip: {
            if (field != Field::Value && field != Field::In && field != Field::Family) return std::nullopt;
            auto ip = parse_ip(text);
            if (!ip) return std::nullopt;
            // The flag in `Family` says whether the address is IPv6, hence the negation.
            if (field == Field::Family) return TypedValue::Family{!ip->is_v4()};
            return TypedValue::Ip{*ip};
        }
        case KindTag::Url:
            return url_field(field, text);
        case KindTag::Email:
            if (field == Field::User) return text_value(email_part(text, EmailPart::User));
            if (field == Field::Domain) return text_value(email_part(text, EmailPart::Domain));
            if (field == Field::In) return text_value(text);
            return std::nullopt;
        case KindTag::Timestamp:
            return timestamp_field(field, text);
        case KindTag::Version:
            return version_field(field, text);
        case KindTag::Uuid: {
            // In the hyphenated form the version digit follows 8 digits, a hyphen, 4 digits and
            // another hyphen, which is index 14. The size test keeps that index inside the text.
            if (field != Field::UuidVersion || text.size() <= 14) return std::nullopt;
            const int nibble = hex_value(text[14]);
            if (nibble < 0) return std::nullopt;
            return number_u(static_cast<uint64_t>(nibble));
        }
        case KindTag::Mac:
            if (field != Field::Oui) return std::nullopt;
            return mac_oui(text);
        case KindTag::Cidr: {
            if (field != Field::Value && field != Field::In && field != Field::Contains && field != Field::Prefix)
                return std::nullopt;
            auto block = parse_cidr(text);
            if (!block) return std::nullopt;
            if (field == Field::Prefix) return number_u(block->prefix);
            // `Value`, `In` and `Contains` all give the same block. Which side has to lie inside
            // the other is decided later by the comparison, from the clause's field.
            return TypedValue::Cidr{block->addr, block->prefix};
        }
        case KindTag::HashDigest:
            if (field != Field::Algo) return std::nullopt;
            // The algorithm is inferred from the length alone: 64 hex digits are 256 bits, 40 are
            // 160 and 32 are 128. Another algorithm with the same digest size gets the same name.
            switch (text.size()) {
                case 64: return text_value("sha256");
                case 40: return text_value("sha1");
                case 32: return text_value("md5");
                default: return text_value("unknown");
            }
        case KindTag::Path:
            if (field == Field::Dir) return text_value(rewrite::path_field(text, 0));
            if (field == Field::Name) return text_value(rewrite::path_field(text, 1));
            if (field == Field::Ext) return text_value(rewrite::path_field(text, 2));
            if (field == Field::In) return text_value(text);
            return std::nullopt;
        case KindTag::CreditCard: {
            // The digits live in a local string, so the results below must be copies of it, which
            // `text_value` makes.
            const std::string digits = ascii_digits(text);
            if (field == Field::Issuer) return text_value(card_issuer(digits));
            // A number of four digits or fewer is given whole, which also keeps the subtraction
            // from wrapping around.
            if (field == Field::Last4)
                return text_value(digits.size() <= 4 ? std::string_view(digits)
                                                     : std::string_view(digits).substr(digits.size() - 4));
            if (field == Field::Len) return number_u(digits.size());
            return std::nullopt;
        }
        case KindTag::Geo:
            if (field != Field::Lat && field != Field::Long) return std::nullopt;
            return geo_part(field, text);
        case KindTag::Phone:
            if (field != Field::Cc) return std::nullopt;
            return phone_cc(text);
        default:
            return std::nullopt;
    }
}

// Answers a pointer to the decoded bytes, or null when they cannot be decoded. Failures are
// remembered as well, so a bad payload is tried once. The pointer aims into this object, whose
// filled slots are not written again, and must not outlive it.
const std::string* Decode::bytes_for(const token::TokenKind& kind, Field field, std::string_view text) {
    auto fill = [](Slot& slot, std::optional<std::string> bytes) {
        if (bytes) {
            slot.state = State::Bytes;
            slot.bytes = std::move(*bytes);
        } else {
            slot.state = State::Undecodable;
        }
    };
    Slot* slot = &whole;
    if (kind.tag == KindTag::Jwt) {
        // For a token of this kind every field but `Header` reads the payload, the entropy and
        // text readings included.
        slot = field == Field::Header ? &header : &payload;
        // Both slots leave `NotYet` together, so looking at either one tells whether the split was
        // done.
        if (slot->state == State::NotYet) {
            // Both segments are decided together from the two first full stops.
            const size_t first = text.find('.');
            const size_t second = first == std::string_view::npos || first + 1 >= text.size()
                                      ? std::string_view::npos
                                      : text.find('.', first + 1);
            // Fewer than two full stops means the text has no closed payload segment, so both
            // slots are marked and later clauses fail without searching again.
            if (second == std::string_view::npos) {
                header.state = State::Undecodable;
                payload.state = State::Undecodable;
            } else {
                fill(header, decoded::base64(text.substr(0, first)));
                // In "aaa.bbb.ccc" the stops are at 3 and 7, so the payload starts at 4 and is 7 -
                // 3 - 1 = 3 long. The two segments are decoded independently: one may fail while
                // the other stays readable. What follows the second stop is not decoded.
                fill(payload, decoded::base64(text.substr(first + 1, second - first - 1)));
            }
        }
    } else if (whole.state == State::NotYet) {
        // For other kinds the whole text is taken as base64, and the one result serves whichever
        // field asks.
        fill(whole, decoded::base64(text));
    }
    return slot->state == State::Bytes ? &slot->bytes : nullptr;
}

}  // namespace vesk::typed
