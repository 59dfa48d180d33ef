// Orbit groups: when two token texts count as the same value. Every literal, back-reference,
// edit-distance atom, echo anchor, joined input and text value set carries one. This module holds
// the value, its keywords and its reader; canonical forms live beside it in orbit_canonical.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "typed/relation.h"

namespace vesk::orbit {

struct OrbitGroup {
    enum class Tag : uint8_t {
        Identity,
        Case,
        Notation,
        Shape,
        E8,
        Ip,
        Url,
        Time,
        Path,
        Fold,
        Numeric,
        Typed,
    };

    Tag tag = Tag::Identity;
    // Meaningful only for Typed.
    typed::Relation relation;

    static OrbitGroup of(Tag tag) { return OrbitGroup{tag, {}}; }
    static OrbitGroup typed(typed::Relation r) { return OrbitGroup{Tag::Typed, r}; }

    // A keyword ("case", "day", "subnet/24", ...) to its group; anything else is none.
    static std::optional<OrbitGroup> parse(std::string_view word);

    friend bool operator==(const OrbitGroup& a, const OrbitGroup& b) {
        if (a.tag != b.tag) return false;
        return a.tag != Tag::Typed || a.relation == b.relation;
    }
};

// The canonical form of a token text under a group: two texts are the same under the group
// exactly when their forms are equal. Never fails; a text the group cannot read keeps a fixed
// fallback form. The time group reads the process clock override and zone offset at each call.
std::string canonical(std::string_view bytes, const OrbitGroup& group);

// The keyword of a group without a relation ("identity", "e8", ...); empty for Typed.
std::string_view keyword(OrbitGroup::Tag tag);

// "Identity", "E8", "Typed(Subnet(Some(24)))".
void write_debug(std::string& out, const OrbitGroup& g);
std::string debug(const OrbitGroup& g);

}  // namespace vesk::orbit
