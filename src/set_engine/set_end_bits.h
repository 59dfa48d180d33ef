// Positions where a sub-pattern can end, as bits: what the reach by position (set_reach.h) finds
// and the ends memo (set_memo.h) keeps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vesk::set_engine {

// Positions where a sub-pattern can end, a bit each, from the word that holds the first on. Inner
// ends of a nest are merged into the outer ones at every level: as bits a merge costs a word per
// 64 positions, where sorted lists cost a sort per merge. No word first or last is zero, so an
// empty set holds no word.
struct EndBits {
    size_t first_word = 0;
    std::vector<uint64_t> words;

    bool empty() const { return words.empty(); }
    bool has(size_t pos) const;
    // Whether some position past `pos` is held.
    bool any_past(size_t pos) const;
    void add(size_t pos);
    void add_all(const EndBits& more);
    // The positions held here and not in `other`.
    EndBits without(const EndBits& other) const;
    // Ascending.
    template <class F>
    void each(F&& f) const {
        for (size_t i = 0; i < words.size(); ++i) {
            for (uint64_t w = words[i]; w != 0; w &= w - 1) {
                f((first_word + i) * 64 + static_cast<size_t>(__builtin_ctzll(w)));
            }
        }
    }
    bool operator==(const EndBits&) const = default;

private:
    // Makes room for the words [first, last] and trims none.
    void cover(size_t first, size_t last);
};

}  // namespace vesk::set_engine
