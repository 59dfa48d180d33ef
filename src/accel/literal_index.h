// Many literals searched in one pass over an input: which of them occur anywhere in it. A set of
// patterns asks this once per call in place of one search per literal per member, so a call's
// work grows with the input and the literals found, not with how many literals the set holds.
//
// A few literals are searched one by one with the vector search. More are grouped by how many of
// their first bytes key them (one to four). Per group, each
// input position hashes its key into a bit filter of about 64 bits per literal; the few
// positions that pass look the key up and compare the literal's remaining bytes. A folded
// literal (given in lower case) is found with ASCII letters in either case, as
// byte_simd::find_folded finds it.
//
// Between those, up to FINGERPRINTED_AT_MOST literals are searched by fingerprint: sorted by
// their first bytes into eight buckets, each position is tested on the nibbles of its first
// (up to three) bytes against every bucket at once, a vector block of positions per step, and
// only the buckets a position passes compare their literals there.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vesk::prefilter {

// Which literals an input holds: a bit per literal id, and the ids found, each once.
struct LiteralHits {
    std::vector<uint64_t> bits;
    std::vector<uint32_t> found;

    bool has(uint32_t id) const { return id / 64 < bits.size() && (bits[id / 64] >> (id % 64) & 1) != 0; }
    // Marks the id found; false when it was already.
    bool mark(uint32_t id);
    // Forgets every id found, in time proportional to how many were.
    void reset();
};

struct LiteralIndex {
    // The literals by id; a folded one in lower case.
    std::vector<std::string> texts;
    std::vector<bool> folded;

    // The literals keyed by their first `width` bytes, exact or folded.
    struct Group {
        uint32_t width = 4;
        bool folded = false;
        std::vector<uint64_t> filter;  // a power-of-two count of bits
        uint32_t filter_shift = 0;  // a key's hash shifted right by this picks its bit
        // Open addressing by key: the literals that share a key are ids[first, first + count).
        struct Slot {
            uint32_t key = 0;
            uint32_t first = 0;
            uint32_t count = 0;  // 0: empty
        };
        std::vector<Slot> slots;  // a power-of-two count
        std::vector<uint32_t> ids;
    };
    std::vector<Group> groups;

    // The buckets' nibble masks: bit b of low[j][x] (high[j][x]) is set when a literal of bucket
    // b may hold a byte whose low (high) nibble is x at its j-th byte.
    struct Fingerprint {
        uint32_t width = 0;  // bytes tested per position; 0: the search takes the groups
        std::array<std::array<uint8_t, 16>, 3> low{}, high{};
        std::array<std::vector<uint32_t>, 8> buckets;  // literal ids
        std::vector<uint32_t> short_ids;  // a few literals shorter than the width, searched alone
    };
    Fingerprint fingerprint;

    // Adds a literal and returns its id; the same text and folding twice is one id. An empty
    // literal is refused (it occurs in every input): the caller leaves it out.
    uint32_t add(std::string_view text, bool folded);
    // Builds the search structures; `add` after this needs another `seal`.
    void seal();
    size_t size() const { return texts.size(); }
    // Marks in `hits` every literal that occurs in the input; `hits` comes in reset.
    void search(std::string_view input, LiteralHits& hits) const;

    // The id of each text added, exact and folded apart.
    std::unordered_map<std::string, uint32_t> exact_ids, folded_ids;
};

}  // namespace vesk::prefilter
