// The fixed-point c·log2(c) tables every plug-in entropy is summed with: 32 fraction bits, so
// that window entropies stay exact integers that can be updated by adding and removing one
// byte's contribution.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace vesk::spectral {

inline constexpr size_t FIXED_LOG_ENTRIES = 4096;

// round(log2(c) × c × 2^32), half away from zero, saturating; 0 for c = 0 and c = 1. Counts
// beyond the tables are computed here directly by the same rule.
int64_t fixlog(uint64_t c);

// Entry c = fixlog(c), for c below 4096. Built on the first call.
const std::array<int64_t, FIXED_LOG_ENTRIES>& fixed_log_table();

// Entry c = fixlog(c + 1) − fixlog(c): what one more occurrence of a symbol seen c times adds.
const std::array<int64_t, FIXED_LOG_ENTRIES>& fixed_log_delta_table();

}  // namespace vesk::spectral
