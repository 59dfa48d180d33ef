/*
 * Turns the written name of a record unit into its RecordUnit value, or into a message that says
 * what to write instead. Fixed words are matched first, then the `bind:` and `unit:` prefixes,
 * whose remainder is read as a percentage or looked up among the supertoken roles. The helpers
 * above the parse check number syntax strictly and print a rejected number without an exponent.
 * Nothing is trimmed, so a stray space makes a name unknown.
 */
#include "lang/record_unit.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "base/stdmsg.h"

namespace vesk::records {

namespace {

// Folds just the first argument, so the second must already be in lower case, as the literals
// passed below are.
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
        if (x != b[i]) return false;
    }
    return true;
}

// A decimal float: an optional sign, digits with an optional fraction and exponent, or inf,
// infinity or nan in any case. The reason on failure is the standard float-parse text.
Result<double, std::string_view> read_float(std::string_view text) {
    if (text.empty()) return err(stdmsg::float_empty);
    bool negative = false;
    std::string_view body = text;
    if (body[0] == '+' || body[0] == '-') {
        negative = body[0] == '-';
        body.remove_prefix(1);
    }
    // The sign was split off above, so `-inf` is built from it here. These words parse as numbers
    // and are left for the caller's range check to refuse.
    if (iequals(body, "inf") || iequals(body, "infinity"))
        return negative ? -HUGE_VAL : HUGE_VAL;
    if (iequals(body, "nan")) return std::nan("");
    // Digits, an optional fraction, an optional exponent; at least one digit before the exponent.
    size_t i = 0, digits = 0;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++digits;
    if (i < body.size() && body[i] == '.') {
        ++i;
        while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++digits;
    }
    if (digits == 0) return err(stdmsg::float_invalid);
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        ++i;
        if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
        size_t exp_digits = 0;
        while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++exp_digits;
        if (exp_digits == 0) return err(stdmsg::float_invalid);
    }
    // strtod stops quietly at the first byte it cannot use, so `5%` has to be refused here or it
    // would pass as 5.
    if (i != body.size()) return err(stdmsg::float_invalid);
    // strtod rounds correctly and saturates to infinity or zero out of range.
    const std::string copy(text);
    return std::strtod(copy.c_str(), nullptr);
}

// The shortest plain decimal that reads back to the number, never with an exponent.
std::string plain_decimal(double v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    // The longest fixed form of a double is under 330 characters (309 integer digits, or about 324
    // decimals for the tiniest values), so the conversion fits and its error code is not
    // consulted.
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    return std::string(buf, r.ptr);
}

}  // namespace

Result<RecordUnit, std::string> RecordUnit::parse(std::string_view text) {
    using R = RecordUnit;
    if (text == "line") return R{Line{}};
    if (text == "paragraph") return R{Paragraph{}};
    if (text == "file") return R{File{}};
    if (text == "period") return R{Period{}};
    if (text == "seam") return R{Seam{}};
    // Plain `bind` leaves the share absent, which is distinct from `bind:0`, where it is present
    // and zero.
    if (text == "bind") return R{Bind{}};
    if (text == "auto") return R{Auto{}};
    if (text == "texture") return R{Texture{}};
    if (text == "shape") return R{Shape{}};
    if (text == "unit") return R{Unit{}};
    if (text == "block") return R{Block{}};
    if (text.starts_with("bind:")) {
        const std::string_view rest = text.substr(5);
        auto share = read_float(rest);
        if (share.is_err())
            return err(fmt::format("bind:{} is not a percentage ({}); write e.g. bind:5", rest, share.error()));
        const double q = *share;
        // Written as a negated range so that NaN fails too, since a comparison with NaN is false.
        // `bind:nan` therefore gets this message, while `bind:0` and `bind:100` are accepted.
        if (!(q >= 0.0 && q <= 100.0))
            return err(fmt::format("bind:{} is not a share of the cuts; write 0 to 100, e.g. bind:5", plain_decimal(q)));
        return R{Bind{q}};
    }
    if (text.starts_with("unit:")) {
        const std::string_view rest = text.substr(5);
        // The role is looked up exactly: `unit:kv` gives KeyValue, and `unit:` with nothing after
        // it is an error, not the plain unit.
        if (auto role = supertoken::parse_role(rest)) return R{Unit{*role}};
        return err(fmt::format("{} is not a unit role; write call, assign, kv, list, numeric or plain",
                               stdmsg::debug_quote(rest)));
    }
    return err(fmt::format("{} is not a record unit; write line, paragraph, file, period, seam, bind, bind:Q, auto, "
                           "texture, shape, block, unit or unit:ROLE",
                           stdmsg::debug_quote(text)));
}

}  // namespace vesk::records
