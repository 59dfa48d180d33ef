/*
 * Reduces a token text to a string key for one relation, and decides whether two texts are
 * related. Relation::key picks a helper by tag: one group lexes the text, reads a field and passes
 * it through read_key, while the calendar, subnet, minor, patch and magnitude relations parse the
 * text themselves. Relation::related decodes the bytes first and then compares two keys, except
 * for calendar relations, which it compares field by field because a missing year matches any
 * year. A text without the facet yields no key and is related to nothing.
 */
#include "typed/relation_keys.h"

#include <optional>
#include <string_view>

#include "base/unicode.h"
#include "base/utf8.h"
#include "token/lexer.h"
#include "values/civil.h"
#include "typed/fields.h"
#include "values/ip.h"
#include "values/version.h"

namespace vesk::typed {

namespace {

using Tag = Relation::Tag;
using token::TokenKind;

void lower_ascii(std::string& s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
}

// The text is exactly one token of `kind`, as the lexer reads it on its own.
bool is_one_token(std::string_view text, const TokenKind& kind) {
    const lexer::TokenList tokens = lexer::lex(text);
    const token::Token* only = nullptr;
    for (const token::Token& t : tokens) {
        if (t.kind == TokenKind::Whitespace) continue;
        if (only != nullptr) return false;
        only = &t;
    }
    // Whitespace is skipped in the count but not in the span: the token must cover the text from 0
    // to its end, so a space before or after it makes the test fail. A text with no token fails
    // too.
    return only != nullptr && only->kind == kind && only->start == 0 && only->end == text.size();
}

std::optional<std::string> token_field_key(std::string_view text, const TokenKind& kind, Field field, bool lower) {
    if (!is_one_token(text, kind)) return std::nullopt;
    auto v = read_field(kind, field, text);
    if (!v) return std::nullopt;
    return read_key(*v, lower);
}

std::string two_digits(unsigned v) {
    std::string out;
    out.push_back(static_cast<char>('0' + (v / 10) % 10));
    out.push_back(static_cast<char>('0' + v % 10));
    return out;
}

std::optional<std::string> calendar_key(std::string_view text, Tag tag) {
    auto c = parse_civil(unicode::trim(text));
    if (!c || !c->has_date) return std::nullopt;
    if (tag == Tag::Year) {
        if (!c->year) return std::nullopt;
        return std::to_string(*c->year);
    }
    // A missing year is written as four dots, so 7 March gives "....-03-07", which never equals
    // the key "2024-03-07".
    std::string out = c->year ? std::to_string(*c->year) : std::string("....");
    out += '-';
    out += two_digits(c->month);
    if (tag == Tag::Month) return out;
    out += '-';
    out += two_digits(c->day);
    if (tag == Tag::Day) return out;
    // Only Hour gets this far, and it needs a time: 2024-03-07 05:30 gives "2024-03-07T05", a bare
    // date gives none.
    if (!c->has_time) return std::nullopt;
    out += 'T';
    out += two_digits(c->hour);
    return out;
}

std::optional<std::string> subnet_key(std::string_view text, std::optional<uint8_t> prefix) {
    auto ip = parse_ip(text);
    if (!ip) return std::nullopt;
    const unsigned width = static_cast<unsigned>(ip->width_bits());
    const unsigned p = prefix ? *prefix : (ip->is_v4() ? 24u : 64u);
    IpAddr net = *ip;
    const size_t nbytes = width / 8;
    for (size_t i = 0; i < nbytes; ++i) {
        const unsigned first_bit = static_cast<unsigned>(i) * 8;
        if (p >= first_bit + 8) continue;
        if (p <= first_bit) {
            net.bytes[i] = 0;
        } else {
            const unsigned keep = p - first_bit;
            // keep is 1 to 7 here, the two tests above having taken 0 and 8; bits the shift pushes
            // past the byte vanish in the AND.
            net.bytes[i] = static_cast<uint8_t>(net.bytes[i] & (0xFFu << (8 - keep)));
        }
    }
    return format_ip(net) + "/" + std::to_string(p);
}

// The parts of a version as numbers, the missing ones as 0, joined by ".".
std::optional<std::string> version_prefix_key(std::string_view text, size_t count) {
    auto v = Version::parse(text);
    if (!v) return std::nullopt;
    std::string out;
    // Higher parts stay in the key, so 1.2 and 2.2 differ under Minor. With count 3, "1.2" gives
    // "1.2.0" and a fourth part is dropped.
    for (size_t i = 0; i < count; ++i) {
        if (i) out += '.';
        out += i < v->parts.size() ? v->parts[i].display() : std::string("0");
    }
    return out;
}

std::optional<std::string> magnitude_key(std::string_view text) {
    auto d = lenient_decimal(text);
    if (!d) return std::nullopt;
    if (d->is_zero()) return std::string("zero");
    // The key is the power of ten of the leading digit: 1234 has four integer digits and gives
    // "3".
    if (d->integer != "0") return std::to_string(static_cast<int64_t>(d->integer.size()) - 1);
    // The value is not zero but its integer part is, so frac must hold a non-zero digit and the
    // search cannot fail: 0.05 has one zero after the point and gives "-2".
    const size_t zeros = d->frac.find_first_not_of('0');
    return std::to_string(-static_cast<int64_t>(zeros) - 1);
}

}  // namespace

std::string read_key(const TypedValue& value, bool lower) {
    struct Writer {
        bool lower;
        std::string operator()(const TypedValue::Number& n) const { return n.value.display(); }
        std::string operator()(const TypedValue::Instant& i) const { return i.civil.debug(); }
        std::string operator()(const TypedValue::Ip& i) const { return format_ip(i.addr); }
        std::string operator()(const TypedValue::Cidr& c) const {
            return format_ip(c.addr) + "/" + std::to_string(c.prefix);
        }
        std::string operator()(const TypedValue::Version& v) const {
            // Parts are written as stored, without the zero padding of version_prefix_key, and an
            // empty pre-release list adds no dash.
            std::string out;
            for (size_t i = 0; i < v.version.parts.size(); ++i) {
                if (i) out += '.';
                out += v.version.parts[i].display();
            }
            if (v.version.pre && !v.version.pre->empty()) {
                out += '-';
                for (size_t i = 0; i < v.version.pre->size(); ++i) {
                    if (i) out += '.';
                    out += (*v.version.pre)[i];
                }
            }
            return out;
        }
        std::string operator()(const TypedValue::Text& t) const {
            std::string out = t.text;
            if (lower) lower_ascii(out);
            return out;
        }
        std::string operator()(const TypedValue::Family& f) const { return f.v6 ? "v6" : "v4"; }
        std::string operator()(const TypedValue::Quantity& q) const {
            return q.value.display() + " " + std::string(family_key_name(q.family));
        }
    };
    return std::visit(Writer{lower}, value.node);
}

std::optional<std::string> Relation::key(std::string_view text) const {
    // A last argument of true makes the key ignore ASCII case; user names and path fields pass
    // false and stay case-sensitive.
    switch (tag) {
        case Tag::Subnet: return subnet_key(text, prefix);
        case Tag::Family: return token_field_key(text, TokenKind::Ip, Field::Family, false);
        case Tag::Domain: return token_field_key(text, TokenKind::Email, Field::Domain, true);
        case Tag::User: return token_field_key(text, TokenKind::Email, Field::User, false);
        case Tag::Host: return token_field_key(text, TokenKind::Url, Field::Host, true);
        case Tag::Port: return token_field_key(text, TokenKind::Url, Field::Port, false);
        case Tag::Day:
        case Tag::Hour:
        case Tag::Month:
        case Tag::Year: return calendar_key(text, tag);
        case Tag::Major: return token_field_key(text, TokenKind::Version, Field::Major, false);
        case Tag::Minor: return version_prefix_key(text, 2);
        case Tag::Patch: return version_prefix_key(text, 3);
        case Tag::Magnitude: return magnitude_key(text);
        case Tag::Issuer: return token_field_key(text, TokenKind::CreditCard, Field::Issuer, true);
        case Tag::Last4: return token_field_key(text, TokenKind::CreditCard, Field::Last4, false);
        case Tag::Cc: return token_field_key(text, TokenKind::Phone, Field::Cc, false);
        case Tag::Ext: return token_field_key(text, TokenKind::Path, Field::Ext, false);
        case Tag::Dir: return token_field_key(text, TokenKind::Path, Field::Dir, false);
        case Tag::Name: return token_field_key(text, TokenKind::Path, Field::Name, false);
        case Tag::Oui: return token_field_key(text, TokenKind::Mac, Field::Oui, true);
        case Tag::Algo: return token_field_key(text, TokenKind::HashDigest, Field::Algo, true);
        // Counts code points, not bytes, so "é" as one code point has length 1 although it takes
        // two bytes.
        case Tag::Len: return std::to_string(utf8::count_code_points(text));
        case Tag::Prefix: return token_field_key(text, TokenKind::Cidr, Field::Prefix, false);
    }
    return std::nullopt;
}

bool Relation::related(std::string_view a_bytes, std::string_view b_bytes) const {
    const std::string a = utf8::decode_lossy(a_bytes);
    const std::string b = utf8::decode_lossy(b_bytes);
    if (tag == Tag::Day || tag == Tag::Hour || tag == Tag::Month || tag == Tag::Year) {
        auto x = parse_civil(unicode::trim(a));
        auto y = parse_civil(unicode::trim(b));
        if (!x || !y || !x->has_date || !y->has_date) return false;
        // An absent year agrees with any, so the relation is not transitive: a yearless 7 March
        // matches 2023-03-07 and 2024-03-07, which do not match each other. Comparing keys could
        // not give this.
        const bool years_agree = !x->year || !y->year || *x->year == *y->year;
        switch (tag) {
            case Tag::Year: return x->year && y->year && *x->year == *y->year;
            case Tag::Month: return x->month == y->month && years_agree;
            case Tag::Day: return x->month == y->month && x->day == y->day && years_agree;
            default:
                return x->has_time && y->has_time && x->month == y->month && x->day == y->day &&
                       x->hour == y->hour && years_agree;
        }
    }
    auto ka = key(a);
    // Two texts that both lack the facet are not related, even when identical.
    if (!ka) return false;
    auto kb = key(b);
    return kb && *ka == *kb;
}

}  // namespace vesk::typed
