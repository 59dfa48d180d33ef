// Bounded edit distance: whether two texts are within k single-character edits.
#pragma once

#include <cstdint>
#include <string_view>

namespace vesk::edit {

// True when the Levenshtein distance between a and b, counted in Unicode scalar values (invalid
// UTF-8 read as U+FFFD), is at most k. Only a band of 2k + 1 cells per row is computed, and a
// row with no cell within the bound ends the test.
bool within(std::string_view a, std::string_view b, uint8_t k);

}  // namespace vesk::edit
