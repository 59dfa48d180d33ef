/*
 * Turns a written cut into a Rarity, tests template counts against it and renders it back as text.
 * Rarity::parse picks between a line count and a percentage by the last character, and refusals
 * come back as messages in the Result. Shares stay whole hundredths of a percent throughout, so
 * parsing, holds and label need no floating point. The text label puts after "<" parses back to
 * the same cut.
 */
#include "lang/templates_rarity.h"

#include <optional>

#include "base/stdmsg.h"

namespace vesk::templates {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool all_digits(std::string_view s) {
    for (char c : s) {
        if (!is_digit(c)) return false;
    }
    return true;
}

// Digits read as an unsigned 32-bit number (empty reads as 0); none when it does not fit.
std::optional<uint32_t> read_u32(std::string_view digits) {
    // The check after each digit keeps v within 32 bits before the next multiplication, so the
    // 64-bit sum cannot wrap however long the input is.
    uint64_t v = 0;
    for (char c : digits) {
        v = v * 10 + static_cast<uint64_t>(c - '0');
        if (v > UINT32_MAX) return std::nullopt;
    }
    return static_cast<uint32_t>(v);
}

// Each refusal names what the reader wrote, quoted, so a cut inside a pattern is easy to spot.
std::string about(std::string_view text, std::string_view rest) {
    return stdmsg::debug_quote(text) + std::string(rest);
}

std::string too_large_a_number(std::string_view text) {
    return about(text, ": number too large to fit in target type");
}

// "R%": a percentage with at most two decimals, in hundredths.
Result<Rarity, std::string> parse_share(std::string_view text) {
    const std::string_view r = text.substr(0, text.size() - 1);
    const size_t dot = r.find('.');
    // Without a dot, find gives npos and substr takes the whole text. Either side of the dot may
    // be empty, but not both: ".5%" gives 50 and "5.%" gives 500.
    const std::string_view whole = r.substr(0, dot);
    const std::string_view frac = dot == std::string_view::npos ? std::string_view{} : r.substr(dot + 1);
    if ((whole.empty() && frac.empty()) || !all_digits(whole) || !all_digits(frac) || frac.size() > 2) {
        return err(about(text, " is not a share; write a percentage to hundredths, as in 1% or 0.25%"));
    }
    const auto integer = read_u32(whole);
    if (!integer) return err(too_large_a_number(text));
    // A one-digit fraction counts tenths, a two-digit one hundredths.
    const uint64_t fraction = frac.empty() ? 0 : frac.size() == 1 ? uint64_t(frac[0] - '0') * 10 : *read_u32(frac);
    // Widened first, since a 32-bit whole part times 100 can exceed 32 bits. "1.5%" gives 1 * 100
    // + 50 = 150.
    const uint64_t hundredths = uint64_t{*integer} * 100 + fraction;
    if (hundredths > UINT32_MAX) return err(about(text, " is too large a share"));
    if (hundredths == 0 || hundredths > 10000) {
        return err(about(text, ": a share is above 0% and at most 100%"));
    }
    return Rarity{Rarity::Share{static_cast<uint32_t>(hundredths)}};
}

}  // namespace

Result<Rarity, std::string> Rarity::parse(std::string_view text) {
    // A non-empty text is a precondition of parse_share, which drops the last character unchecked.
    if (!text.empty() && text.back() == '%') return parse_share(text);
    if (text.empty() || !all_digits(text)) {
        return err(about(text, " is not a count of lines or a share; write 5 or 1%"));
    }
    const auto n = read_u32(text);
    if (!n) return err(too_large_a_number(text));
    if (*n == 0) {
        return err(std::string("a cut of 0 lines holds of nothing; write the count a rare template stays under"));
    }
    return Rarity{Fewer{*n}};
}

void write_debug(std::string& out, const Rarity& r) {
    if (std::holds_alternative<Rarity::Mean>(r.cut)) {
        out += "Mean";
    } else if (auto* f = std::get_if<Rarity::Fewer>(&r.cut)) {
        out += "Fewer(" + std::to_string(f->lines) + ")";
    } else {
        out += "Share(" + std::to_string(std::get<Rarity::Share>(r.cut).hundredths) + ")";
    }
}

std::string debug(const Rarity& r) {
    std::string out;
    write_debug(out, r);
    return out;
}

bool Rarity::holds(uint64_t count, uint64_t templates, uint64_t covered) const {
    // The mean test, count < covered / templates, multiplied out so that no division rounds. With
    // 3 templates over 30 lines, 9 is rare (27 < 30) and 10 is not.
    if (std::holds_alternative<Mean>(cut)) return count * templates < covered;
    if (const auto* f = std::get_if<Fewer>(&cut)) return count < f->lines;
    // Also cross-multiplied: Share(100) over 1000 lines takes 9 (90000 < 100000) but not 10.
    return count * 10000 < uint64_t{std::get<Share>(cut).hundredths} * covered;
}

std::string Rarity::label() const {
    if (std::holds_alternative<Mean>(cut)) return "";
    if (const auto* f = std::get_if<Fewer>(&cut)) return "<" + std::to_string(f->lines);
    const uint32_t h = std::get<Share>(cut).hundredths;
    const uint32_t whole = h / 100, part = h % 100;
    if (part == 0) return "<" + std::to_string(whole) + "%";
    if (part % 10 == 0) return "<" + std::to_string(whole) + "." + std::to_string(part / 10) + "%";
    // Hundredths below 10 need the padding zero: 105 prints as "<1.05%", where without it the
    // label would read as 1.5%.
    return "<" + std::to_string(whole) + "." + (part < 10 ? "0" : "") + std::to_string(part) + "%";
}

}  // namespace vesk::templates
