#include "lang/templates_rarity.h"

#include <optional>

#include "base/stdmsg.h"

namespace vesk::templates {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A whole count of lines; none when it is not all digits or does not fit in 32 bits.
std::optional<uint32_t> read_count(std::string_view s) {
    if (s.empty()) return std::nullopt;
    uint64_t v = 0;
    for (char c : s) {
        if (!is_digit(c)) return std::nullopt;
        v = v * 10 + static_cast<uint64_t>(c - '0');
        if (v > UINT32_MAX) return std::nullopt;
    }
    return static_cast<uint32_t>(v);
}

// A percentage with at most two decimals, in hundredths; none when malformed or above 100%.
std::optional<uint32_t> read_share(std::string_view s) {
    size_t dot = s.find('.');
    std::string_view whole = s.substr(0, dot);
    std::string_view frac = dot == std::string_view::npos ? std::string_view{} : s.substr(dot + 1);
    if (whole.empty() && frac.empty()) return std::nullopt;
    if (frac.size() > 2) return std::nullopt;
    uint64_t v = 0;
    for (char c : whole) {
        if (!is_digit(c)) return std::nullopt;
        v = v * 10 + static_cast<uint64_t>(c - '0');
        if (v > 100) return std::nullopt;  // stops long digit runs early
    }
    uint64_t hundredths = v * 100;
    uint64_t scale = 10;
    for (char c : frac) {
        if (!is_digit(c)) return std::nullopt;
        hundredths += static_cast<uint64_t>(c - '0') * scale;
        scale /= 10;
    }
    if (hundredths > 10000) return std::nullopt;
    return static_cast<uint32_t>(hundredths);
}

std::string not_a_cut(std::string_view text) {
    return stdmsg::debug_quote(text) + " is not a count of lines or a share; write 5 or 1%";
}

}  // namespace

Result<Rarity, std::string> Rarity::parse(std::string_view text) {
    if (auto n = read_count(text)) {
        if (*n == 0) {
            return err(std::string(
                "a cut of 0 lines holds of nothing; write the count a rare template stays under"));
        }
        return Rarity{Fewer{*n}};
    }
    if (!text.empty() && text.back() == '%') {
        auto share = read_share(text.substr(0, text.size() - 1));
        if (share && *share > 0) return Rarity{Share{*share}};
    }
    return err(not_a_cut(text));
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
    if (std::holds_alternative<Mean>(cut)) return count * templates < covered;
    if (const auto* f = std::get_if<Fewer>(&cut)) return count < f->lines;
    return count * 10000 < uint64_t{std::get<Share>(cut).hundredths} * covered;
}

std::string Rarity::label() const {
    if (std::holds_alternative<Mean>(cut)) return "";
    if (const auto* f = std::get_if<Fewer>(&cut)) return "<" + std::to_string(f->lines);
    const uint32_t h = std::get<Share>(cut).hundredths;
    const uint32_t whole = h / 100, part = h % 100;
    if (part == 0) return "<" + std::to_string(whole) + "%";
    if (part % 10 == 0) return "<" + std::to_string(whole) + "." + std::to_string(part / 10) + "%";
    return "<" + std::to_string(whole) + "." + (part < 10 ? "0" : "") + std::to_string(part) + "%";
}

}  // namespace vesk::templates
