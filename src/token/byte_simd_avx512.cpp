// The AVX-512 forms (64-byte blocks). Compiled for AVX-512F with AVX-512BW and called only at
// that tier.
#include <immintrin.h>

#include "token/byte_simd.h"

// The byte compares and the mask-to-vector move need avx512bw; avx512f alone covers only wider
// lanes. It has to be defined before byte_simd_blocks.h is included.
#define VESK_KERNEL_TARGET __attribute__((target("avx512f,avx512bw,avx2,bmi,bmi2,popcnt,lzcnt")))

namespace {

VESK_KERNEL_TARGET inline __m512i load(const uint8_t* p) { return _mm512_loadu_si512(p); }
VESK_KERNEL_TARGET inline __m512i splat(uint8_t b) { return _mm512_set1_epi8(static_cast<char>(b)); }

// Compares here yield a mask register directly, bit i for byte i, so no movemask step is needed as
// in the narrower tiers.
struct Ops {
    static constexpr size_t W = 64;
    // A block fills the whole 64-bit mask, so XOR with this is a plain complement.
    static constexpr uint64_t FULL = ~uint64_t{0};
    VESK_KERNEL_TARGET static inline int popcount(uint64_t x) { return __builtin_popcountll(x); }
    VESK_KERNEL_TARGET static inline uint64_t eq(const uint8_t* p, uint8_t b) {
        return _mm512_cmpeq_epi8_mask(load(p), splat(b));
    }
    VESK_KERNEL_TARGET static inline uint64_t eq_lower(const uint8_t* p, uint8_t b) {
        return _mm512_cmpeq_epi8_mask(_mm512_or_si512(load(p), splat(0x20)), splat(b));
    }
    VESK_KERNEL_TARGET static inline uint64_t space(const uint8_t* p) {
        __m512i v = load(p);
        // The wrapping subtraction sends 9 to 13 to 0 to 4 and everything else above 4. AVX-512BW
        // compares unsigned bytes directly, without the minimum used for AVX2.
        uint64_t range = _mm512_cmple_epu8_mask(_mm512_sub_epi8(v, splat(9)), splat(4));
        return (range & ~_mm512_cmpeq_epi8_mask(v, splat(11))) | _mm512_cmpeq_epi8_mask(v, splat(32));
    }
    VESK_KERNEL_TARGET static inline uint64_t digit(const uint8_t* p) {
        return _mm512_cmple_epu8_mask(_mm512_sub_epi8(load(p), splat('0')), splat(9));
    }
    VESK_KERNEL_TARGET static inline uint64_t word(const uint8_t* p) {
        __m512i v = load(p);
        uint64_t digit = _mm512_cmple_epu8_mask(_mm512_sub_epi8(v, splat('0')), splat(9));
        // After the OR and the subtraction 'Z' and 'z' both give 25, the last value let in, and
        // '{' gives 26.
        uint64_t letter = _mm512_cmple_epu8_mask(_mm512_sub_epi8(_mm512_or_si512(v, splat(0x20)), splat('a')), splat(25));
        return digit | letter | _mm512_cmpeq_epi8_mask(v, splat('_'));
    }
};

}  // namespace

#include "token/byte_simd_blocks.h"

