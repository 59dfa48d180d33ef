// A bounded memory of the latest n-gram hashes with a count per hash: how often each of the
// remembered n-grams occurs among them. The spectral and shape fields use it for their rarity
// readings. N-grams are told apart by their 64-bit hash alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vesk::fields {

// FNV-1a with the fields' own starting value.
inline constexpr uint64_t FNV_START = 0x14650fb0739d0383ull;
inline constexpr uint64_t FNV_PRIME = 0x100000001b3ull;

class NgramMemory {
public:
    // Remembers at most `memory` (at least 1) hashes. `expected` is at least the number of
    // pushes that will come, so that a short text does not pay for a large table.
    NgramMemory(uint64_t memory, uint64_t expected);

    // Counts the hash among the remembered ones, then remembers it, forgetting the oldest when
    // more than `memory` are held. Returns the count before this push.
    uint32_t push(uint64_t hash);

private:
    struct Slot {
        uint64_t hash = 0;
        uint32_t count = 0;  // 0: empty
    };
    size_t home(uint64_t hash) const { return static_cast<size_t>((hash * 0x9E3779B97F4A7C15ull) >> shift_); }
    size_t find(uint64_t hash) const;
    void forget(uint64_t hash);

    std::vector<Slot> slots_;
    unsigned shift_ = 0;
    std::vector<uint64_t> queue_;  // ring of the remembered hashes, oldest at head_
    size_t head_ = 0, held_ = 0;
};

}  // namespace vesk::fields
