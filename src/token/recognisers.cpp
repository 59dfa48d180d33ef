#include "token/recognisers.h"

#include <algorithm>
#include <array>

#include "base/narrow.h"
#include "token/checksum.h"
#include "token/phone.h"
#include "token/recog_bytes.h"
#include "token/run_memo.h"

namespace vesk::lexer {

using namespace rb;

namespace {

std::optional<size_t> end_at(size_t e) { return e; }

bool is_url_stop(int c) {
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ' || c == '"' || c == '<' ||
           c == '>';
}

bool is_jwt_byte(int c) { return is_alnum(c) || c == '_' || c == '-'; }

// Card layouts in the order tried: 4-4-4-4-3, 4-4-4-4, 4-6-5, 4-6-4.
constexpr std::array<uint8_t, 5> kCard44443{4, 4, 4, 4, 3};
constexpr std::array<uint8_t, 4> kCard4444{4, 4, 4, 4};
constexpr std::array<uint8_t, 3> kCard465{4, 6, 5};
constexpr std::array<uint8_t, 3> kCard464{4, 6, 4};
constexpr std::array<std::span<const uint8_t>, 4> kCardLayouts{
    std::span<const uint8_t>(kCard44443), std::span<const uint8_t>(kCard4444),
    std::span<const uint8_t>(kCard465), std::span<const uint8_t>(kCard464)};

bool is_path_byte(int c) {
    return is_alnum(c) || c == '\\' || c == '_' || c == '~' || c == '-' || c == '.' || c == '/';
}
size_t path_run_end(std::string_view b, size_t i) {
    return run_end(b, i, [](int c) { return is_path_byte(c); });
}

// A reading of hex groups (an IPv6 address, a MAC) that would begin right after a byte that
// continues it is the tail of a longer run: `1::2::3` holds no address `2::3`, and seven MAC
// pairs hold no MAC of the last six. The byte before continues the reading when it is a hex
// digit, or the separator after a hex digit or after another separator. A separator after a hex
// run that a non-hex word byte precedes (the "c" of `src:`) ends a word, not a group, so an
// address may follow it.
bool continues_hex_groups(std::string_view b, size_t s, char sep) {
    if (s == 0) return false;
    const int before = byte_at(b, s - 1);
    if (is_hex(before)) return true;
    if (before != sep || s < 2) return false;
    const int prev = byte_at(b, s - 2);
    if (prev == sep) return true;
    if (!is_hex(prev)) return false;
    // The hex run that ends at `prev`: longer than a group, or standing on its own, it belongs to
    // the reading.
    size_t first = s - 2;
    size_t n = 1;
    while (first > 0 && n <= 4 && is_hex(byte_at(b, first - 1))) {
        --first;
        ++n;
    }
    if (n > 4) return true;
    return first == 0 || !is_word(byte_at(b, first - 1));
}

// A dotted reading that would begin right after a digit, or after a "." that follows a digit, is
// the tail of a longer dotted run (`1.2.3.4.5.6.7.8` holds no address `5.6.7.8`).
bool continues_dotted(std::string_view b, size_t s) {
    if (s == 0) return false;
    const int before = byte_at(b, s - 1);
    return is_digit(before) || (before == '.' && s >= 2 && is_digit(byte_at(b, s - 2)));
}

// Four dotted fields of one to three digits, each at most 255, from `pos`: the end of the
// fourth, with nothing required of the byte after.
std::optional<size_t> dotted_quad_end(std::string_view b, size_t pos) {
    for (int field = 0; field < 4; ++field) {
        unsigned value = 0;
        size_t n = 0;
        while (n < 3 && is_digit(byte_at(b, pos))) {
            value = value * 10 + static_cast<unsigned>(b[pos] - '0');
            ++pos;
            ++n;
        }
        if (n == 0 || value > 255) return std::nullopt;
        if (field < 3) {
            if (byte_at(b, pos) != '.') return std::nullopt;
            ++pos;
        }
    }
    return pos;
}

// What may follow a dotted quad: not an alphanumeric, and a "." only where it does not go on
// into another field or word (a full stop ends a sentence; `1.2.3.4.5` is no address).
bool dotted_quad_may_end(std::string_view b, size_t end) {
    const int after = byte_at(b, end);
    if (is_alnum(after)) return false;
    return !(after == '.' && is_alnum(byte_at(b, end + 1)));
}

// A contiguous card number needs a known issuer prefix with a length that issuer uses, so that
// millisecond epochs and long numeric ids that happen to pass the Luhn test stay numbers. The
// prefixes are those a card's issuer field names (visa, mastercard, amex, discover, jcb, diners,
// unionpay, maestro); none starts with 1, the lead digit of every epoch in milliseconds until 2033.
struct CardIssuer {
    uint32_t low, high;   // the prefix range, inclusive
    uint8_t digits;       // how many leading digits the prefix takes
    uint32_t lengths;     // bit n set: n digits in all is valid
};
constexpr uint32_t card_lengths(unsigned from, unsigned to) {
    uint32_t bits = 0;
    for (unsigned n = from; n <= to; ++n) bits |= 1u << n;
    return bits;
}
constexpr std::array<CardIssuer, 19> kCardIssuers{{
    {4, 4, 1, (1u << 13) | (1u << 16) | (1u << 19)},
    {51, 55, 2, 1u << 16},
    {2221, 2720, 4, 1u << 16},
    {34, 34, 2, 1u << 15},
    {37, 37, 2, 1u << 15},
    {6011, 6011, 4, card_lengths(16, 19)},
    {644, 649, 3, card_lengths(16, 19)},
    {65, 65, 2, card_lengths(16, 19)},
    {3528, 3589, 4, card_lengths(16, 19)},
    {300, 305, 3, card_lengths(14, 19)},
    {36, 36, 2, card_lengths(14, 19)},
    {38, 39, 2, card_lengths(14, 19)},
    {62, 62, 2, card_lengths(16, 19)},
    {3095, 3095, 4, card_lengths(14, 19)},
    // Maestro numbers run from 12 digits; a contiguous run needs 13 anyway.
    {50, 50, 2, card_lengths(12, 19)},
    {56, 58, 2, card_lengths(12, 19)},
    {6304, 6304, 4, card_lengths(12, 19)},
    {6759, 6759, 4, card_lengths(12, 19)},
    {6761, 6763, 4, card_lengths(12, 19)},
}};

bool known_card_issuer(std::string_view digits) {
    auto fits = [&](const CardIssuer& issuer) {
        if (!((issuer.lengths >> digits.size()) & 1u)) return false;
        uint32_t prefix = 0;
        for (size_t k = 0; k < issuer.digits; ++k) prefix = prefix * 10 + static_cast<uint32_t>(digits[k] - '0');
        return prefix >= issuer.low && prefix <= issuer.high;
    };
    for (const CardIssuer& issuer : kCardIssuers)
        if (fits(issuer)) return true;
    return false;
}

// Digits, ".", digits: the geo number body from `i`. Answers (value, end, fraction digits).
struct GeoNumber {
    double value;
    size_t end;
    size_t fraction_digits;
};
std::optional<GeoNumber> geo_number(std::string_view b, size_t i) {
    const size_t int_end = digit_run_end(b, i);
    if (int_end == i || byte_at(b, int_end) != '.') return std::nullopt;
    const size_t frac_end = digit_run_end(b, int_end + 1);
    if (frac_end == int_end + 1) return std::nullopt;
    double v = 0;
    for (size_t k = i; k < int_end; ++k) v = v * 10 + (b[k] - '0');
    double scale = 0.1;
    for (size_t k = int_end + 1; k < frac_end; ++k) {
        v += (b[k] - '0') * scale;
        scale *= 0.1;
    }
    return GeoNumber{v, frac_end, frac_end - int_end - 1};
}

// Digits with an optional "." and digits; the end, or none without a leading digit.
std::optional<size_t> decimal_end(std::string_view b, size_t i) {
    size_t e = digit_run_end(b, i);
    if (e == i) return std::nullopt;
    if (byte_at(b, e) == '.' && is_digit(byte_at(b, e + 1))) e = digit_run_end(b, e + 1);
    return e;
}

// The e-mail whose local part ends at `local_end`: "@" and a domain with a final label of two
// or more letters. Full stops that end the domain run are the sentence's, not the domain's: an
// address at the end of a sentence (`mail a@b.org.`) is the same token as in mid-sentence.
std::optional<size_t> email_after_local(std::string_view b, size_t local_end) {
    if (byte_at(b, local_end) != '@') return std::nullopt;
    const size_t dom = local_end + 1;
    size_t dom_end = memo::run_end(b, dom, memo::RunClass::DotDash);
    while (dom_end > dom && b[dom_end - 1] == '.') --dom_end;
    size_t last_dot = dom_end;
    for (size_t k = dom; k < dom_end; ++k)
        if (b[k] == '.') last_dot = k;
    if (last_dot == dom_end || dom_end - last_dot - 1 < 2) return std::nullopt;
    for (size_t k = last_dot + 1; k < dom_end; ++k)
        if (!is_alpha(static_cast<unsigned char>(b[k]))) return std::nullopt;
    return dom_end;
}

}  // namespace

std::optional<size_t> try_url(std::string_view b, size_t start) {
    // The answer depends only on where the scheme run ends, so it is shared by every start in it.
    const auto run = memo::run_outcome(b, start, memo::RunClass::Scheme);
    if (run.known) return run.answer;
    const size_t p = run.end;
    std::optional<size_t> answer;
    if (p + 3 < b.size() && b[p] == ':' && b[p + 1] == '/' && b[p + 2] == '/') {
        const size_t e = run_end(b, p + 3, [](int c) { return !is_url_stop(c); });
        if (e > p + 3) answer = e;
    }
    memo::remember(b, start, memo::RunClass::Scheme, answer);
    return answer;
}

std::optional<size_t> try_jwt(std::string_view b, size_t start) {
    if (b.substr(start, 3) != "eyJ") return std::nullopt;
    size_t pos = start;
    for (int seg = 0; seg < 3; ++seg) {
        const size_t e = run_end(b, pos, [](int c) { return is_jwt_byte(c); });
        if (e == pos) return std::nullopt;
        if (seg == 2) return end_at(e);
        if (byte_at(b, e) != '.') return std::nullopt;
        pos = e + 1;
    }
    return std::nullopt;
}

std::optional<size_t> try_mac(std::string_view b, size_t start) {
    const size_t s = start;
    const int sep = byte_at(b, s + 2);
    if (sep != ':' && sep != '-') return std::nullopt;
    if (s + 17 > b.size() || continues_hex_groups(b, s, static_cast<char>(sep))) return std::nullopt;
    for (size_t k = 0; k < 6; ++k) {
        const size_t at = s + 3 * k;
        if (!is_hex(byte_at(b, at)) || !is_hex(byte_at(b, at + 1))) return std::nullopt;
        if (k < 5 && byte_at(b, at + 2) != sep) return std::nullopt;
    }
    const int after = byte_at(b, s + 17);
    if (is_alnum(after) || after == '-' || after == ':') return std::nullopt;
    return end_at(s + 17);
}

std::optional<size_t> try_uuid(std::string_view b, size_t start) {
    const size_t s = start;
    if (s + 36 > b.size()) return std::nullopt;
    for (size_t k = 0; k < 36; ++k) {
        const int c = byte_at(b, s + k);
        const bool dash = k == 8 || k == 13 || k == 18 || k == 23;
        if (dash ? c != '-' : !is_hex(c)) return std::nullopt;
    }
    const int after = byte_at(b, s + 36);
    if (is_alnum(after) || after == '-') return std::nullopt;
    return end_at(s + 36);
}

std::optional<size_t> try_hash_digest(std::string_view b, size_t start) {
    const size_t e = run_end(b, start, [](int c) { return is_hex(c); });
    const size_t len = e - start;
    if (len != 32 && len != 40 && len != 64) return std::nullopt;
    bool letter = false;
    for (size_t k = start; k < e; ++k) letter = letter || is_hex_letter(static_cast<unsigned char>(b[k]));
    if (!letter || is_word(byte_at(b, e))) return std::nullopt;
    return end_at(e);
}

std::optional<size_t> try_ipv4(std::string_view b, size_t start) {
    // A dotted quad also ends IPv6 readings: after a ":" that continues hex groups it is the tail
    // of one (`1:2:3:4:5:6:7:1.2.3.4` holds no address `1.2.3.4`).
    if (continues_dotted(b, start) || (start > 0 && b[start - 1] == ':' && continues_hex_groups(b, start, ':')))
        return std::nullopt;
    const auto end = dotted_quad_end(b, start);
    if (!end || !dotted_quad_may_end(b, *end)) return std::nullopt;
    return end;
}

std::optional<size_t> cidr_after_address(std::string_view b, size_t address_end) {
    const size_t e = address_end;
    if (byte_at(b, e) != '/' || !is_digit(byte_at(b, e + 1))) return std::nullopt;
    unsigned prefix = static_cast<unsigned>(b[e + 1] - '0');
    size_t end = e + 2;
    if (is_digit(byte_at(b, end))) {
        prefix = prefix * 10 + static_cast<unsigned>(b[end] - '0');
        ++end;
    }
    // As after an address, a full stop may end the sentence but not go on into a field or word.
    if (prefix > 32 || !dotted_quad_may_end(b, end)) return std::nullopt;
    return end_at(end);
}

std::optional<size_t> try_cidr(std::string_view b, size_t start) {
    const auto addr = try_ipv4(b, start);
    if (!addr) return std::nullopt;
    return cidr_after_address(b, *addr);
}

std::optional<size_t> try_email(std::string_view b, size_t start) {
    // The answer depends only on where the local part ends, so it is shared by every start in it.
    const auto run = memo::run_outcome(b, start, memo::RunClass::Local);
    if (run.known) return run.answer;
    auto answer = email_after_local(b, run.end);
    memo::remember(b, start, memo::RunClass::Local, answer);
    return answer;
}

std::optional<size_t> try_ipv6(std::string_view b, size_t start) {
    if (continues_hex_groups(b, start, ':')) return std::nullopt;
    size_t pos = start;
    unsigned groups = 0;
    bool double_colon = false;
    // Eight groups without "::" are an address only when something marks them as hex groups
    // rather than a run of small numbers: a hex letter, or a group of three or four digits.
    bool marked = false;
    while (true) {
        const size_t g_end = run_end(b, pos, [](int c) { return is_hex(c); });
        if (g_end - pos > 4) return std::nullopt;
        const bool non_empty = g_end > pos;
        if (non_empty && byte_at(b, g_end) == '.' && is_digit(byte_at(b, g_end + 1))) {
            // An embedded dotted quad stands for the last two groups: after six groups, or after
            // "::" and at most five. Dotted digits anywhere else continue a run that is no address.
            if (double_colon ? groups > 5 : groups != 6) return std::nullopt;
            const auto quad_end = dotted_quad_end(b, pos);
            if (!quad_end || !dotted_quad_may_end(b, *quad_end)) return std::nullopt;
            return quad_end;
        }
        for (size_t k = pos; k < g_end; ++k) marked = marked || !is_digit(static_cast<unsigned char>(b[k]));
        marked = marked || g_end - pos >= 3;
        if (non_empty) ++groups;
        if (groups > 8) return std::nullopt;  // never an address; stop reading a long run early
        pos = g_end;
        if (byte_at(b, pos) == ':' && byte_at(b, pos + 1) == ':') {
            if (double_colon) return std::nullopt;
            double_colon = true;
            pos += 2;
        } else if (non_empty && byte_at(b, pos) == ':' && is_hex(byte_at(b, pos + 1))) {
            pos += 1;
        } else {
            break;
        }
    }
    const bool shaped = double_colon ? (groups >= 1 && groups <= 7) : groups == 8;
    if (!shaped || !(marked || double_colon)) return std::nullopt;
    // An address ends before "_" as a dotted quad does (2001:db8::17_old, 10.0.0.1_old): the
    // underscore joins a name to it and is no hex digit, so the groups before it are whole.
    if (is_alnum(byte_at(b, pos))) return std::nullopt;
    return end_at(pos);
}

std::optional<size_t> try_credit_card(std::string_view b, size_t start, size_t word_end) {
    if (word_end - start > 12) {
        const size_t e = digit_run_end(b, start);
        const size_t len = e - start;
        if (len >= 13 && len <= 19) {
            const std::string_view digits = b.substr(start, len);
            if (is_alpha(byte_at(b, e)) || !known_card_issuer(digits) || !checksum::luhn_valid(digits))
                return std::nullopt;
            return end_at(e);
        }
    }
    // Every layout begins with four digits and its separator, so only one separator can serve.
    // and a second group of at least four digits.
    const int sep = byte_at(b, start + 4);
    if (sep != ' ' && sep != '-') return std::nullopt;
    if (!digits_at(b, start, 4) || !digits_at(b, start + 5, 4)) return std::nullopt;
    for (auto layout : kCardLayouts) {
        {
            const auto r = fixed_groups(b, start, layout, static_cast<char>(sep));
            if (!r || is_alpha(byte_at(b, r->end))) continue;
            std::array<char, 19> ascii{};
            for (uint8_t k = 0; k < r->count; ++k) ascii[k] = static_cast<char>('0' + r->digits[k]);
            if (checksum::luhn_valid(std::string_view(ascii.data(), r->count))) return r->end;
        }
    }
    return std::nullopt;
}

std::optional<size_t> try_geo(std::string_view b, size_t start) {
    const size_t s = start;
    if (s > 0) {
        const int before = byte_at(b, s - 1);
        if (before == ',') return std::nullopt;
        if (before == ' ' && s > 1 && byte_at(b, s - 2) == ',') return std::nullopt;
    }
    size_t pos = s;
    const bool lat_negative = byte_at(b, pos) == '-';
    if (lat_negative) ++pos;
    const auto lat = geo_number(b, pos);
    if (!lat || byte_at(b, lat->end) != ',') return std::nullopt;
    pos = lat->end + 1;
    if (byte_at(b, pos) == ' ') ++pos;
    const int sign = byte_at(b, pos);
    if (sign == '+' || sign == '-') ++pos;
    const auto lon = geo_number(b, pos);
    if (!lon) return std::nullopt;
    const int after = byte_at(b, lon->end);
    if (is_alnum(after)) return std::nullopt;
    if (after == ',') {
        size_t k = lon->end + 1;
        if (byte_at(b, k) == ' ') ++k;
        const int next = byte_at(b, k);
        if (next == '+' || next == '-' || is_digit(next)) return std::nullopt;
    }
    if (lat->fraction_digits < 4 || lon->fraction_digits < 4) return std::nullopt;
    if (lat->value > 90.0 || lon->value > 180.0) return std::nullopt;  // magnitudes; signs kept apart
    return end_at(lon->end);
}

std::optional<size_t> try_money(std::string_view b, size_t start) {
    if (byte_at(b, start) != '$' || !is_digit(byte_at(b, size_t{start} + 1))) return std::nullopt;
    size_t e = run_end(b, size_t{start} + 1, [](int c) { return is_digit(c) || c == ','; });
    if (b[e - 1] == ',') {
        --e;  // a comma after the amount is punctuation, and then no fraction follows
    } else if (byte_at(b, e) == '.' && is_digit(byte_at(b, e + 1))) {
        e = digit_run_end(b, e + 1);
    }
    if (is_alnum(byte_at(b, e))) return std::nullopt;
    return end_at(e);
}

std::optional<size_t> try_version(std::string_view b, size_t start) {
    size_t pos = start;
    const int c = byte_at(b, pos);
    if ((c == 'v' || c == 'V') && is_digit(byte_at(b, pos + 1))) ++pos;
    for (int comp = 0; comp < 3; ++comp) {
        const size_t e = digit_run_end(b, pos);
        if (e == pos) return std::nullopt;
        pos = e;
        if (comp < 2) {
            if (byte_at(b, pos) != '.') return std::nullopt;
            ++pos;
        }
    }
    if (byte_at(b, pos) == '.' && is_digit(byte_at(b, pos + 1))) return std::nullopt;
    // Identifiers joined by single dots: a "." that no identifier follows (a full stop after the
    // version, or an empty identifier) is not part of the token.
    auto ident_end = [&](size_t i) { return memo::run_end(b, i, memo::RunClass::Identifiers); };
    if (byte_at(b, pos) == '-' && is_alnum(byte_at(b, pos + 1))) pos = ident_end(pos + 1);
    if (byte_at(b, pos) == '+' && is_alnum(byte_at(b, pos + 1))) pos = ident_end(pos + 1);
    if (is_word(byte_at(b, pos))) return std::nullopt;
    return end_at(pos);
}

std::optional<size_t> try_byte_size(std::string_view b, size_t start) {
    const auto num = decimal_end(b, start);
    if (!num) return std::nullopt;
    size_t pos = *num;
    const int prefix = byte_at(b, pos);
    if (prefix >= 0) {
        const int low = prefix | 0x20;
        if (is_alpha(prefix) && (low == 'k' || low == 'm' || low == 'g' || low == 't' || low == 'p' || low == 'e')) {
            ++pos;
            if (byte_at(b, pos) == 'i') ++pos;
        }
    }
    const int unit = byte_at(b, pos);
    if (unit != 'b' && unit != 'B') return std::nullopt;
    ++pos;
    if (is_alnum(byte_at(b, pos))) return std::nullopt;
    return end_at(pos);
}

std::optional<size_t> try_percent(std::string_view b, size_t start) {
    const auto num = decimal_end(b, start);
    if (!num || byte_at(b, *num) != '%') return std::nullopt;
    return end_at(*num + 1);
}

std::optional<size_t> try_duration(std::string_view b, size_t start) {
    size_t pos = start;
    while (true) {
        const auto num = decimal_end(b, pos);
        if (!num) return std::nullopt;
        pos = *num;
        const int u0 = byte_at(b, pos);
        const int u1 = byte_at(b, pos + 1);
        if ((u0 == 'n' || u0 == 'u' || u0 == 'm') && u1 == 's') {
            pos += 2;
        } else if (u0 == 'd' || u0 == 'h' || u0 == 'm' || u0 == 's' || u0 == 'w' || u0 == 'y') {
            pos += 1;
        } else {
            return std::nullopt;  // a number without a unit
        }
        const int after = byte_at(b, pos);
        if (is_digit(after)) continue;
        if (is_alpha(after)) return std::nullopt;
        return end_at(pos);
    }
}

std::optional<size_t> try_hex_color(std::string_view b, size_t start) {
    if (byte_at(b, start) != '#') return std::nullopt;
    const size_t e = run_end(b, size_t{start} + 1, [](int c) { return is_hex(c); });
    const size_t len = e - start - 1;
    if ((len != 3 && len != 6) || is_word(byte_at(b, e))) return std::nullopt;
    return end_at(e);
}

namespace {

// A slash glued to an address, as Java writes a socket's peer (/10.251.105.189:55126), with a
// port after a dotted quad or without, and nothing after it that goes on as a path: the slash is
// a mark before the address, not the start of a path. An IPv6 address is read the same way
// (/2001:db8::1), so its groups are not cut at the first colon.
bool slash_before_address(std::string_view b, size_t s) {
    const int next = byte_at(b, s + 1);
    if (is_digit(next)) {
        if (const std::optional<size_t> quad = try_ipv4(b, s + 1)) {
            size_t e = *quad;
            if (byte_at(b, e) == ':' && is_digit(byte_at(b, e + 1))) e = digit_run_end(b, e + 1);
            return byte_at(b, e) != '/';
        }
    }
    if (!is_hex(next)) return false;
    const std::optional<size_t> v6 = try_ipv6(b, s + 1);
    if (!v6) return false;
    const int after = byte_at(b, *v6);
    return !(after == '/' || after == '\\' || after == '~' || after == '-' ||
             (after == '.' && is_alnum(byte_at(b, *v6 + 1))));
}

// Whether a "/" at s > 0 may open a path by the byte before it. A path opens a token: after a
// blank, a quote or an opening bracket, and after the "=" or ":" that ends a key, where logs keep
// paths as values (cwd=/home/alice/src, path=/Users/xpc/Library, Path:/home/curi/.zookeeper).
// Any "=" will do: what stands before it is a key, and "=" is a byte of no path, address or stamp.
// A ":" only when a word byte stands before it, the end of a key or a host (host:/export,
// 10.0.0.7:/srv, file:/etc/passwd). That sets aside the colons a slash follows elsewhere:
// - "::" ends a compressed IPv6 address and the slash opens its prefix length: fe80::/10 and
//   2001:db8::/32 stay the address, "/" and a number;
// - a URL's "://" opens no path here: a path needs a path byte after its "/", and the first slash
//   has "/" after it, the second "/" before it; a scheme the URL step refuses (my_app://x) leaves
//   the same three bytes;
// - a one-letter drive (a:/x, C:/Users) is read from its letter, which the lexer asks before the
//   slash, so it stays one token from the letter on.
// Whatever the byte before, the "/" must be followed by a path byte and the token be longer than
// two bytes (x=/a stays punctuation and a word), and a slash glued to an address stays a mark
// before it (remote=/10.0.0.1:5000).
bool slash_may_open_path(std::string_view b, size_t s) {
    const int before = byte_at(b, s - 1);
    switch (before) {
        case '\t':
        case '\n':
        case '\r':
        case ' ':
        case '"':
        case '\'':
        case '(':
        case '[':
        case '{':
        case '=': return true;
        case ':': return s >= 2 && is_word(byte_at(b, s - 2));
        default: return false;
    }
}

bool is_path_separator(int c) { return c == '/' || c == '\\'; }

bool is_local_byte(int c) { return is_alnum(c) || c == '%' || c == '+' || c == '-' || c == '.' || c == '_'; }

// Whether the domain run from `dom` begins with a domain: a prefix that holds a "." and ends, at a
// ".", a "-" or the run's end, in a label of two or more letters. In a path the rest of the run is
// the path's own (`alice@example.org.log.1`, `alice@example.org-x`).
bool domain_begins(std::string_view b, size_t dom) {
    const size_t end = memo::run_end(b, dom, memo::RunClass::DotDash);
    size_t label = 0;  // letters since the last ".", or 0 before the first
    bool dotted = false, letters = false;
    for (size_t k = dom; k <= end; ++k) {
        const int c = byte_at(b, k);
        if ((k == end || c == '.' || c == '-') && dotted && letters && label >= 2) return true;
        if (k == end) break;
        if (c == '.') {
            dotted = letters = true;
            label = 0;
        } else if (is_alpha(c)) {
            ++label;
        } else {
            letters = false;
        }
    }
    return false;
}

// The IPv6 address from `first` when the reading, or a cut of it before one of its "." (a file
// extension after an embedded dotted quad, `::ffff:10.1.2.3.txt`), is one: its end.
std::optional<size_t> address_in_segment(std::string_view b, size_t first) {
    if (const auto whole = try_ipv6(b, first)) return whole;
    constexpr size_t kLongest = 45;  // eight groups, or six and a dotted quad
    const size_t limit = std::min(b.size(), first + kLongest + 1);
    size_t run = first;
    while (run < limit && (is_hex(byte_at(b, run)) || b[run] == ':' || b[run] == '.')) ++run;
    for (size_t dot = run; dot > first; --dot) {
        if (dot == b.size() || b[dot] != '.') continue;
        const auto cut = try_ipv6(b.substr(0, dot), first);
        if (cut && *cut == dot) return cut;
    }
    return std::nullopt;
}

// Where the path run, stopped at `stop` (a byte it does not take) inside a segment, goes on past
// a value the segment holds: an e-mail address (a mailbox folder, `/var/mail/bob+tag@x.org/`) or
// an IPv6 address (`/var/log/2001:db8::1/a.log`). Their "@", ":", "+" and "%" would cut the path
// token inside the value and leave its head glued to the path. `seg` is the segment's start.
std::optional<size_t> value_in_segment(std::string_view b, size_t seg, size_t stop) {
    const int at = byte_at(b, stop);
    if (at == '@' || at == '+' || at == '%') {
        size_t local = stop;
        while (local > seg && is_local_byte(byte_at(b, local - 1))) --local;
        while (local < stop && !is_alnum(byte_at(b, local))) ++local;
        if (!is_alnum(byte_at(b, local))) return std::nullopt;
        const size_t local_end = memo::run_end(b, local, memo::RunClass::Local);
        if (byte_at(b, local_end) != '@' || !domain_begins(b, local_end + 1)) return std::nullopt;
        return local_end + 1;  // the domain's bytes are path bytes: the run takes them on
    }
    if (at != ':') return std::nullopt;
    // An address begins at the segment's first byte or after a path byte that is no word byte
    // (`host-2001:db8::1`): after a letter the colon ends a word, as in `log:` or `C:`.
    size_t first = stop;
    while (first > seg && stop - first < 5 && is_hex(byte_at(b, first - 1))) --first;
    if (first > seg && is_word(byte_at(b, first - 1))) return std::nullopt;
    return address_in_segment(b, first);
}

// The path run from `from`, carried on over each e-mail or IPv6 address a segment holds.
size_t path_end_over_values(std::string_view b, size_t from) {
    size_t end = path_run_end(b, from);
    size_t seg = from;
    while (end < b.size()) {
        const int stop = byte_at(b, end);
        if (stop != '@' && stop != '+' && stop != '%' && stop != ':') break;  // most paths end here
        for (size_t k = end; k > seg; --k)
            if (is_path_separator(byte_at(b, k - 1))) {
                seg = k;
                break;
            }
        const std::optional<size_t> value = value_in_segment(b, seg, end);
        if (!value || *value <= end) break;
        seg = *value;
        end = path_run_end(b, *value);
    }
    return end;
}

}  // namespace

std::optional<size_t> try_path(std::string_view b, size_t start) {
    const size_t s = start;
    const int c = byte_at(b, s);
    size_t end = s;
    if (is_alpha(c)) {
        const int slash = byte_at(b, s + 2);
        if (byte_at(b, s + 1) != ':' || (slash != '\\' && slash != '/')) return std::nullopt;
        end = s + 3 >= b.size() ? s + 3 : path_end_over_values(b, s + 3);
    } else if (c == '/') {
        if (s > 0 && !slash_may_open_path(b, s)) return std::nullopt;
        const int next = byte_at(b, s + 1);
        if (!(is_alnum(next) || next == '-' || next == '.' || next == '_')) return std::nullopt;
        if (slash_before_address(b, s)) return std::nullopt;
        const int sep = byte_at(b, s + 3);
        if (is_alpha(next) && byte_at(b, s + 2) == ':' && (sep == '/' || sep == '\\')) {
            // A drive after the slash, as a file URI writes a Windows path (file:/D:/hadoop/x.jar):
            // one path, not a slash left before a drive path.
            end = s + 4 >= b.size() ? s + 4 : path_end_over_values(b, s + 4);
        } else {
            end = path_end_over_values(b, s);
        }
    } else {
        const std::string_view rest = b.substr(s);
        if (!(rest.starts_with("./") || rest.starts_with("../") || rest.starts_with("~/"))) return std::nullopt;
        end = path_end_over_values(b, s);
    }
    if (end - s <= 2) return std::nullopt;
    return end_at(end);
}

std::optional<size_t> try_base64(std::string_view b, size_t start) {
    // Sixteen bytes at least, at most two of them "=": fourteen body bytes must stand at the start.
    for (size_t k = start; k < start + 14; ++k) {
        const int c = byte_at(b, k);
        if (!(is_alnum(c) || c == '+' || c == '/')) return std::nullopt;
    }
    const auto body = memo::base64_body(b, start);
    size_t end = body.end;
    while (end - body.end < 2 && byte_at(b, end) == '=') ++end;
    const size_t total = end - start;
    if (total < 16 || total % 4 != 0) return std::nullopt;
    const int after = byte_at(b, end);
    if (is_alnum(after) || after == '+' || after == '/' || after == '=') return std::nullopt;
    const bool padded = end > body.end;
    if (!(padded || body.plus_or_slash || (body.digit && body.upper && body.lower))) return std::nullopt;
    return end_at(end);
}

}  // namespace vesk::lexer