namespace vesk::byte_simd {

// A haystack under 64 bytes has no whole block at this width, so the byte loop in blocks::find
// answers it alone.
VESK_KERNEL_TARGET std::optional<size_t> find_avx512(std::string_view haystack, std::string_view needle) {
    return blocks::find<Ops>(haystack, needle);
}

VESK_KERNEL_TARGET std::optional<size_t> find_folded_avx512(std::string_view haystack, std::string_view needle) {
    return blocks::find<Ops, true>(haystack, needle);
}

VESK_KERNEL_TARGET uint64_t count_byte_avx512(std::string_view bytes, uint8_t b) {
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    const size_t n = bytes.size();
    const __m512i want = splat(b);
    const __m512i zero = _mm512_setzero_si512();
    uint64_t total = 0;
    size_t j = 0;
    while (j + 64 <= n) {
        size_t blocks_left = (n - j) / 64;
        // 255 is the most a byte lane can count; a round therefore covers at most 255 * 64 = 16320
        // bytes before the lanes are emptied into total.
        size_t round = blocks_left < 255 ? blocks_left : 255;
        __m512i acc = zero;
        for (size_t k = 0; k < round; ++k, j += 64) {
            // The compare gives a mask, so it is widened back to 0xFF bytes; subtracting those -1
            // values adds one in each matching lane.
            acc = _mm512_sub_epi8(acc, _mm512_movm_epi8(_mm512_cmpeq_epi8_mask(load(p + j), want)));
        }
        // The sum of absolute differences leaves eight 64-bit partial sums, one per group of eight
        // byte lanes.
        uint64_t lanes[8];
        _mm512_storeu_si512(lanes, _mm512_sad_epu8(acc, zero));
        for (uint64_t lane : lanes) total += lane;
    }
    for (; j < n; ++j) total += p[j] == b;
    return total;
}

// With W at 64 the gathering loop in blocks::nth_byte runs once per step, so each mask is a single
// compare. n counts line feeds from 1.
VESK_KERNEL_TARGET std::optional<size_t> nth_byte_avx512(std::string_view bytes, size_t n) {
    return blocks::nth_byte<Ops>(bytes, n);
}

VESK_KERNEL_TARGET std::optional<size_t> nth_byte_back_avx512(std::string_view bytes, size_t n) {
    return blocks::nth_byte_back<Ops>(bytes, n);
}

VESK_KERNEL_TARGET size_t space_run_avx512(std::string_view bytes) { return blocks::run<Ops, blocks::Class::Space>(bytes); }
VESK_KERNEL_TARGET size_t nonspace_run_avx512(std::string_view bytes) {
    return blocks::run<Ops, blocks::Class::NonSpace>(bytes);
}
VESK_KERNEL_TARGET size_t word_run_avx512(std::string_view bytes) { return blocks::run<Ops, blocks::Class::Word>(bytes); }
VESK_KERNEL_TARGET size_t digit_run_avx512(std::string_view bytes) { return blocks::run<Ops, blocks::Class::Digit>(bytes); }

VESK_KERNEL_TARGET std::optional<size_t> digit_find_avx512(std::string_view bytes) { return blocks::digit_find<Ops>(bytes); }

// A block is 64 bytes here, so the search for runs lying inside one block is made only for a
// min_len below 64.
VESK_KERNEL_TARGET std::vector<Span> nonspace_spans_at_least_avx512(std::string_view bytes, size_t min_len) {
    return blocks::nonspace_spans_at_least<Ops>(bytes, min_len);
}

// Unlike the AVX2 form this takes a length, so a short final block can be classified in place,
// without a padded copy.
VESK_KERNEL_TARGET BlockClasses block_classes_avx512(const uint8_t* block, size_t len) {
    // Shifting a 64-bit value by 64 is undefined, so full blocks take their own branch. A len of 5
    // gives binary 11111, and 0 gives an empty mask.
    const __mmask64 live = len >= 64 ? ~__mmask64{0} : (__mmask64{1} << len) - 1;
    // Masked-off bytes are not accessed and cannot fault, so block may have fewer than 64 readable
    // bytes as long as len of them are.
    const __m512i v = _mm512_maskz_loadu_epi8(live, block);
    const uint64_t digit = _mm512_mask_cmple_epu8_mask(live, _mm512_sub_epi8(v, splat('0')), splat(9));
    // No live mask is needed: a zero lane becomes 0x20 and then wraps to 191, well above 25.
    const uint64_t letter =
        _mm512_cmple_epu8_mask(_mm512_sub_epi8(_mm512_or_si512(v, splat(0x20)), splat('a')), splat(25));
    const uint64_t under = _mm512_cmpeq_epi8_mask(v, splat('_'));
    // A zero lane wraps to 247 here and so stays out of the range.
    const uint64_t range = _mm512_cmple_epu8_mask(_mm512_sub_epi8(v, splat(9)), splat(4));
    const uint64_t space = (range & ~_mm512_cmpeq_epi8_mask(v, splat(11))) | _mm512_cmpeq_epi8_mask(v, splat(32));
    // Masked-off lanes read as zero bytes, which are in no class.
    return BlockClasses{space, digit | letter | under, digit};
}

// The load is unmasked, so 64 bytes must be readable at block, whatever part of the result the
// caller uses.
VESK_KERNEL_TARGET uint64_t pair_lanes_512(const uint8_t* block, uint8_t a, uint8_t b) {
    __m512i v = load(block);
    return _mm512_cmpeq_epi8_mask(v, splat(a)) | _mm512_cmpeq_epi8_mask(v, splat(b));
}

}  // namespace vesk::byte_simd
