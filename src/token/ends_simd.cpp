/*
 * Finds the first index whose match end lies beyond it, in three forms that give the same answer.
 * The dispatcher asks for the process tier and calls one form. The vector forms test whole blocks
 * of 8 or 16 entries, then finish the remainder with the same loop the portable form uses. No
 * entry at or past `to` is read, and an empty or reversed range gives nullopt.
 */
#include "token/ends_simd.h"

#include <immintrin.h>

#include "token/isa.h"

namespace vesk::ends_simd {

namespace {

// The index as the signed 32-bit value it is compared with.
inline int32_t as_i32(size_t i) { return static_cast<int32_t>(static_cast<uint32_t>(i)); }

}  // namespace

std::optional<size_t> next_match_from_portable(std::span<const int32_t> ends, size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
        if (ends[i] > as_i32(i)) return i;
    }
    return std::nullopt;
}

__attribute__((target("avx2,bmi"))) std::optional<size_t> next_match_from_avx2(std::span<const int32_t> ends,
                                                                               size_t from, size_t to) {
    // Added to the block's first index, these give each lane its own index: at i = 16 the lanes
    // hold 16 to 23.
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    size_t i = from;
    // `i < to` must come first: the subtraction is unsigned and would wrap to a huge count if
    // `from` lay past `to`.
    for (; i < to && to - i >= 8; i += 8) {
        __m256i index = _mm256_add_epi32(_mm256_set1_epi32(as_i32(i)), lane);
        __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ends.data() + i));
        int live = _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(v, index)));
        // Bit k stands for entry i + k, so the lowest set bit is the earliest match: live =
        // 0b00101000 at i = 8 gives 8 + 3 = 11.
        if (live) return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(live)));
    }
    for (; i < to; ++i) {
        if (ends[i] > as_i32(i)) return i;
    }
    return std::nullopt;
}

__attribute__((target("avx512f,bmi"))) std::optional<size_t> next_match_from_avx512(std::span<const int32_t> ends,
                                                                                    size_t from, size_t to) {
    const __m512i lane = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    size_t i = from;
    for (; i < to && to - i >= 16; i += 16) {
        __m512i index = _mm512_add_epi32(_mm512_set1_epi32(as_i32(i)), lane);
        __m512i v = _mm512_loadu_si512(ends.data() + i);
        unsigned live = _mm512_cmpgt_epi32_mask(v, index);
        if (live) return i + static_cast<size_t>(__builtin_ctz(live));
    }
    // At most 15 entries are left here, too few for a full load.
    for (; i < to; ++i) {
        if (ends[i] > as_i32(i)) return i;
    }
    return std::nullopt;
}

std::optional<size_t> next_match_from(std::span<const int32_t> ends, size_t from, size_t to) {
    // The Sse2 tier has no form of its own and takes the portable loop through the default case.
    switch (isa::tier()) {
        case isa::Tier::Avx512: return next_match_from_avx512(ends, from, to);
        case isa::Tier::Avx2: return next_match_from_avx2(ends, from, to);
        default: return next_match_from_portable(ends, from, to);
    }
}

}  // namespace vesk::ends_simd
