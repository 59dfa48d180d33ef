#include "accel/literal_index.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>

#include <immintrin.h>

#include "base/narrow.h"
#include "base/panic.h"
#include "token/byte_simd.h"
#include "token/isa.h"

namespace vesk::prefilter {

namespace {

constexpr uint32_t MAX_WIDTH = 4;
// Filter bits per literal: about one position in sixty passes a filter of that many.
constexpr size_t FILTER_BITS_PER_LITERAL = 64;
constexpr size_t MIN_FILTER_BITS = 4096;
constexpr size_t MAX_FILTER_BITS = size_t{1} << 22;
// Up to this many literals, one vector search each reads the input faster than one hashed pass.
constexpr size_t SEARCHED_ONE_BY_ONE = 8;
// Up to this many, a fingerprint of eight buckets passes few positions that hold none of them;
// past it the buckets grow loose and the hashed groups filter better.
constexpr size_t FINGERPRINTED_AT_MOST = 128;
constexpr uint32_t FINGERPRINT_WIDTH = 3;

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

using NibbleMasks = std::array<std::array<uint8_t, 16>, 3>;

// Adds the literal's first `width` bytes to the masks under `bit`.
void add_to_masks(const LiteralIndex& index, uint32_t id, uint32_t width, uint8_t bit, NibbleMasks& low,
                  NibbleMasks& high) {
    for (uint32_t j = 0; j < width; ++j) {
        const auto c = static_cast<uint8_t>(index.texts[id][j]);
        low[j][c & 15] |= bit;
        high[j][c >> 4] |= bit;
        // A folded literal is held in lower case; its letters stand in either case.
        if (index.folded[id] && c >= 'a' && c <= 'z') high[j][(c ^ 0x20) >> 4] |= bit;
    }
}

LiteralIndex::Fingerprint build_fingerprint(const LiteralIndex& index) {
    LiteralIndex::Fingerprint f;
    std::vector<uint32_t> order;
    for (uint32_t id = 0; id < index.texts.size(); ++id) {
        if (index.texts[id].size() < FINGERPRINT_WIDTH)
            f.short_ids.push_back(id);
        else
            order.push_back(id);
    }
    // A few short literals are searched one by one, so that they do not make every position a
    // candidate of the rest; many are fingerprinted on their own bytes with the rest.
    if (f.short_ids.size() > SEARCHED_ONE_BY_ONE || order.empty()) {
        order.insert(order.end(), f.short_ids.begin(), f.short_ids.end());
        f.short_ids.clear();
    }
    size_t shortest = FINGERPRINT_WIDTH;
    for (const uint32_t id : order) shortest = std::min(shortest, index.texts[id].size());
    f.width = static_cast<uint32_t>(shortest);
    // Literals sharing their first bytes share a bucket, so that each bucket's masks stay narrow.
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        return index.texts[a].compare(0, f.width, index.texts[b], 0, f.width) < 0;
    });
    const size_t buckets = f.buckets.size();
    for (size_t k = 0; k < order.size(); ++k) {
        const size_t bucket = k * buckets / order.size();
        f.buckets[bucket].push_back(order[k]);
        add_to_masks(index, order[k], f.width, static_cast<uint8_t>(1u << bucket), f.low, f.high);
    }
    return f;
}

// What a fingerprint search carries along: the masks of the literals still unfound, narrowed as
// each is found, so that a frequent literal stops making candidates of its bucket once seen.
struct FingerprintScan {
    const LiteralIndex& index;
    std::string_view input;
    LiteralHits& hits;
    NibbleMasks low{}, high{};
    size_t unfound = 0;  // fingerprinted literals not yet found
    bool narrowed = false;  // the masks changed since the vector loop loaded them

    // Compares the unfound literals of the buckets in `passed` at position i; false once every
    // fingerprinted literal is found.
    bool verify(size_t i, uint8_t passed) {
        const LiteralIndex::Fingerprint& f = index.fingerprint;
        const auto* b = reinterpret_cast<const uint8_t*>(input.data()) + i;
        for (uint32_t rest = passed; rest != 0; rest &= rest - 1) {
            const auto bucket = static_cast<size_t>(std::countr_zero(rest));
            bool found = false;
            for (const uint32_t id : f.buckets[bucket]) {
                if (hits.has(id)) continue;
                const std::string& t = index.texts[id];
                const auto* want = reinterpret_cast<const uint8_t*>(t.data());
                const bool same =
                    t.size() <= input.size() - i && (index.folded[id] ? byte_simd::same_folded(b, want, t.size())
                                                                      : std::memcmp(b, want, t.size()) == 0);
                if (same && hits.mark(id)) {
                    found = true;
                    --unfound;
                }
            }
            if (found) narrow(bucket);
        }
        return unfound != 0;
    }

