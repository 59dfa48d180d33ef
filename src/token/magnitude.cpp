/*
 * Puts a token on a logarithmic scale, either from its byte count through a small table or from
 * the number it spells. The second path repairs invalid UTF-8, trims, and then tries plain digits,
 * hexadecimal and decimal float syntax in that order. Text that fits none of these scores 0, the
 * same as zero itself.
 */
#include "base/ascii.h"
#include "token/magnitude.h"

#include <locale.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "base/unicode.h"
#include "base/utf8.h"

namespace vesk::magnitude {

const std::array<float, 257>& log2_of_length() {
    static const std::array<float, 257> LOG2_OF_LENGTH = [] {
        std::array<float, 257> t{};
        for (size_t n = 1; n < t.size(); ++n) t[n] = std::log2(static_cast<float>(n));
        return t;
    }();
    return LOG2_OF_LENGTH;
}

namespace {

using ascii::all_digits;

// Callers must pass digits only, since c - '0' is not checked here. Overflow gives no value:
// 18446744073709551615 is read, one more is not, and by_value then falls back to read_float.
std::optional<uint64_t> read_decimal_u64(std::string_view s) {
    uint64_t v = 0;
    for (char c : s) {
        if (__builtin_mul_overflow(v, 10u, &v) || __builtin_add_overflow(v, static_cast<unsigned>(c - '0'), &v)) {
            return std::nullopt;
        }
    }
    return v;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// After "0x": an optional "+", then one or more hex digits, nothing else, no overflow.
std::optional<uint64_t> read_hex_u64(std::string_view s) {
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    uint64_t v = 0;
    for (char c : s) {
        int d = hex_value(c);
        // A set bit among the top four would be lost by the next shift, so this is the overflow
        // test. Sixteen significant digits fit, and leading zeros cost nothing.
        if (d < 0 || v >> 60) return std::nullopt;
        v = (v << 4) | static_cast<uint64_t>(d);
    }
    return v;
}

bool equals_ignoring_case(std::string_view s, std::string_view lower) {
    if (s.size() != lower.size()) return false;
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[i]) return false;
    }
    return true;
}

// Decimal float syntax: sign, digits with an optional fraction (".5" and "5." but not "."),
// optional exponent; or inf, infinity, nan in any case.
bool is_float_syntax(std::string_view s) {
    size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::string_view rest = s.substr(i);
    if (equals_ignoring_case(rest, "inf") || equals_ignoring_case(rest, "infinity") || equals_ignoring_case(rest, "nan")) {
        return true;
    }
    size_t digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        size_t exp_digits = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exp_digits;
        if (exp_digits == 0) return false;
    }
    // Leftover text refuses the whole token, so "1.5x" is no number although strtod would read its
    // prefix.
    return i == s.size();
}

// The float the syntax above spells, read in the C locale whatever the process's locale is.
double read_float(std::string_view s) {
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    // strtod wants a terminated string; short texts (all real numbers) are copied on the stack.
    char small[96];
    // The strict comparison keeps one byte free for the terminator: 95 characters go on the stack,
    // 96 go to a string.
    if (s.size() < sizeof small) {
        std::memcpy(small, s.data(), s.size());
        small[s.size()] = '\0';
        return strtod_l(small, nullptr, c_locale);
    }
    std::string z(s);
    return strtod_l(z.c_str(), nullptr, c_locale);
}

float log10_magnitude(double value) {
    // log10(0) would be minus infinity, so zero is answered here. An infinite value is not caught
    // and stays infinite.
    if (value == 0.0 || std::isnan(value)) return 0.0f;
    return static_cast<float>(std::log10(std::fabs(value)));
}

float by_value(std::string_view raw) {
    // Declared outside the branch because text may view it until the function returns;
    // without_separators below has the same duty.
    std::string decoded;
    std::string_view text = raw;
    if (!utf8::is_valid(raw)) {
        decoded = utf8::decode_lossy(raw);
        text = decoded;
    }
    text = unicode::trim(text);

    if (all_digits(text)) {
        if (auto v = read_decimal_u64(text)) return log10_magnitude(static_cast<double>(*v));
        return log10_magnitude(read_float(text));
    }
    std::string without_separators;
    // Underscores go before the prefix test, so "0x_ff" becomes "0xff", which is 255 and scores
    // about 2.41.
    if (text.find('_') != std::string_view::npos) {
        for (char c : text) {
            if (c != '_') without_separators += c;
        }
        text = without_separators;
    }
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        auto v = read_hex_u64(text.substr(2));
        // A hexadecimal text that is malformed or exceeds 64 bits scores 0; it gets no float
        // fallback as decimal digits do.
        return v ? log10_magnitude(static_cast<double>(*v)) : 0.0f;
    }
    if (!is_float_syntax(text)) return 0.0f;
    return log10_magnitude(read_float(text));
}

}  // namespace

float token_magnitude(bool by_length, std::string_view text) {
    if (by_length) {
        size_t n = text.size();
        if (n <= 256) return log2_of_length()[n];
        return std::log2(static_cast<float>(n));
    }
    return by_value(text);
}

}  // namespace vesk::magnitude
