// Relations: the facets of a typed token (its subnet, family, host, calendar day, ...) under which
// two tokens count as related. This module holds the value and its keywords; keys and
// relatedness live in relation_keys.cpp, beside the field reader they use.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::typed {

struct Relation {
    enum class Tag : uint8_t {
        Subnet,
        Family,
        Domain,
        User,
        Host,
        Port,
        Day,
        Hour,
        Month,
        Year,
        Major,
        Minor,
        Patch,
        Magnitude,
        Issuer,
        Last4,
        Cc,
        Ext,
        Dir,
        Name,
        Oui,
        Algo,
        Len,
        Prefix,
    };
    static constexpr int count = 24;

    Tag tag = Tag::Subnet;
    // Only Subnet carries data: the prefix length (0..128) when one was written after a slash.
    std::optional<uint8_t> prefix;

    static Relation subnet(std::optional<uint8_t> prefix) { return Relation{Tag::Subnet, prefix}; }
    static Relation of(Tag tag) { return Relation{tag, std::nullopt}; }

    // The exact keyword of one relation; "subnet" gives Subnet without a prefix. A prefix after a
    // slash is read by the callers, never here.
    static std::optional<Relation> parse(std::string_view word);

    // The key of a token text under this relation: the facet two related texts share. None when
    // the text does not have the facet (not one token of the right kind, no date, ...).
    std::optional<std::string> key(std::string_view text) const;
    // Whether two texts (read as UTF-8, invalid sequences replaced) are related. Calendar relations
    // compare written fields, so a date without a year matches that day of any year.
    bool related(std::string_view a, std::string_view b) const;

    friend bool operator==(const Relation& a, const Relation& b) {
        if (a.tag != b.tag) return false;
        return a.tag != Tag::Subnet || a.prefix == b.prefix;
    }
};

// The keyword that names a relation in pattern text ("subnet", "last4", ...).
std::string_view keyword(Relation::Tag tag);
// The variant name ("Subnet", "Last4", ...).
std::string_view variant_name(Relation::Tag tag);

// "Day", "Subnet(None)", "Subnet(Some(24))".
void write_debug(std::string& out, const Relation& r);
std::string debug(const Relation& r);

}  // namespace vesk::typed