    // The bucket's masks made again from its literals still unfound.
    void narrow(size_t bucket) {
        const LiteralIndex::Fingerprint& f = index.fingerprint;
        const auto bit = static_cast<uint8_t>(1u << bucket);
        for (uint32_t j = 0; j < f.width; ++j)
            for (size_t x = 0; x < 16; ++x) {
                low[j][x] = static_cast<uint8_t>(low[j][x] & ~bit);
                high[j][x] = static_cast<uint8_t>(high[j][x] & ~bit);
            }
        for (const uint32_t id : f.buckets[bucket])
            if (!hits.has(id)) add_to_masks(index, id, f.width, bit, low, high);
        narrowed = true;
    }

    uint8_t passed_at(size_t i) const {
        const auto* b = reinterpret_cast<const uint8_t*>(input.data()) + i;
        uint8_t r = 0xff;
        for (uint32_t j = 0; j < index.fingerprint.width; ++j) r &= low[j][b[j] & 15] & high[j][b[j] >> 4];
        return r;
    }

    // Positions [from, to) one at a time; false once every fingerprinted literal is found.
    bool positions(size_t from, size_t to) {
        for (size_t i = from; i < to; ++i)
            if (const uint8_t passed = passed_at(i); passed != 0 && !verify(i, passed)) return false;
        return true;
    }
};

#define VESK_FINGERPRINT_TARGET __attribute__((target("avx2,bmi,bmi2,popcnt,lzcnt")))

// Blocks of 32 positions from `from` while each block's last tested byte is in the input; returns
// where the blocks stopped, or none once every fingerprinted literal is found.
template <uint32_t WIDTH>
VESK_FINGERPRINT_TARGET std::optional<size_t> fingerprint_blocks_avx2(FingerprintScan& scan, size_t from, size_t to) {
    const auto* b = reinterpret_cast<const uint8_t*>(scan.input.data());
    const __m256i nibble = _mm256_set1_epi8(0x0f);
    __m256i low[WIDTH], high[WIDTH];
    auto load_masks = [&]() VESK_FINGERPRINT_TARGET {
        for (uint32_t j = 0; j < WIDTH; ++j) {
            low[j] = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(scan.low[j].data())));
            high[j] =
                _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(scan.high[j].data())));
        }
        scan.narrowed = false;
    };
    load_masks();
    size_t i = from;
    for (; i + 32 <= to; i += 32) {
        __m256i r = _mm256_set1_epi8(-1);
        for (uint32_t j = 0; j < WIDTH; ++j) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i + j));
            const __m256i lo = _mm256_shuffle_epi8(low[j], _mm256_and_si256(v, nibble));
            const __m256i hi = _mm256_shuffle_epi8(high[j], _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble));
            r = _mm256_and_si256(r, _mm256_and_si256(lo, hi));
        }
        auto mask = ~static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(r, _mm256_setzero_si256())));
        if (mask == 0) [[likely]]
            continue;
        alignas(32) uint8_t passed[32];
        _mm256_store_si256(reinterpret_cast<__m256i*>(passed), r);
        for (; mask != 0; mask &= mask - 1) {
            const auto k = static_cast<size_t>(std::countr_zero(mask));
            if (!scan.verify(i + k, passed[k])) return std::nullopt;
        }
        if (scan.narrowed) load_masks();
    }
    return i;
}

#define VESK_FINGERPRINT_TARGET_512 __attribute__((target("avx512f,avx512bw,avx2,bmi,bmi2,popcnt,lzcnt")))

