// The echo field: for every token, whether its value comes back elsewhere in the text under an
// orbit group, how many tokens share it, which occurrence it is, the distance to the previous
// and the next occurrence, and whether the occurrences recur at a regular period.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "typed/orbit.h"
#include "token/token.h"

namespace vesk::echo {

struct EchoParams {
    uint64_t min_len = 1;   // least length in bytes of a token that takes part
    float tolerance = 0.3f; // largest coefficient of variation of periodic gaps
    orbit::OrbitGroup group;

    static EchoParams standard(const orbit::OrbitGroup& group) { return {1, 0.3f, group}; }
};

struct EchoFrame {
    uint32_t start = 0, end = 0;
    uint32_t count = 0;       // tokens sharing the key; 0 when the token takes no part
    uint32_t gap_before = 0;  // bytes from the previous occurrence's start; 0 for the first
    uint32_t gap_after = 0;   // bytes to the next occurrence's start; 0 for the last
    float period = 0;         // the mean gap when the occurrences recur regularly
    uint32_t nth = 0;         // occurrence number from 1; 0 when taking no part
    bool keyed = false;
    bool operator==(const EchoFrame&) const = default;
};

struct EchoField {
    std::vector<EchoFrame> frames;  // one per token
    uint64_t occurrences = 0;
    uint64_t groups = 0;
    uint64_t groups_read = 0;
    uint64_t repeated = 0;
};

EchoField analyze_with(std::span<const token::Token> tokens, std::string_view text, const EchoParams& params);

}  // namespace vesk::echo
