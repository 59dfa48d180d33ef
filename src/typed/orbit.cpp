/*
 * Turns a word into an orbit group, and a group back into its keyword or debug text. One table
 * serves both directions: a row's index is its tag value, so parsing casts the matching index to a
 * tag and printing indexes by the tag. A word that misses the table goes to the relation parser,
 * while a word with a slash is read only as a subnet with a prefix length.
 */
#include "typed/orbit.h"

#include <array>

namespace vesk::orbit {

namespace {

struct Names {
    std::string_view keyword;
    std::string_view variant;
};

// Every group but Typed, in tag order.
constexpr std::array<Names, 11> kNames = {{
    {"identity", "Identity"},
    {"case", "Case"},
    {"notation", "Notation"},
    {"shape", "Shape"},
    {"e8", "E8"},
    {"ip", "Ip"},
    {"url", "Url"},
    {"time", "Time"},
    {"path", "Path"},
    {"fold", "Fold"},
    {"numeric", "Numeric"},
}};

// One to three ASCII digits with a value of at most 128.
std::optional<uint8_t> prefix_digits(std::string_view s) {
    if (s.empty() || s.size() > 3) return std::nullopt;
    unsigned v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        // At most three digits get here, so the sum stays within 999. Leading zeros count as
        // digits: "024" gives 24, "0024" is refused.
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    if (v > 128) return std::nullopt;
    return static_cast<uint8_t>(v);
}

}  // namespace

std::optional<OrbitGroup> OrbitGroup::parse(std::string_view word) {
    // Splits at the first slash, so a second one lands among the digits and fails.
    if (auto slash = word.find('/'); slash != std::string_view::npos) {
        auto digits = prefix_digits(word.substr(slash + 1));
        if (!digits) return std::nullopt;
        auto before = typed::Relation::parse(word.substr(0, slash));
        if (!before || before->tag != typed::Relation::Tag::Subnet) return std::nullopt;
        return OrbitGroup::typed(typed::Relation::subnet(*digits));
    }
    for (size_t i = 0; i < kNames.size(); ++i) {
        if (kNames[i].keyword == word) return OrbitGroup::of(static_cast<Tag>(i));
    }
    if (auto r = typed::Relation::parse(word)) return OrbitGroup::typed(*r);
    return std::nullopt;
}

std::string_view keyword(OrbitGroup::Tag tag) {
    // Typed is 11, one past the last row, so it must not index the table.
    if (tag == OrbitGroup::Tag::Typed) return {};
    return kNames[static_cast<size_t>(tag)].keyword;
}

void write_debug(std::string& out, const OrbitGroup& g) {
    if (g.tag != OrbitGroup::Tag::Typed) {
        out += kNames[static_cast<size_t>(g.tag)].variant;
        return;
    }
    out += "Typed(";
    typed::write_debug(out, g.relation);
    out += ')';
}

std::string debug(const OrbitGroup& g) {
    std::string out;
    write_debug(out, g);
    return out;
}

}  // namespace vesk::orbit
