// The seam field: where a text changes from one unit to the next. Forward and backward context
// models learnt from the text itself give a predictive entropy at every position in both
// directions; a cut is strong where what follows is hard to predict from before and what
// precedes is hard to predict from after. The same analysis runs over bytes and over small
// symbols (token kinds, supertoken roles).
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "lang/supertoken.h"
#include "token/token.h"

namespace vesk::seam {

struct SeamParams {
    bool cluster = false;
    float vigilance = 0;  // read only when clustering
    uint64_t order = 3;   // longest context (0 counts as 1, above 8 as 8)
    uint64_t min_gap = 1;
    uint64_t passes = 0;  // 0 and 1 both mean one derivation
    float sigma = 0.6f;
    uint32_t min_count = 2;
    bool spectral_prior = false;
    bool lexer_boundaries = true;

    static SeamParams standard() { return {}; }
};

struct SeamField {
    std::vector<float> forward;   // entropy of what follows position p
    std::vector<float> backward;  // entropy of what precedes position p
    std::vector<float> strength;  // of the cut between p − 1 and p; strength[0] is 0
    std::vector<uint64_t> cuts;   // ascending; 0 first whenever len ≥ 1
    uint64_t len = 0;

    // Cuts whose strength reaches one standard deviation above the mean.
    std::vector<uint64_t> strong_cuts() const;
    // Consecutive cuts as spans, the last running to len.
    std::vector<std::pair<uint64_t, uint64_t>> segments() const;
    // The cuts other than 0 and len.
    std::vector<uint64_t> internal_cuts() const;
};

SeamField analyze_with(std::string_view text, const SeamParams& params);

// How many positions the bounded reading takes at a time. Tests pass small blocks (their knob)
// so that a short text has many block edges; nothing else changes it.
inline constexpr uint64_t READING_BLOCK = uint64_t{1} << 16;

// The cuts analyze_with(text, params) derives, handed to `take` in ascending order, read a block
// of positions at a time: beside the models it holds a few bytes per position of one block, where
// the whole field holds some twenty bytes a position of the text. The models are counted over the
// whole text first and the strengths read again for each of the derivation's three sweeps (mean,
// deviation, cuts), each in text order, so every sum rounds as the whole field's does. Params
// with a spectral prior or more than one pass need every strength at once and take
// analyze_with's road.
void cuts_by_blocks(std::string_view text, const SeamParams& params, const std::function<void(uint64_t)>& take,
                    uint64_t block = READING_BLOCK);

SeamField analyze_symbols(std::span<const uint32_t> symbols, uint64_t order, uint32_t min_count);

// The starts of the significant tokens (kind codes as symbols) at the symbol field's cuts.
std::vector<uint64_t> analyze_tokens(std::span<const token::Token> tokens, uint64_t order, uint32_t min_count);

// The starts of the supertokens (role + 1 as symbols) at the symbol field's cuts.
std::vector<uint64_t> analyze_supertokens(std::span<const supertoken::Supertoken> supers, uint64_t order,
                                          uint32_t min_count);

// Flags positions whose strength is a local maximum reaching mean + sigma × deviation (outside
// the mask), and every forced position; then keeps flagged positions at least min_gap apart.
std::vector<uint64_t> derive_cuts(std::span<const float> strength, std::span<const uint64_t> forced,
                                  std::span<const uint8_t> mask, float sigma, uint64_t min_gap, uint64_t n);

}  // namespace vesk::seam
