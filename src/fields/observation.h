// The observation field: at every position, how varied the text looks behind, ahead and
// around it, and the contrast between behind and ahead. A position where the contrast peaks is
// contested: the text reads one way before it and another way after it.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "lang/supertoken.h"
#include "token/token.h"

namespace vesk::observation {

struct ObservationParams {
    uint64_t window = 32;  // reach of the behind and ahead windows (0 counts as 1)
    uint64_t min_gap = 8;  // least distance between two contested points
    float threshold = 0.2f;

    static ObservationParams standard() { return {}; }
};

struct ObservationFrame {
    float behind = 0, ahead = 0, centred = 0, contrast = 0;
    bool operator==(const ObservationFrame&) const = default;
};

struct ObservationField {
    std::vector<ObservationFrame> frames;
    std::vector<uint64_t> contested;
    uint64_t len = 0;
};

// Over the bytes, read by class: digits, letters, whitespace, other ASCII, the rest.
ObservationField analyze_with(std::string_view text, const ObservationParams& params);

// Over symbols below `alphabet` (a symbol at or above it is not counted but holds its place).
ObservationField analyze_symbols(std::span<const uint32_t> symbols, uint64_t alphabet);

// The starts of the contested significant tokens (kind codes as symbols), ascending.
std::vector<uint64_t> contested_tokens(std::span<const token::Token> tokens);

// The starts of the contested supertokens (role + 1 as symbols), ascending.
std::vector<uint64_t> contested_supertokens(std::span<const supertoken::Supertoken> supers);

}  // namespace vesk::observation
