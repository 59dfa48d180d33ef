// The cut under which a mined log template counts as rare; the rare-shape anchor holds one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.h"

namespace vesk::templates {

struct Rarity {
    // The default cut: rarer than the mean.
    struct Mean {
        bool operator==(const Mean&) const = default;
    };
    // Fewer than this many lines.
    struct Fewer {
        uint32_t lines = 0;
        bool operator==(const Fewer&) const = default;
    };
    // A share of the lines, in hundredths of a percent (1..10000).
    struct Share {
        uint32_t hundredths = 0;
        bool operator==(const Share&) const = default;
    };

    std::variant<Mean, Fewer, Share> cut;

    // "5" gives Fewer(5), "1%" Share(100), "0.25%" Share(25); anything else is a message.
    static Result<Rarity, std::string> parse(std::string_view text);

    // Whether a template of `count` lines is rare among `templates` templates covering `covered`
    // lines (strict comparisons, in 64-bit integers).
    bool holds(uint64_t count, uint64_t templates, uint64_t covered) const;

    // The cut as shown beside a rare flag: "" for the mean, "<5", "<1%", "<0.5%", "<0.25%".
    std::string label() const;

    bool operator==(const Rarity&) const = default;
};

// "Mean", "Fewer(5)", "Share(100)".
void write_debug(std::string& out, const Rarity& r);
std::string debug(const Rarity& r);

}  // namespace vesk::templates
