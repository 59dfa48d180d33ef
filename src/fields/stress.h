// The stress field: how deeply each token sits inside matched brackets and how far it is from
// the brackets holding it open, with the points where the nesting peaks and where it falls.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "token/token.h"

namespace vesk::stress {

struct StressFrame {
    float distance = 0;      // tokens since the innermost open bracket; 0 at depth 0
    float distance_sum = 0;  // tokens since each open bracket, summed
    uint16_t depth = 0;      // open brackets around the token (low 16 bits)
    bool operator==(const StressFrame&) const = default;
};

struct StressField {
    std::vector<std::pair<uint64_t, uint64_t>> spans;
    std::vector<StressFrame> frames;
    std::vector<uint64_t> peaks;  // starts of the deepest points
    std::vector<uint64_t> falls;  // starts of the tokens where the nesting falls
    uint64_t count = 0;
    uint16_t max_depth = 0;
};

// Over the tokens as the lexer gives them (whitespace included; distances count all tokens).
StressField analyze_with(std::span<const token::Token> tokens);

}  // namespace vesk::stress