// The same over blocks of 64 positions.
template <uint32_t WIDTH>
VESK_FINGERPRINT_TARGET_512 std::optional<size_t> fingerprint_blocks_avx512(FingerprintScan& scan, size_t from,
                                                                            size_t to) {
    const auto* b = reinterpret_cast<const uint8_t*>(scan.input.data());
    const __m512i nibble = _mm512_set1_epi8(0x0f);
    __m512i low[WIDTH], high[WIDTH];
    auto load_masks = [&]() VESK_FINGERPRINT_TARGET_512 {
        // Each mask in all four lanes, as the shuffle reads a lane's own 16 bytes.
        alignas(64) uint8_t lanes[64];
        for (uint32_t j = 0; j < WIDTH; ++j) {
            for (size_t lane = 0; lane < 4; ++lane) std::memcpy(lanes + 16 * lane, scan.low[j].data(), 16);
            low[j] = _mm512_load_si512(lanes);
            for (size_t lane = 0; lane < 4; ++lane) std::memcpy(lanes + 16 * lane, scan.high[j].data(), 16);
            high[j] = _mm512_load_si512(lanes);
        }
        scan.narrowed = false;
    };
    load_masks();
    size_t i = from;
    for (; i + 64 <= to; i += 64) {
        __m512i r = _mm512_set1_epi8(-1);
        for (uint32_t j = 0; j < WIDTH; ++j) {
            const __m512i v = _mm512_loadu_si512(b + i + j);
            const __m512i lo = _mm512_shuffle_epi8(low[j], _mm512_and_si512(v, nibble));
            const __m512i hi = _mm512_shuffle_epi8(high[j], _mm512_and_si512(_mm512_srli_epi16(v, 4), nibble));
            r = _mm512_and_si512(r, _mm512_and_si512(lo, hi));
        }
        uint64_t mask = _mm512_test_epi8_mask(r, r);
        if (mask == 0) [[likely]]
            continue;
        alignas(64) uint8_t passed[64];
        _mm512_store_si512(passed, r);
        for (; mask != 0; mask &= mask - 1) {
            const auto k = static_cast<size_t>(std::countr_zero(mask));
            if (!scan.verify(i + k, passed[k])) return std::nullopt;
        }
        if (scan.narrowed) load_masks();
    }
    return i;
}

// Every literal found anywhere in the input: the short ones one by one, the rest by fingerprint.
void search_fingerprint(const LiteralIndex& index, std::string_view input, LiteralHits& hits) {
    const LiteralIndex::Fingerprint& f = index.fingerprint;
    for (const uint32_t id : f.short_ids) {
        const bool hit = index.folded[id] ? byte_simd::find_folded(input, index.texts[id]).has_value()
                                          : byte_simd::find(input, index.texts[id]).has_value();
        if (hit) hits.mark(id);
    }
    if (input.size() < f.width) return;
    FingerprintScan scan{index, input, hits, f.low, f.high, index.size() - f.short_ids.size(), false};
    // Positions below `to` have their tested bytes in the input.
    const size_t to = input.size() - f.width + 1;
    size_t from = 0;
    if (isa::tier() >= isa::Tier::Avx512) {
        std::optional<size_t> stopped;
        switch (f.width) {
            case 1: stopped = fingerprint_blocks_avx512<1>(scan, 0, to); break;
            case 2: stopped = fingerprint_blocks_avx512<2>(scan, 0, to); break;
            default: stopped = fingerprint_blocks_avx512<3>(scan, 0, to); break;
        }
        if (!stopped) return;
        from = *stopped;
    }
    if (isa::tier() >= isa::Tier::Avx2) {
        // What the wider blocks left, or the whole input at this tier.
        std::optional<size_t> stopped;
        switch (f.width) {
            case 1: stopped = fingerprint_blocks_avx2<1>(scan, from, to); break;
            case 2: stopped = fingerprint_blocks_avx2<2>(scan, from, to); break;
            default: stopped = fingerprint_blocks_avx2<3>(scan, from, to); break;
        }
        if (!stopped) return;
        from = *stopped;
    }
    (void)scan.positions(from, to);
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
    fingerprint = {};
    if (texts.size() > SEARCHED_ONE_BY_ONE && texts.size() <= FINGERPRINTED_AT_MOST)
        fingerprint = build_fingerprint(*this);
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
    if (fingerprint.width != 0) return search_fingerprint(*this, input, hits);
    for (const Group& g : groups)
        if (!search_group(*this, g, input, hits)) return;
}

}  // namespace vesk::prefilter
