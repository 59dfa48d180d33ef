// Byte kernels: the simple questions asked of raw bytes on hot paths (where is this needle, how
// long is this run of whitespace or word bytes, where is the n-th line feed, which positions of
// a block hold a quote). Each kernel has a portable form, which defines its result, and vector
// forms for the CPU tiers; every form returns exactly what the portable form returns. Offsets
// are byte offsets from the start of the slice given.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "token/isa.h"

namespace vesk::byte_simd {

// (start, end), end exclusive.
using Span = std::pair<size_t, size_t>;

// The byte classes every kernel and the lexer's own scalar loops share. Vertical tab (11) is
// not whitespace; no byte of 0x80 and above is in any class.
inline bool is_space(uint8_t b) { return b == 32 || (b >= 9 && b <= 13 && b != 11); }
inline bool is_digit(uint8_t b) { return b >= '0' && b <= '9'; }
inline bool is_word(uint8_t b) {
    return is_digit(b) || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == '_';
}

// ---- Entry points that dispatch on the tier themselves ----

// Leftmost occurrence; an empty needle is found at 0 (also in an empty haystack), a needle
// longer than the haystack nowhere.
std::optional<size_t> find(std::string_view haystack, std::string_view needle);
std::optional<size_t> find_portable(std::string_view haystack, std::string_view needle);
std::optional<size_t> find_sse2(std::string_view haystack, std::string_view needle);
std::optional<size_t> find_avx2(std::string_view haystack, std::string_view needle);
std::optional<size_t> find_avx512(std::string_view haystack, std::string_view needle);

// A byte as a folded search reads it: ASCII letters in lower case, every other byte as it is.
inline uint8_t fold_byte(uint8_t b) { return (b >= 'A' && b <= 'Z') ? static_cast<uint8_t>(b | 0x20) : b; }
// Whether m bytes at h equal the folded needle nd once folded.
inline bool same_folded(const uint8_t* h, const uint8_t* nd, size_t m) {
    for (size_t i = 0; i < m; ++i)
        if (fold_byte(h[i]) != nd[i]) return false;
    return true;
}
// `find` with ASCII letters in either case: the leftmost stretch that folds to the needle, which
// must be given folded (no upper-case ASCII letter; a needle that holds one is found nowhere).
// Bytes from 0x80 up compare as they are.
std::optional<size_t> find_folded(std::string_view haystack, std::string_view folded_needle);
std::optional<size_t> find_folded_portable(std::string_view haystack, std::string_view folded_needle);
std::optional<size_t> find_folded_sse2(std::string_view haystack, std::string_view folded_needle);
std::optional<size_t> find_folded_avx2(std::string_view haystack, std::string_view folded_needle);
std::optional<size_t> find_folded_avx512(std::string_view haystack, std::string_view folded_needle);

// Every start of the needle, ascending, overlapping ones included; empty for an empty needle.
// `folded`: with `find_folded`, the needle given folded.
std::vector<size_t> find_all_one_pass(std::string_view haystack, std::string_view needle, bool folded = false);

uint64_t count_byte(std::string_view bytes, uint8_t b);
uint64_t count_byte_portable(std::string_view bytes, uint8_t b);
uint64_t count_byte_sse2(std::string_view bytes, uint8_t b);
uint64_t count_byte_avx2(std::string_view bytes, uint8_t b);
uint64_t count_byte_avx512(std::string_view bytes, uint8_t b);

// The n-th line feed from the start (n from 1); none for n = 0 or fewer than n line feeds.
std::optional<size_t> nth_byte(std::string_view bytes, size_t n);
std::optional<size_t> nth_byte_portable(std::string_view bytes, size_t n);
std::optional<size_t> nth_byte_sse2(std::string_view bytes, size_t n);
std::optional<size_t> nth_byte_avx2(std::string_view bytes, size_t n);
std::optional<size_t> nth_byte_avx512(std::string_view bytes, size_t n);

// The n-th line feed counted back from the end (n = 1 is the last one).
std::optional<size_t> nth_byte_back(std::string_view bytes, size_t n);
std::optional<size_t> nth_byte_back_portable(std::string_view bytes, size_t n);
std::optional<size_t> nth_byte_back_sse2(std::string_view bytes, size_t n);
std::optional<size_t> nth_byte_back_avx2(std::string_view bytes, size_t n);
std::optional<size_t> nth_byte_back_avx512(std::string_view bytes, size_t n);

// ---- Runs at the start of a slice: AVX-512, AVX2, else the portable loop ----
// Each plain name picks by the tier: AVX-512, AVX2, and the portable loop below them.

size_t space_run(std::string_view bytes);
size_t space_run_portable(std::string_view bytes);
size_t space_run_avx2(std::string_view bytes);
size_t space_run_avx512(std::string_view bytes);

size_t nonspace_run(std::string_view bytes);
size_t nonspace_run_portable(std::string_view bytes);
size_t nonspace_run_avx2(std::string_view bytes);
size_t nonspace_run_avx512(std::string_view bytes);

size_t word_run(std::string_view bytes);
size_t word_run_portable(std::string_view bytes);
size_t word_run_avx2(std::string_view bytes);
size_t word_run_avx512(std::string_view bytes);

// The lexer's byte classes of one block of up to 64 bytes, as bit masks (bit i for byte i; bits
// at and past the block's length are clear): what the lexing loop reads its run ends from.
struct BlockClasses {
    uint64_t space;  // 9 10 12 13 32
    uint64_t word;  // A-Z a-z 0-9 _
    uint64_t digit;  // 0-9
};
BlockClasses block_classes(const uint8_t* block, size_t len);
BlockClasses block_classes_portable(const uint8_t* block, size_t len);
// Exactly 64 bytes.
BlockClasses block_classes_avx2(const uint8_t* block);
// Up to 64 bytes: a shorter block is read under a load mask, never past its end.
BlockClasses block_classes_avx512(const uint8_t* block, size_t len);

size_t digit_run(std::string_view bytes);
size_t digit_run_portable(std::string_view bytes);
size_t digit_run_avx2(std::string_view bytes);
size_t digit_run_avx512(std::string_view bytes);

// First ASCII digit.
std::optional<size_t> digit_find(std::string_view bytes);
std::optional<size_t> digit_find_portable(std::string_view bytes);
std::optional<size_t> digit_find_avx2(std::string_view bytes);
std::optional<size_t> digit_find_avx512(std::string_view bytes);

// Every maximal run of non-whitespace bytes at least max(min_len, 1) long, ascending.
std::vector<Span> nonspace_spans_at_least(std::string_view bytes, size_t min_len);
std::vector<Span> nonspace_spans_at_least_portable(std::string_view bytes, size_t min_len);
std::vector<Span> nonspace_spans_at_least_avx2(std::string_view bytes, size_t min_len);
std::vector<Span> nonspace_spans_at_least_avx512(std::string_view bytes, size_t min_len);

// A set of bytes as two nibble tables: b is a member when lo[b % 16] & hi[b / 16] is not 0.
struct ClassTables {
    std::array<uint8_t, 16> lo{};
    std::array<uint8_t, 16> hi{};

