// The AVX2 forms (32-byte blocks). Compiled for AVX2 with BMI2 and called only at that tier or
// above.
#include <immintrin.h>

#include "token/byte_simd.h"

// Goes on each function that uses AVX2 intrinsics, and byte_simd_blocks.h applies it to the shared
// templates too, so it has to be defined before that include. A helper without it could not be
// inlined into the kernels.
#define VESK_KERNEL_TARGET __attribute__((target("avx2,bmi,bmi2,popcnt,lzcnt")))

namespace {

VESK_KERNEL_TARGET inline __m256i load(const uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
VESK_KERNEL_TARGET inline __m256i splat(uint8_t b) { return _mm256_set1_epi8(static_cast<char>(b)); }
// The cast through uint32_t keeps bits 32 to 63 clear. Without it a hit in lane 31 makes the int
// negative, and widening it would set the whole upper half of the mask.
VESK_KERNEL_TARGET inline uint64_t bits(__m256i v) { return static_cast<uint32_t>(_mm256_movemask_epi8(v)); }
// Lanes where x <= limit, unsigned.
VESK_KERNEL_TARGET inline __m256i at_most(__m256i x, uint8_t limit) {
    // AVX2 has no unsigned byte compare, so the minimum stands in for it: with limit 4, x = 3
    // stays 3 and matches, while x = 200 becomes 4 and does not.
    return _mm256_cmpeq_epi8(_mm256_min_epu8(x, splat(limit)), x);
}

// The unnamed namespace matters: each tier file has its own Ops, and the templates built over it
// must stay separate, or the linker could merge bodies compiled for different instruction sets.
struct Ops {
    static constexpr size_t W = 32;
    // Only the low 32 bits are set, so XOR with it inverts a mask without touching the bits above
    // the block. A wider value would make blocks::run see a stop at lane 32 of a block full of
    // members.
    static constexpr uint64_t FULL = 0xFFFFFFFFull;
    VESK_KERNEL_TARGET static inline int popcount(uint64_t x) { return __builtin_popcountll(x); }
    VESK_KERNEL_TARGET static inline uint64_t eq(const uint8_t* p, uint8_t b) {
        return bits(_mm256_cmpeq_epi8(load(p), splat(b)));
    }
    VESK_KERNEL_TARGET static inline uint64_t eq_lower(const uint8_t* p, uint8_t b) {
        // Valid only for a lower-case letter b: OR with 0x20 also turns '@' into '`', for example.
        // blocks::needle_eq checks for a to z before it comes here.
        return bits(_mm256_cmpeq_epi8(_mm256_or_si256(load(p), splat(0x20)), splat(b)));
    }
    // 9, 10, 12, 13 and 32: the range 9..13 without 11, and the space.
    VESK_KERNEL_TARGET static inline uint64_t space(const uint8_t* p) {
        __m256i v = load(p);
        // The subtraction wraps, so one unsigned compare tests both ends: 9 to 13 become 0 to 4,
        // while 8 becomes 255 and fails.
        __m256i range = at_most(_mm256_sub_epi8(v, splat(9)), 4);
        __m256i vt = _mm256_cmpeq_epi8(v, splat(11));
        __m256i sp = _mm256_cmpeq_epi8(v, splat(32));
        // andnot complements its first operand, so this is range without vt; swapping the two
        // would give a different set.
        return bits(_mm256_or_si256(_mm256_andnot_si256(vt, range), sp));
    }
    VESK_KERNEL_TARGET static inline uint64_t digit(const uint8_t* p) {
        return bits(at_most(_mm256_sub_epi8(load(p), splat('0')), 9));
    }
    // Letters fold to lower case with 0x20; only A-Z and a-z land in a..z that way.
    VESK_KERNEL_TARGET static inline uint64_t word(const uint8_t* p) {
        __m256i v = load(p);
        __m256i digit = at_most(_mm256_sub_epi8(v, splat('0')), 9);
        // The neighbours of the letters fall out by wrapping: '@' folds to 0x60 and gives 255, '['
        // folds to 0x7B and gives 26. Bytes from 0x80 up keep their high bit under the OR and give
        // at least 31.
        __m256i letter = at_most(_mm256_sub_epi8(_mm256_or_si256(v, splat(0x20)), splat('a')), 25);
        __m256i under = _mm256_cmpeq_epi8(v, splat('_'));
        return bits(_mm256_or_si256(_mm256_or_si256(digit, letter), under));
    }
};

}  // namespace

#include "token/byte_simd_blocks.h"

namespace vesk::byte_simd {

VESK_KERNEL_TARGET std::optional<size_t> find_avx2(std::string_view haystack, std::string_view needle) {
    return blocks::find<Ops>(haystack, needle);
}

// Only needle bytes a to z match both cases in the block filter; an upper-case first or last
// needle byte matches just itself there, so the needle should come in lower case.
VESK_KERNEL_TARGET std::optional<size_t> find_folded_avx2(std::string_view haystack, std::string_view needle) {
    return blocks::find<Ops, true>(haystack, needle);
}

VESK_KERNEL_TARGET uint64_t count_byte_avx2(std::string_view bytes, uint8_t b) {
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    const size_t n = bytes.size();
    const __m256i want = splat(b);
    const __m256i zero = _mm256_setzero_si256();
    uint64_t total = 0;
    size_t j = 0;
    while (j + 32 <= n) {
        size_t blocks_left = (n - j) / 32;
        // A byte lane grows by at most one per block, so 255 blocks is the longest round that
        // cannot wrap a lane to 0.
        size_t round = blocks_left < 255 ? blocks_left : 255;
        __m256i acc = zero;
        // A matching lane compares to 0xFF, which is -1, so subtracting it adds one to that lane's
        // count.
        for (size_t k = 0; k < round; ++k, j += 32) acc = _mm256_sub_epi8(acc, _mm256_cmpeq_epi8(load(p + j), want));
        // Against zero, the sum of absolute differences adds each group of eight byte lanes into a
        // 64-bit lane, at most 8 * 255 = 2040 per round.
        __m256i sums = _mm256_sad_epu8(acc, zero);
        total += static_cast<uint64_t>(_mm256_extract_epi64(sums, 0)) + static_cast<uint64_t>(_mm256_extract_epi64(sums, 1)) +
                 static_cast<uint64_t>(_mm256_extract_epi64(sums, 2)) + static_cast<uint64_t>(_mm256_extract_epi64(sums, 3));
    }
    for (; j < n; ++j) total += p[j] == b;
    return total;
}

// The byte sought is the line feed, and n counts from 1: n = 1 asks for the first one. Zero, or
// more than the input holds, gives nullopt.
VESK_KERNEL_TARGET std::optional<size_t> nth_byte_avx2(std::string_view bytes, size_t n) {
    return blocks::nth_byte<Ops>(bytes, n);
}

// Counts from the end, so n = 1 is the last line feed, but the result is still an offset from the
// start.
VESK_KERNEL_TARGET std::optional<size_t> nth_byte_back_avx2(std::string_view bytes, size_t n) {
    return blocks::nth_byte_back<Ops>(bytes, n);
}

VESK_KERNEL_TARGET size_t space_run_avx2(std::string_view bytes) { return blocks::run<Ops, blocks::Class::Space>(bytes); }
VESK_KERNEL_TARGET size_t nonspace_run_avx2(std::string_view bytes) {
    return blocks::run<Ops, blocks::Class::NonSpace>(bytes);
}
VESK_KERNEL_TARGET size_t word_run_avx2(std::string_view bytes) { return blocks::run<Ops, blocks::Class::Word>(bytes); }
VESK_KERNEL_TARGET size_t digit_run_avx2(std::string_view bytes) { return blocks::run<Ops, blocks::Class::Digit>(bytes); }

VESK_KERNEL_TARGET std::optional<size_t> digit_find_avx2(std::string_view bytes) { return blocks::digit_find<Ops>(bytes); }

// Spans are half-open offsets, and a min_len of 0 acts as 1. For "ab  cde" and 3 the result is the
// single span 4 to 7.
VESK_KERNEL_TARGET std::vector<Span> nonspace_spans_at_least_avx2(std::string_view bytes, size_t min_len) {
    return blocks::nonspace_spans_at_least<Ops>(bytes, min_len);
}

// Nibble lookups: one byte shuffle per table, ANDed, give the member lanes of a block.
VESK_KERNEL_TARGET size_t ClassTables::run_scan_avx2(std::string_view bytes, size_t threshold) const {
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    const size_t n = bytes.size();
    // The byte shuffle looks up within each 128-bit half separately, so both halves need their own
    // copy of the 16-entry table.
    const __m256i lo_t = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lo.data())));
    const __m256i hi_t = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(hi.data())));
    const __m256i nibble = splat(0x0F);
    const __m256i zero = _mm256_setzero_si256();
    size_t best = 0, cur = 0;
    size_t j = 0;
    for (; j + 32 <= n; j += 32) {
        __m256i v = load(p + j);
        __m256i l = _mm256_shuffle_epi8(lo_t, _mm256_and_si256(v, nibble));
        // There is no per-byte shift, so the 16-bit one drags in bits from the neighbouring byte.
        // The mask removes them, and also keeps bit 7 of the index clear, which would otherwise
        // make the shuffle return 0.
        __m256i h = _mm256_shuffle_epi8(hi_t, _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble));
        uint32_t outside = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_and_si256(l, h), zero)));
        if (outside == 0) {
            // cur carries a run across block borders: 20 members ending one block and 12 opening
            // the next count as 32.
            cur += 32;
        } else {
            cur += static_cast<unsigned>(__builtin_ctz(outside));  // the leading members end the run
            if (cur > best) best = cur;
            // The longest run inside the block: each step shortens every run by one.
            unsigned inner = 0;
            // For member bits 01110110 the values go 00110010, 00010000, 0, so three steps give a
            // longest run of 3.
            for (uint32_t x = ~outside; x; x &= x >> 1) ++inner;
            if (inner > best) best = inner;
            cur = static_cast<unsigned>(__builtin_clz(outside));  // the trailing members start the next
        }
        if (cur > best) best = cur;
        // Stopping here means a result at or above the threshold may be shorter than the longest
        // run; only a result below it is exact.
        if (best >= threshold) return best;
    }
    for (; j < n; ++j) {
        if (contains(p[j])) {
            if (++cur > best) best = cur;
        } else {
            cur = 0;
        }
    }
    return best;
}

