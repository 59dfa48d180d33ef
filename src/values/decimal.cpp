/*
 * Parses numbers into canonical digit strings and computes on them digit by digit, so results are
 * exact at any length. Parsing and arithmetic build raw digit strings and hand them to normalized,
 * which strips zeros and clears the sign of zero; compare relies on that form to order integers by
 * length. Sums and products produce digits from the least significant end and go through
 * from_reversed to place the point. The lenient reader cleans its text first, then picks a
 * hexadecimal, plain or exponent reading.
 */
#include "values/decimal.h"

#include <algorithm>
#include <limits>

#include "base/panic.h"
#include "base/stdmsg.h"
#include "base/unicode.h"

namespace vesk::typed {

namespace {

bool all_ascii_digits(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string u128_digits(u128 v) {
    if (v == 0) return "0";
    std::string out;
    while (v != 0) {
        out.push_back(static_cast<char>('0' + static_cast<int>(v % 10)));
        v /= 10;
    }
    std::reverse(out.begin(), out.end());
    return out;
}

// Splits a reversed digit list (least significant first) into integer and fraction parts, the
// last `frac_len` digits of the forward order forming the fraction.
Decimal from_reversed(bool neg, std::string reversed, size_t frac_len) {
    std::reverse(reversed.begin(), reversed.end());
    const size_t m = reversed.size();
    if (frac_len == 0) return Decimal::normalized(neg, std::move(reversed), "");
    // For the digits 125, a frac_len of 1 gives 12.5; a frac_len of 4 is longer than the list, so
    // a zero goes in front and the value is 0.0125.
    if (frac_len < m) {
        std::string frac = reversed.substr(m - frac_len);
        reversed.resize(m - frac_len);
        return Decimal::normalized(neg, std::move(reversed), std::move(frac));
    }
    std::string frac(frac_len - m, '0');
    frac += reversed;
    return Decimal::normalized(neg, "0", std::move(frac));
}

// The digits of `int` then `frac` padded with zeros to a fraction of `width` digits.
std::string aligned(const Decimal& d, size_t width) {
    std::string s = d.integer;
    s += d.frac;
    // width must be at least the fraction length, or the unsigned subtraction wraps; callers pass
    // the larger fraction length of their two operands.
    s.append(width - d.frac.size(), '0');
    return s;
}

}  // namespace

Decimal Decimal::normalized(bool neg, std::string integer, std::string frac) {
    size_t lead = 0;
    while (lead < integer.size() && integer[lead] == '0') ++lead;
    if (lead == integer.size()) {
        integer.assign(1, '0');
    } else if (lead != 0) {
        integer.erase(0, lead);
    }
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    Decimal d;
    d.integer = std::move(integer);
    d.frac = std::move(frac);
    // Must come after the trimming, since is_zero tests for the trimmed form; -0.0 ends as plain
    // 0.
    d.neg = neg && !d.is_zero();
    return d;
}

std::optional<Decimal> Decimal::parse(std::string_view text) {
    text = unicode::trim(text);
    bool neg = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        neg = text[0] == '-';
        text.remove_prefix(1);
    }
    std::string_view int_part = text;
    std::string_view frac_part;
    if (size_t dot = text.find('.'); dot != std::string_view::npos) {
        int_part = text.substr(0, dot);
        frac_part = text.substr(dot + 1);
    }
    // One side of the point may be empty, so "5." and ".5" are read, but a lone sign or point is
    // refused.
    if (int_part.empty() && frac_part.empty()) return std::nullopt;
    if (!all_ascii_digits(int_part) || !all_ascii_digits(frac_part)) return std::nullopt;
    return normalized(neg, std::string(int_part), std::string(frac_part));
}

Decimal Decimal::from_u128(u128 v) { return normalized(false, u128_digits(v), ""); }

Decimal Decimal::from_i64(int64_t v) {
    // The magnitude through unsigned arithmetic, so the most negative value has one too.
    const uint64_t mag = v < 0 ? uint64_t{0} - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    return normalized(v < 0, u128_digits(mag), "");
}

std::strong_ordering Decimal::compare(const Decimal& a, const Decimal& b) {
    if (a.neg != b.neg) return a.neg ? std::strong_ordering::less : std::strong_ordering::greater;
    const Decimal& x = a.neg ? b : a;  // negative values: larger magnitude is less
    const Decimal& y = a.neg ? a : b;
    // With no leading zeros, the longer integer is the larger; at equal length, text order is
    // numeric order.
    if (x.integer.size() != y.integer.size()) return x.integer.size() <=> y.integer.size();
    if (int c = x.integer.compare(y.integer); c != 0) return c <=> 0;
    const size_t n = std::max(x.frac.size(), y.frac.size());
    for (size_t i = 0; i < n; ++i) {
        // Missing fraction digits count as 0, so 1.5 against 1.25 is decided at the first digit, 5
        // over 2.
        const char dx = i < x.frac.size() ? x.frac[i] : '0';
        const char dy = i < y.frac.size() ? y.frac[i] : '0';
        if (dx != dy) return dx <=> dy;
    }
    return std::strong_ordering::equal;
}

Decimal Decimal::shift(const Decimal& d, int32_t k) {
    if (d.is_zero()) return d;
    std::string s = d.integer;
    s += d.frac;
    const int64_t len = static_cast<int64_t>(s.size());
    // c is the fraction length after the shift. For 12.5, k = 3 gives c = -2 and 12500, k = -1
    // gives c = 2 and 1.25, and k = -4 gives c = 5, more than the three digits, so two zeros are
    // put in front for 0.00125.
    const int64_t c = static_cast<int64_t>(d.frac.size()) - static_cast<int64_t>(k);
    if (c < 0) {
        s.append(static_cast<size_t>(-c), '0');
        return normalized(d.neg, std::move(s), "");
    }
    if (c < len) {
        std::string frac = s.substr(static_cast<size_t>(len - c));
        s.resize(static_cast<size_t>(len - c));
        return normalized(d.neg, std::move(s), std::move(frac));
    }
    std::string frac(static_cast<size_t>(c - len), '0');
    frac += s;
    return normalized(d.neg, "0", std::move(frac));
}

Decimal Decimal::times(const Decimal& d, u128 n) {
    // Each step computes digit * n + carry, which can exceed 128 bits (up to 10 * 2^128), so the
    // intermediate is held as a small high word and a 128-bit low word and divided by 10 limb by
    // limb.
    const std::string digits = d.integer + d.frac;
    const uint64_t n_hi = static_cast<uint64_t>(n >> 64);
    const uint64_t n_lo = static_cast<uint64_t>(n);
    u128 carry = 0;
    std::string rev;
    rev.reserve(digits.size() + 40);
    auto step = [&](unsigned digit) {
        // product = digit * n + carry, as top (< 16) : mid : low 64-bit limbs.
        const u128 lo = static_cast<u128>(n_lo) * digit;
        const u128 hi = static_cast<u128>(n_hi) * digit + (lo >> 64);
        // The shift drops the bits of hi above 64, which top keeps; a wrap when the carry is added
        // moves one more into top.
        u128 low128 = (hi << 64) | static_cast<uint64_t>(lo);
        uint64_t top = static_cast<uint64_t>(hi >> 64);
        if (__builtin_add_overflow(low128, carry, &low128)) top += 1;
        // Divide (top : low128) by 10.
        const uint64_t limbs[3] = {top, static_cast<uint64_t>(low128 >> 64), static_cast<uint64_t>(low128)};
        u128 rem = 0;
        uint64_t q[3];
        for (int i = 0; i < 3; ++i) {
            const u128 cur = (rem << 64) | limbs[i];
            q[i] = static_cast<uint64_t>(cur / 10);
            rem = cur % 10;
        }
        // The carry stays below n (or is 0 when n is 0), because (9n + n - 1) / 10 is less than n.
        // The top quotient limb is therefore zero.
        if (q[0] != 0) fatal("a decimal carry that fits 128 bits");
        carry = (static_cast<u128>(q[1]) << 64) | q[2];
        rev.push_back(static_cast<char>('0' + static_cast<int>(rem)));
    };
    for (size_t i = digits.size(); i-- > 0;) step(static_cast<unsigned>(digits[i] - '0'));
    // What is left of the carry forms the leading digits. For 1.5 x 12, digit 5 makes 60 (write 0,
    // carry 6), digit 1 makes 18 (write 8, carry 1), and the last 1 completes 180; n is whole, so
    // one fraction digit remains and the result is 18.
    while (carry != 0) {
        rev.push_back(static_cast<char>('0' + static_cast<int>(carry % 10)));
        carry /= 10;
    }
    return from_reversed(d.neg, std::move(rev), d.frac.size());
}

std::string Decimal::debug() const {
    std::string out = "Decimal { neg: ";
    out += neg ? "true" : "false";
    out += ", int: ";
    out += stdmsg::debug_quote(integer);
    out += ", frac: ";
    out += stdmsg::debug_quote(frac);
    out += " }";
    return out;
}

std::string Decimal::display() const {
    std::string out;
    if (neg) out.push_back('-');
    out += integer;
    if (!frac.empty()) {
        out.push_back('.');
        out += frac;
    }
    return out;
}

namespace {

// The number of digits the canonical form of `m` shifted by `k` would hold, without building it.
int64_t shifted_digit_count(const Decimal& m, int64_t k) {
    if (m.is_zero()) return 1;
    const std::string s = m.integer + m.frac;
    size_t first = 0;
    while (first < s.size() && s[first] == '0') ++first;
    size_t last = s.size();
    while (last > first && s[last - 1] == '0') --last;
    const int64_t significant = static_cast<int64_t>(last - first);
    const int64_t trailing = static_cast<int64_t>(s.size() - last);
    // The value is (significant digits) x 10^p.
    const int64_t p = trailing - static_cast<int64_t>(m.frac.size()) + k;
    // 12.5 with k = 3 has p = 2 and counts 3 + 2 digits, as in 12500. With k = -4, p is -5 and the
    // count is 1 for the integer 0 plus 5 fraction digits, as in 0.00125.
    if (p >= 0) return significant + p;
    const int64_t int_len = std::max<int64_t>(1, significant + p);
    return int_len + (-p);
}

// Checking after the parse is enough for text without an exponent, whose digits are already in
// memory. Leading zeros are gone by then and do not count toward the cap.
std::optional<Decimal> within_lenient_cap(std::optional<Decimal> d) {
    if (d && d->digit_count() > LENIENT_MAX_DIGITS) return std::nullopt;
    return d;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<Decimal> lenient_decimal(std::string_view text) {
    text = unicode::trim(text);
    std::string cleaned;
    cleaned.reserve(text.size());
    for (char c : text) {
        // Dropped wherever they stand, and without scaling: $1,234.50 reads as 1234.5 and 50% as
        // 50.
        if (c == '$' || c == '%' || c == ',' || c == '_') continue;
        cleaned.push_back(c);
    }
    if (cleaned.size() >= 2 && cleaned[0] == '0' && (cleaned[1] == 'x' || cleaned[1] == 'X')) {
        if (cleaned.size() == 2) return std::nullopt;
        u128 v = 0;
        // A value below 2^124 can take one more hexadecimal digit without leaving 128 bits.
        const u128 limit = u128{1} << 124;
        for (size_t i = 2; i < cleaned.size(); ++i) {
            const int h = hex_value(cleaned[i]);
            if (h < 0 || v >= limit) return std::nullopt;
            v = v * 16 + static_cast<unsigned>(h);
        }
        return Decimal::from_u128(v);
    }
    // Searched after the hexadecimal branch, where e is a digit: 0x1e is 30.
    const size_t e = cleaned.find_first_of("eE");
    if (e == std::string::npos) return within_lenient_cap(Decimal::parse(cleaned));
    std::string_view exp_text = std::string_view(cleaned).substr(e + 1);
    if (exp_text.empty()) return std::nullopt;
    bool exp_neg = false;
    if (exp_text[0] == '+' || exp_text[0] == '-') {
        exp_neg = exp_text[0] == '-';
        exp_text.remove_prefix(1);
        if (exp_text.empty()) return std::nullopt;
    }
    int64_t exp = 0;
    for (char c : exp_text) {
        if (c < '0' || c > '9') return std::nullopt;
        // Accumulate negatively so that the most negative value is reachable, as a signed read.
        if (__builtin_mul_overflow(exp, 10, &exp)) return std::nullopt;
        if (__builtin_sub_overflow(exp, c - '0', &exp)) return std::nullopt;
    }
    // exp holds the negated digits here, so 1e5 arrives as -5 and is flipped; the minimum has no
    // positive counterpart and is refused.
    if (!exp_neg) {
        if (exp == std::numeric_limits<int64_t>::min()) return std::nullopt;
        exp = -exp;
    }
    if (exp < -1000000 || exp > 1000000) return std::nullopt;
    std::optional<Decimal> mantissa = Decimal::parse(std::string_view(cleaned).substr(0, e));
    if (!mantissa) return std::nullopt;
    // Counted before shifting so that a huge string is never built: 1e4095 has 4096 digits and
    // passes, 1e4096 is refused. The range check on exp also keeps the cast to 32 bits lossless.
    if (shifted_digit_count(*mantissa, exp) > static_cast<int64_t>(LENIENT_MAX_DIGITS)) return std::nullopt;
    return Decimal::shift(*mantissa, static_cast<int32_t>(exp));
}

Decimal add_positive(const Decimal& a, const Decimal& b) {
    const size_t width = std::max(a.frac.size(), b.frac.size());
    const std::string x = aligned(a, width);
    const std::string y = aligned(b, width);
    std::string rev;
    rev.reserve(std::max(x.size(), y.size()) + 1);
    size_t i = x.size(), j = y.size();
    int carry = 0;
    // Integer parts may differ in length, and a final carry adds a digit: 9.5 + 0.75 adds 950 and
    // 075 to 1025, which is 10.25.
    while (i > 0 || j > 0 || carry != 0) {
        int sum = carry;
        if (i > 0) sum += x[--i] - '0';
        if (j > 0) sum += y[--j] - '0';
        rev.push_back(static_cast<char>('0' + sum % 10));
        carry = sum / 10;
    }
    return from_reversed(false, std::move(rev), width);
}

Decimal sub_magnitude(const Decimal& a, const Decimal& b) {
    const size_t width = std::max(a.frac.size(), b.frac.size());
    const std::string x = aligned(a, width);
    const std::string y = aligned(b, width);
    std::string rev;
    rev.reserve(x.size());
    size_t j = y.size();
    int borrow = 0;
    for (size_t i = x.size(); i-- > 0;) {
        int diff = (x[i] - '0') - borrow - (j > 0 ? y[--j] - '0' : 0);
        borrow = diff < 0 ? 1 : 0;
        if (diff < 0) diff += 10;
        rev.push_back(static_cast<char>('0' + diff));
    }
    // A leftover borrow or unread digits of b mean that |b| was larger, which callers must rule
    // out.
    if (borrow != 0 || j != 0) fatal("a magnitude subtraction with the larger magnitude first");
    return from_reversed(false, std::move(rev), width);
}

Decimal negated(const Decimal& d) {
    Decimal out = d;
    out.neg = !d.neg && !d.is_zero();
    return out;
}

Decimal add_signed(const Decimal& a, const Decimal& b) {
    if (a.neg == b.neg) {
        Decimal sum = add_positive(a, b);
        return a.neg ? negated(sum) : sum;
    }
    Decimal mag_a = a, mag_b = b;
    mag_a.neg = mag_b.neg = false;
    // Compared on copies without signs, since compare would order by sign first. The larger
    // magnitude goes first and lends its sign: 3 + -5 gives 5 - 3 = 2, then -2. Equal magnitudes
    // give 0, which negated leaves non-negative.
    if (Decimal::compare(mag_a, mag_b) >= 0) {
        Decimal diff = sub_magnitude(a, b);
        return a.neg ? negated(diff) : diff;
    }
    Decimal diff = sub_magnitude(b, a);
    return b.neg ? negated(diff) : diff;
}

}  // namespace vesk::typed