    // Tables for a set of ASCII bytes (bytes of 0x80 and above in `members` are ignored).
    static ClassTables of_ascii(std::string_view members);
    bool contains(uint8_t b) const { return (lo[b & 15] & hi[b >> 4]) != 0; }

    // The longest run of member bytes when it is below the threshold; otherwise some value at
    // least the threshold (the scan may stop early). Only the comparison with the threshold is
    // the same across forms.
    size_t run_scan(std::string_view bytes, size_t threshold) const;
    size_t run_scan_portable(std::string_view bytes, size_t threshold) const;
    size_t run_scan_avx2(std::string_view bytes, size_t threshold) const;
};

// ---- Pair lanes: bit i set when byte i of the block is a or b ----

// Any block of up to 64 bytes.
uint64_t pair_lanes_portable(const uint8_t* block, size_t len, uint8_t a, uint8_t b);
// Exactly 64 bytes.
uint64_t pair_lanes_avx2(const uint8_t* block, uint8_t a, uint8_t b);
uint64_t pair_lanes_512(const uint8_t* block, uint8_t a, uint8_t b);

// A forward cursor over the positions of a text holding A or B, one 64-byte block mask at a
// time; a full block goes through the tier's pair lanes, a partial last block (or any block
// below AVX2) through the byte loop. Each block is read at most once while the cursor moves
// forward.
template <uint8_t A, uint8_t B>
struct PairPositions {
    std::string_view text;
    size_t block_start = 0;   // a multiple of 64
    uint64_t block_mask = 0;  // bit i: the byte at block_start + i is A or B
    isa::Tier tier = isa::Tier::Portable;

    static PairPositions make(std::string_view text) { return make(text, isa::tier()); }
    static PairPositions make(std::string_view text, isa::Tier t) {
        PairPositions c;
        c.text = text;
        c.tier = t;
        c.load(0);
        return c;
    }

    // A cursor that reads its first block only when first asked: most lines a lexer is given
    // hold no double quote, and then never ask.
    static PairPositions unread(std::string_view text) {
        PairPositions c;
        c.text = text;
        c.tier = isa::tier();
        c.block_start = SIZE_MAX;  // below every position asked for: the first ask loads
        return c;
    }

    uint64_t mask_at(size_t start) const {
        const auto* p = reinterpret_cast<const uint8_t*>(text.data()) + start;
        size_t len = std::min<size_t>(64, text.size() - start);
        if (len == 64) {
            if (tier == isa::Tier::Avx512) return pair_lanes_512(p, A, B);
            if (tier == isa::Tier::Avx2) return pair_lanes_avx2(p, A, B);
        }
        return pair_lanes_portable(p, len, A, B);
    }

    void load(size_t start) {
        block_start = start;
        block_mask = start < text.size() ? mask_at(start) : 0;
    }

    // The first position at or after pos holding A or B.
    std::optional<size_t> next_at_or_after(size_t pos) {
        if (pos >= text.size()) return std::nullopt;
        if (pos < block_start || pos - block_start >= 64) load(pos & ~size_t{63});
        uint64_t m = block_mask & (~uint64_t{0} << (pos - block_start));
        if (m) return block_start + static_cast<size_t>(__builtin_ctzll(m));
        for (;;) {
            block_start += 64;
            if (block_start >= text.size()) {
                block_mask = 0;
                return std::nullopt;
            }
            block_mask = mask_at(block_start);
            if (block_mask) return block_start + static_cast<size_t>(__builtin_ctzll(block_mask));
        }
    }
};

using QuoteApostrophePositions = PairPositions<'"', '\''>;
using QuoteNewlinePositions = PairPositions<'"', '\n'>;

// ---- Searches of whole inputs split over the worker threads ----

// The same list as find_all_one_pass; the haystack is searched in about four pieces per
// available thread on the parallel fill.
std::vector<size_t> find_all_across(std::string_view haystack, std::string_view needle, bool folded = false);

// The same number as count_byte; inputs of 4 MiB and more are counted in pieces.
uint64_t count_byte_across(std::string_view bytes, uint8_t b);

}  // namespace vesk::byte_simd
