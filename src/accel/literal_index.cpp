#include "accel/literal_index.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "base/narrow.h"
#include "base/panic.h"
#include "token/byte_simd.h"

namespace vesk::prefilter {

namespace {

constexpr uint32_t MAX_WIDTH = 4;
// Filter bits per literal: about one position in sixty passes a filter of that many.
constexpr size_t FILTER_BITS_PER_LITERAL = 64;
constexpr size_t MIN_FILTER_BITS = 4096;
constexpr size_t MAX_FILTER_BITS = size_t{1} << 22;
// Up to this many literals, one vector search each reads the input faster than one hashed pass.
constexpr size_t SEARCHED_ONE_BY_ONE = 8;

// ASCII upper-case letters to lower case in each of four bytes at once; other bytes unchanged.
uint32_t fold4(uint32_t x) {
    constexpr uint32_t ones = 0x01010101u;
    const uint32_t low7 = x & 0x7f7f7f7fu;
    const uint32_t at_least_a = low7 + (0x80 - 'A') * ones;
    const uint32_t past_z = low7 + (0x80 - 'Z' - 1) * ones;
    const uint32_t upper = at_least_a & ~past_z & ~x & 0x80808080u;
    return x | (upper >> 2);
}

uint32_t width_mask(uint32_t width) { return width >= 4 ? ~0u : (1u << (8 * width)) - 1; }

// The key of the `width` bytes at b, little-endian, folded when asked.
uint32_t key_of(const unsigned char* b, uint32_t width, bool folded) {
    uint32_t k = 0;
    for (uint32_t j = 0; j < width; ++j) k |= uint32_t{b[j]} << (8 * j);
    return folded ? fold4(k) : k;
}

uint64_t mixed(uint32_t key) { return uint64_t{key} * 0x9E3779B97F4A7C15ull; }

size_t slot_of(const LiteralIndex::Group& g, uint32_t key) {
    const auto bits = static_cast<unsigned>(std::countr_zero(g.slots.size()));
    return bits == 0 ? 0 : static_cast<size_t>(mixed(key) >> (64 - bits));
}

bool passes_filter(const LiteralIndex::Group& g, uint32_t key) {
    const uint64_t bit = (mixed(key) >> 16) >> g.filter_shift;
    return (g.filter[bit / 64] >> (bit % 64) & 1) != 0;
}

LiteralIndex::Group build_group(const LiteralIndex& index, uint32_t width, bool folded) {
    LiteralIndex::Group g;
    g.width = width;
    g.folded = folded;
    std::vector<std::pair<uint32_t, uint32_t>> keyed;  // (key, id)
    for (uint32_t id = 0; id < index.texts.size(); ++id) {
        const std::string& t = index.texts[id];
        if (index.folded[id] != folded || std::min<size_t>(t.size(), MAX_WIDTH) != width) continue;
        keyed.push_back({key_of(reinterpret_cast<const unsigned char*>(t.data()), width, false), id});
    }
    if (keyed.empty()) return g;
    std::sort(keyed.begin(), keyed.end());
    size_t filter_bits = MIN_FILTER_BITS;
    while (filter_bits < FILTER_BITS_PER_LITERAL * keyed.size() && filter_bits < MAX_FILTER_BITS) filter_bits <<= 1;
    // A hash is 48 bits wide once shifted down by 16; its top bits pick the filter's bit.
    g.filter_shift = 48 - static_cast<uint32_t>(std::countr_zero(filter_bits));
    g.filter.assign(filter_bits / 64, 0);
    size_t slots = 8;
    while (slots < 2 * keyed.size()) slots <<= 1;
    g.slots.assign(slots, {});
    for (size_t k = 0; k < keyed.size();) {
        const uint32_t key = keyed[k].first;
        LiteralIndex::Group::Slot s{key, to_u32(g.ids.size()), 0};
        for (; k < keyed.size() && keyed[k].first == key; ++k) {
            g.ids.push_back(keyed[k].second);
            ++s.count;
        }
        const uint64_t bit = (mixed(key) >> 16) >> g.filter_shift;
        g.filter[bit / 64] |= uint64_t{1} << (bit % 64);
        size_t at = slot_of(g, key);
        while (g.slots[at].count != 0) at = (at + 1) & (g.slots.size() - 1);
        g.slots[at] = s;
    }
    return g;
}

// Marks the group's literals found at position i; false once every literal is found.
bool verify(const LiteralIndex& index, const LiteralIndex::Group& g, uint32_t key, std::string_view input, size_t i,
            LiteralHits& hits) {
    size_t at = slot_of(g, key);
    const size_t mask = g.slots.size() - 1;
    for (; g.slots[at].count != 0; at = (at + 1) & mask) {
        const LiteralIndex::Group::Slot& s = g.slots[at];
        if (s.key != key) continue;
        const auto* b = reinterpret_cast<const uint8_t*>(input.data()) + i;
        for (uint32_t k = s.first; k < s.first + s.count; ++k) {
            const uint32_t id = g.ids[k];
            if (hits.has(id)) continue;
            const std::string& t = index.texts[id];
            if (t.size() > input.size() - i) continue;
            const size_t rest = t.size() - g.width;
            const auto* want = reinterpret_cast<const uint8_t*>(t.data()) + g.width;
            const bool same =
                g.folded ? byte_simd::same_folded(b + g.width, want, rest) : std::memcmp(b + g.width, want, rest) == 0;
            if (same && hits.mark(id) && hits.found.size() == index.size()) return false;
        }
        break;
    }
    return true;
}

// One pass of a group over the input; false once every literal is found.
bool search_group(const LiteralIndex& index, const LiteralIndex::Group& g, std::string_view input, LiteralHits& hits) {
    if (g.slots.empty() || input.size() < g.width) return true;
    const auto* b = reinterpret_cast<const unsigned char*>(input.data());
    const size_t n = input.size();
    const uint32_t mask = width_mask(g.width);
    size_t i = 0;
    for (; i + 4 <= n; ++i) {
        uint32_t word;
        std::memcpy(&word, b + i, 4);
        const uint32_t key = (g.folded ? fold4(word) : word) & mask;
        if (passes_filter(g, key) && !verify(index, g, key, input, i, hits)) return false;
    }
    for (; i + g.width <= n; ++i) {
        const uint32_t key = key_of(b + i, g.width, g.folded);
        if (passes_filter(g, key) && !verify(index, g, key, input, i, hits)) return false;
    }
    return true;
}

}  // namespace

bool LiteralHits::mark(uint32_t id) {
    if (bits.size() <= id / 64) bits.resize(id / 64 + 1, 0);
    uint64_t& w = bits[id / 64];
    const uint64_t bit = uint64_t{1} << (id % 64);
    if ((w & bit) != 0) return false;
    w |= bit;
    found.push_back(id);
    return true;
}

void LiteralHits::reset() {
    for (uint32_t id : found) bits[id / 64] = 0;
    found.clear();
}

uint32_t LiteralIndex::add(std::string_view text, bool fold) {
    if (text.empty()) fatal("a searched literal holds a byte");
    std::string t(text);
    if (fold)
        for (char& c : t) c = static_cast<char>(byte_simd::fold_byte(static_cast<uint8_t>(c)));
    auto& ids = fold ? folded_ids : exact_ids;
    const auto [it, fresh] = ids.try_emplace(t, to_u32(texts.size(), "a set holds fewer than 2^32 literals"));
    if (fresh) {
        texts.push_back(std::move(t));
        folded.push_back(fold);
    }
    return it->second;
}

void LiteralIndex::seal() {
    groups.clear();
    for (const bool fold : {false, true})
        for (uint32_t width = 1; width <= MAX_WIDTH; ++width) {
            Group g = build_group(*this, width, fold);
            if (!g.slots.empty()) groups.push_back(std::move(g));
        }
}

void LiteralIndex::search(std::string_view input, LiteralHits& hits) const {
    if (texts.empty()) return;
    if (texts.size() <= SEARCHED_ONE_BY_ONE) {
        for (uint32_t id = 0; id < texts.size(); ++id) {
            const bool hit = folded[id] ? byte_simd::find_folded(input, texts[id]).has_value()
                                        : byte_simd::find(input, texts[id]).has_value();
            if (hit) hits.mark(id);
        }
        return;
    }
    for (const Group& g : groups)
        if (!search_group(*this, g, input, hits)) return;
}

}  // namespace vesk::prefilter
