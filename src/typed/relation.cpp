/*
 * Translates relations to and from their names through one table, and writes their debug text.
 * parse turns a table position into a tag, while keyword and variant_name turn a tag back into a
 * position, so both directions depend on the table following the order of Relation::Tag.
 */
#include "typed/relation.h"

#include <array>

namespace vesk::typed {

namespace {

struct Names {
    std::string_view keyword;
    std::string_view variant;
};

constexpr std::array<Names, Relation::count> kNames = {{
    {"subnet", "Subnet"},
    {"family", "Family"},
    {"domain", "Domain"},
    {"user", "User"},
    {"host", "Host"},
    {"port", "Port"},
    {"day", "Day"},
    {"hour", "Hour"},
    {"month", "Month"},
    {"year", "Year"},
    {"major", "Major"},
    {"minor", "Minor"},
    {"patch", "Patch"},
    {"magnitude", "Magnitude"},
    {"issuer", "Issuer"},
    {"last4", "Last4"},
    {"cc", "Cc"},
    {"ext", "Ext"},
    {"dir", "Dir"},
    {"name", "Name"},
    {"oui", "Oui"},
    {"algo", "Algo"},
    {"len", "Len"},
    {"prefix", "Prefix"},
}};

}  // namespace

std::optional<Relation> Relation::parse(std::string_view word) {
    for (size_t i = 0; i < kNames.size(); ++i) {
        if (kNames[i].keyword == word) return Relation::of(static_cast<Tag>(i));
    }
    return std::nullopt;
}

std::string_view keyword(Relation::Tag tag) { return kNames[static_cast<size_t>(tag)].keyword; }

std::string_view variant_name(Relation::Tag tag) { return kNames[static_cast<size_t>(tag)].variant; }

void write_debug(std::string& out, const Relation& r) {
    out += variant_name(r.tag);
    // Subnet alone carries a prefix, so any other tag ends here even if prefix happens to be set,
    // just as operator== ignores it.
    if (r.tag != Relation::Tag::Subnet) return;
    if (r.prefix) {
        out += "(Some(";
        out += std::to_string(*r.prefix);
        out += "))";
    } else {
        out += "(None)";
    }
}

std::string debug(const Relation& r) {
    std::string out;
    write_debug(out, r);
    return out;
}

}  // namespace vesk::typed