// Reads 64 bytes from block, so all of them must be readable. Bit i of the result stands for
// block[i].
VESK_KERNEL_TARGET uint64_t pair_lanes_avx2(const uint8_t* block, uint8_t a, uint8_t b) {
    __m256i va = splat(a), vb = splat(b);
    __m256i lo = load(block), hi = load(block + 32);
    uint64_t m0 = bits(_mm256_or_si256(_mm256_cmpeq_epi8(lo, va), _mm256_cmpeq_epi8(lo, vb)));
    uint64_t m1 = bits(_mm256_or_si256(_mm256_cmpeq_epi8(hi, va), _mm256_cmpeq_epi8(hi, vb)));
    return m0 | (m1 << 32);
}

// Needs 64 readable bytes. The masks are ORed in half by half, which is why c starts zeroed.
VESK_KERNEL_TARGET BlockClasses block_classes_avx2(const uint8_t* block) {
    BlockClasses c{};
    for (size_t half = 0; half < 2; ++half) {
        const uint8_t* p = block + 32 * half;
        const unsigned shift = static_cast<unsigned>(32 * half);
        c.space |= Ops::space(p) << shift;
        c.word |= Ops::word(p) << shift;
        c.digit |= Ops::digit(p) << shift;
    }
    return c;
}

}  // namespace vesk::byte_simd
