// Software versions: numeric components and optional pre-release identifiers, with their order.
#pragma once

#include <compare>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "values/decimal.h"

namespace vesk::typed {

struct Version {
    std::vector<Decimal> parts;                   // at least one
    std::optional<std::vector<std::string>> pre;  // absent when no pre-release was written

    // "v1.2.3-rc.1+build" reads parts 1, 2, 3 and pre-release "rc", "1"; build metadata is dropped.
    static std::optional<Version> parse(std::string_view text);
    // Missing components count as zero; a release is greater than its pre-releases.
    static std::strong_ordering compare(const Version& a, const Version& b);

    // `Version { parts: [Decimal { ... }], pre: Some(["rc", "1"]) }`
    std::string debug() const;
    bool operator==(const Version&) const = default;
};

}  // namespace vesk::typed
