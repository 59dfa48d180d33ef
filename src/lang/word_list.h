// An alternation whose every branch is one literal token under one orbit group, indexed by the
// literals' canonical texts, so that the engines test a token against all of its branches with
// one lookup instead of one comparison per branch. Word lists of the library (a few hundred
// words) and user lists like `"GET" | "POST" | ...` take this form. The index is derived from
// the node's own branches; it is not part of the tree: equality and debug output ignore it, and
// a copy of the node builds its own on first use.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "typed/orbit.h"

namespace vesk::ast {

struct Pattern;

struct WordList {
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    orbit::OrbitGroup group;
    // Canonical text under the group -> index into `branches`.
    std::unordered_map<std::string, uint32_t, Hash, std::equal_to<>> keys;
    // For each key, the branches whose literal has it, ascending.
    std::vector<std::vector<uint32_t>> branches;
    size_t branch_count = 0;
    // The longest key: under the case group an ASCII token longer than it can equal none.
    size_t max_key = 0;

    // The branches whose canonical text is `key` (ascending), empty when none.
    std::span<const uint32_t> branches_of(std::string_view key) const {
        const auto it = keys.find(key);
        if (it == keys.end()) return {};
        return branches[it->second];
    }
};

// Fewer branches than this compare faster one by one than through a lookup.
inline constexpr size_t WORD_LIST_MIN = 4;

// The index of the branches, none unless there are at least WORD_LIST_MIN and every one is a
// literal atom and all share one orbit group.
std::shared_ptr<const WordList> word_list_of(std::span<const Pattern> branches);

// The index of one alternation node, built on first use from its branches and kept with it (a
// tree is read-only once parsing returns). A copy, a move or an assignment leaves the target's
// cache empty: a copy may be edited before its first use, and its own index is then built from
// what it holds.
class WordListCache {
public:
    WordListCache() = default;
    WordListCache(const WordListCache&) {}
    WordListCache& operator=(const WordListCache&) {
        list_.reset();
        built_.store(false, std::memory_order_release);
        return *this;
    }

    const WordList* get(std::span<const Pattern> branches) const { return shared(branches).get(); }
    const std::shared_ptr<const WordList>& shared(std::span<const Pattern> branches) const {
        if (!built_.load(std::memory_order_acquire)) {
            const std::lock_guard<std::mutex> hold(lock_);
            if (!built_.load(std::memory_order_relaxed)) {
                list_ = word_list_of(branches);
                built_.store(true, std::memory_order_release);
            }
        }
        return list_;
    }

private:
    mutable std::mutex lock_;
    mutable std::atomic<bool> built_{false};
    mutable std::shared_ptr<const WordList> list_;
};

}  // namespace vesk::ast
