// The context models the seam field learns a text with: for one order h and one direction,
// each context of h consecutive symbols maps to the statistics of the symbol that followed (or
// preceded) it. Short contexts live in a dense table, long ones in a map keyed by the packed
// context value (first symbol most significant).
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vesk::seam {

// log2(n) in single precision; 0 for n = 0. Below 4096 from a table built once.
float log2_count(uint32_t n);

struct Followers {
    std::vector<std::pair<uint32_t, uint32_t>> pairs;  // (symbol, count), in first-seen order
    uint32_t total = 0;
    float cached = std::numeric_limits<float>::quiet_NaN();  // NaN: stale

    // The entropy of the followers in bits; fills the cache. 0 when nothing was counted.
    float entropy();
};

struct ContextHash {
    size_t operator()(uint64_t value) const {
        const uint64_t f = value * 0x9E3779B97F4A7C15ull;
        return static_cast<size_t>(f ^ (f >> 29));
    }
};

class ContextModel {
public:
    // Direct when width × order ≤ 16 (a table of 2^(width × order) entries), else hashed.
    ContextModel(unsigned width, unsigned order);

    bool direct() const { return !table_.empty(); }

    // Counts `symbol` after the context; returns the number of follower pairs compared.
    uint32_t bump(uint64_t context, uint32_t symbol);

    // The context's followers when it was counted at least once.
    Followers* find(uint64_t context);

    // How many pairs the bumps would have compared with every list in descending count order.
    uint64_t ordered_walk() const;

    // Merges contexts whose follower distributions overlap by at least `vigilance` into
    // classes and rewrites each list from its class; returns (contexts visited, classes kept).
    std::pair<uint32_t, uint32_t> clusters(float vigilance);

    // Every present context's followers, in the model's own order.
    template <class F>
    void for_each_present(F&& f) {
        if (direct()) {
            for (Followers& x : table_)
                if (x.total > 0) f(x);
        } else {
            for (auto& [key, x] : map_) f(x);
        }
    }

private:
    std::vector<Followers> table_;
    std::unordered_map<uint64_t, Followers, ContextHash> map_;
};

}  // namespace vesk::seam
