// The SSE2 forms (16-byte blocks): substring search, byte count and the n-th line feed.
#include <immintrin.h>

#include "token/byte_simd.h"

#define VESK_KERNEL_TARGET __attribute__((target("sse2")))

namespace {

// Has no space, word or digit operations, so only the templates that do without them, find,
// nth_byte and nth_byte_back, can be built over it.
struct Ops {
    static constexpr size_t W = 16;
    static constexpr uint64_t FULL = 0xFFFF;
    // Bit arithmetic: SSE2 has no population-count instruction.
    static inline int popcount(uint64_t x) {
        // Counts are built up in place: per 2 bits, then per 4, then per byte. For 0xFFFF the
        // steps give 0xAAAA, 0x4444 and 0x0808.
        x = x - ((x >> 1) & 0x5555555555555555ull);
        x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
        x = (x + (x >> 4)) & 0x0f0f0f0f0f0f0f0full;
        // The multiplication adds all eight byte counts into the top byte. Their sum is at most
        // 64, so it fits, and 0x0808 gives 16.
        return static_cast<int>((x * 0x0101010101010101ull) >> 56);
    }
    VESK_KERNEL_TARGET static inline uint64_t eq(const uint8_t* p, uint8_t b) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        // movemask sets only bits 0 to 15, which lets nth_byte shift four such masks side by side
        // into one 64-bit word.
        return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(b)))));
    }
    VESK_KERNEL_TARGET static inline uint64_t eq_lower(const uint8_t* p, uint8_t b) {
        __m128i v = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), _mm_set1_epi8(0x20));
        return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(b)))));
    }
};

}  // namespace

#include "token/byte_simd_blocks.h"

namespace vesk::byte_simd {

VESK_KERNEL_TARGET std::optional<size_t> find_sse2(std::string_view haystack, std::string_view needle) {
    return blocks::find<Ops>(haystack, needle);
}

VESK_KERNEL_TARGET std::optional<size_t> find_folded_sse2(std::string_view haystack, std::string_view needle) {
    return blocks::find<Ops, true>(haystack, needle);
}

// Equal bytes are summed in byte lanes (a compare gives -1, subtracted) and folded with a sum
// of absolute differences before a lane can overflow.
VESK_KERNEL_TARGET uint64_t count_byte_sse2(std::string_view bytes, uint8_t b) {
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    const size_t n = bytes.size();
    const __m128i want = _mm_set1_epi8(static_cast<char>(b));
    const __m128i zero = _mm_setzero_si128();
    uint64_t total = 0;
    size_t j = 0;
    while (j + 16 <= n) {
        size_t blocks_left = (n - j) / 16;
        // 255 blocks is the limit because a lane can gain one per block and a 256th match would
        // wrap it to 0.
        size_t round = blocks_left < 255 ? blocks_left : 255;
        __m128i acc = zero;
        for (size_t k = 0; k < round; ++k, j += 16) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + j));
            acc = _mm_sub_epi8(acc, _mm_cmpeq_epi8(v, want));
        }
        __m128i sums = _mm_sad_epu8(acc, zero);
        // The 64-bit move reads only the low half of the register, so the high sum is first copied
        // down by the unpack.
        total += static_cast<uint64_t>(_mm_cvtsi128_si64(sums)) +
                 static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
    }
    // At most 15 bytes remain here, and an input shorter than one block is counted entirely by
    // this loop.
    for (; j < n; ++j) total += p[j] == b;
    return total;
}

// n counts line feeds from 1. Four 16-byte compares feed one software population count, which
// spreads its cost over 64 bytes.
VESK_KERNEL_TARGET std::optional<size_t> nth_byte_sse2(std::string_view bytes, size_t n) {
    return blocks::nth_byte<Ops>(bytes, n);
}

// n = 1 finds the last line feed; the offset returned is measured from the start of bytes.
VESK_KERNEL_TARGET std::optional<size_t> nth_byte_back_sse2(std::string_view bytes, size_t n) {
    return blocks::nth_byte_back<Ops>(bytes, n);
}

}  // namespace vesk::byte_simd
