// The loaded contents of a value set named in a typed clause (`@file`, `GROUP:@file`). Loaded once
// at parse time, then shared read-only by every copy of the pattern and every scanning thread.
// This header holds the data model and its debug text; loading and membership live with the
// clause-value reader.
#pragma once

#include <cstdint>
#include <optional>
#include <type_traits>
#include <string>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "typed/orbit.h"
#include "token/quantity.h"
#include "values/decimal.h"
#include "values/version.h"

namespace vesk::typed {

struct U128Hash {
    size_t operator()(u128 v) const noexcept {
        uint64_t lo = static_cast<uint64_t>(v), hi = static_cast<uint64_t>(v >> 64);
        return std::hash<uint64_t>{}(lo ^ (hi * 0x9E3779B97F4A7C15ull));
    }
};

struct SetData {
    // Members already folded the way token texts are folded at test time.
    struct Text {
        std::unordered_set<std::string> members;
        std::optional<orbit::OrbitGroup> group;
        bool fold = false;
    };
    // One entry per (prefix length, family): the network numbers, masked to the prefix.
    struct NetEntry {
        uint8_t prefix = 0;
        bool v6 = false;
        std::unordered_set<u128, U128Hash> networks;
    };
    // Entries ordered by prefix length, longest first.
    struct Nets {
        std::vector<NetEntry> by_prefix;
    };
    // Ascending by exact decimal order.
    struct Nums {
        std::vector<Decimal> values;
    };
    // Ascending by version precedence.
    struct Versions {
        std::vector<Version> values;
    };
    // By family code, then ascending base-unit value.
    struct Quantities {
        std::vector<std::pair<quantity::Family, Decimal>> values;
    };

    std::variant<Text, Nets, Nums, Versions, Quantities> data;

    SetData() : data(Nums{}) {}
    template <class V, class = std::enable_if_t<!std::is_same_v<std::decay_t<V>, SetData>>>
    SetData(V&& v) : data(std::forward<V>(v)) {}
};

// Hash sets print sorted, so that the text does not depend on the hash function.
void write_debug(std::string& out, const SetData& s);

}  // namespace vesk::typed
