// The block scheme shared by the vector forms, written once over a tier's block operations.
// Included only by the tier translation units, each of which defines VESK_KERNEL_TARGET (its
// target attribute) and a struct Ops before including it:
//   W                      block width in bytes (16, 32 or 64)
//   FULL                   the mask of a block whose every byte is set
//   eq(p, b)               mask of the block's bytes equal to b
//   eq_lower(p, b)         mask of the block's bytes that equal b once OR-ed with 0x20
//   space(p), word(p), digit(p)   masks of the block's bytes in each class
//   popcount(mask)         number of set bits (SSE2 has no population-count instruction)
// Every form loads only whole blocks inside the slice and finishes the remainder with a byte
// loop or on a padded copy of it, so nothing outside the slice is read.
#pragma once

#ifndef VESK_KERNEL_TARGET
#error "byte_simd_blocks.h is included by the tier translation units only"
#endif

#include <cstring>

#include "token/byte_simd.h"

namespace {
namespace blocks {

using vesk::byte_simd::Span;

inline const uint8_t* bytes_of(std::string_view s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// Lanes equal to the needle byte b; folded, a lower-case letter b takes both cases.
template <class Ops, bool Folded>
VESK_KERNEL_TARGET inline uint64_t needle_eq(const uint8_t* p, uint8_t b) {
    if constexpr (Folded) {
        if (b >= 'a' && b <= 'z') return Ops::eq_lower(p, b);
    }
    return Ops::eq(p, b);
}

// Whether a haystack byte is the needle byte b, as needle_eq tests a lane.
template <bool Folded>
inline bool byte_is(uint8_t h, uint8_t b) {
    if constexpr (Folded) {
        if (b >= 'a' && b <= 'z') return (h | 0x20) == b;
    }
    return h == b;
}

template <bool Folded>
inline bool same_at(const uint8_t* h, const uint8_t* nd, size_t m) {
    if constexpr (Folded) return vesk::byte_simd::same_folded(h, nd, m);
    return std::memcmp(h, nd, m) == 0;
}

// Only the first and last needle bytes are compared a block at a time; each lane where both
// agree is checked whole.
template <class Ops, bool Folded = false>
VESK_KERNEL_TARGET inline std::optional<size_t> find(std::string_view haystack, std::string_view needle) {
    const size_t n = haystack.size(), m = needle.size();
    if (m == 0) return size_t{0};
    if (n < m) return std::nullopt;
    const uint8_t* h = bytes_of(haystack);
    const uint8_t* nd = bytes_of(needle);
    const uint8_t first = nd[0], last = nd[m - 1];
    const size_t last_start = n - m;
    size_t j = 0;
    // Four blocks at a time while no candidate shows; the same blocks are looked at one by one
    // as soon as one does.
    while (n >= j + 4 * Ops::W + m - 1) {
        constexpr auto eq = needle_eq<Ops, Folded>;
        uint64_t any = (eq(h + j, first) & eq(h + j + m - 1, last)) |
                       (eq(h + j + Ops::W, first) & eq(h + j + Ops::W + m - 1, last)) |
                       (eq(h + j + 2 * Ops::W, first) & eq(h + j + 2 * Ops::W + m - 1, last)) |
                       (eq(h + j + 3 * Ops::W, first) & eq(h + j + 3 * Ops::W + m - 1, last));
        if (any) break;
        j += 4 * Ops::W;
    }
    for (; j + Ops::W <= n; j += Ops::W) {
        uint64_t mask = needle_eq<Ops, Folded>(h + j, first);
        // Filter by the last byte too where that block still lies inside the haystack.
        if (n >= j + m + Ops::W - 1) mask &= needle_eq<Ops, Folded>(h + j + m - 1, last);
        while (mask) {
            size_t s = j + static_cast<size_t>(__builtin_ctzll(mask));
            if (s > last_start) break;
            if (same_at<Folded>(h + s, nd, m)) return s;
            mask &= mask - 1;
        }
    }
    // The tail past the last whole block (all of a haystack shorter than a block, a short line):
    // the first and last bytes filter here too, before a whole comparison.
    for (size_t s = j; s <= last_start; ++s) {
        if (byte_is<Folded>(h[s], first) && byte_is<Folded>(h[s + m - 1], last) && same_at<Folded>(h + s, nd, m))
            return s;
    }
    return std::nullopt;
}

template <class Ops>
VESK_KERNEL_TARGET inline std::optional<size_t> nth_byte(std::string_view bytes, size_t n) {
    if (n == 0) return std::nullopt;
    const uint8_t* p = bytes_of(bytes);
    const size_t len = bytes.size();
    size_t j = 0;
    // Narrow blocks are gathered four or two at a time into one 64-bit mask, so that one
    // population count serves 64 bytes.
    for (; j + 64 <= len; j += 64) {
        uint64_t mask = 0;
        for (size_t g = 0; g < 64 / Ops::W; ++g) mask |= Ops::eq(p + j + g * Ops::W, '\n') << (g * Ops::W);
        size_t c = static_cast<size_t>(Ops::popcount(mask));
        if (c >= n) {
            for (size_t i = 1; i < n; ++i) mask &= mask - 1;
            return j + static_cast<size_t>(__builtin_ctzll(mask));
        }
        n -= c;
    }
    for (; j + Ops::W <= len; j += Ops::W) {
        uint64_t mask = Ops::eq(p + j, '\n');
        size_t c = static_cast<size_t>(Ops::popcount(mask));
        if (c >= n) {
            for (size_t i = 1; i < n; ++i) mask &= mask - 1;
            return j + static_cast<size_t>(__builtin_ctzll(mask));
        }
        n -= c;
    }
    for (; j < len; ++j) {
        if (p[j] == '\n' && --n == 0) return j;
    }
    return std::nullopt;
}

template <class Ops>
VESK_KERNEL_TARGET inline std::optional<size_t> nth_byte_back(std::string_view bytes, size_t n) {
    if (n == 0) return std::nullopt;
    const uint8_t* p = bytes_of(bytes);
    size_t end = bytes.size();
    while (end >= 64) {
        size_t start = end - 64;
        uint64_t mask = 0;
        for (size_t g = 0; g < 64 / Ops::W; ++g) mask |= Ops::eq(p + start + g * Ops::W, '\n') << (g * Ops::W);
        size_t c = static_cast<size_t>(Ops::popcount(mask));
        if (c >= n) {
            for (size_t i = 1; i < n; ++i) mask &= ~(uint64_t{1} << (63 - __builtin_clzll(mask)));
            return start + static_cast<size_t>(63 - __builtin_clzll(mask));
        }
        n -= c;
        end = start;
    }
    while (end >= Ops::W) {
        size_t start = end - Ops::W;
        uint64_t mask = Ops::eq(p + start, '\n');
        size_t c = static_cast<size_t>(Ops::popcount(mask));
        if (c >= n) {
            for (size_t i = 1; i < n; ++i) mask &= ~(uint64_t{1} << (63 - __builtin_clzll(mask)));
            return start + static_cast<size_t>(63 - __builtin_clzll(mask));
        }
        n -= c;
        end = start;
    }
    for (size_t i = end; i-- > 0;) {
        if (p[i] == '\n' && --n == 0) return i;
    }
    return std::nullopt;
}

enum class Class { Space, NonSpace, Word, Digit };

template <Class C>
inline bool member(uint8_t b) {
    if constexpr (C == Class::Space) return vesk::byte_simd::is_space(b);
    if constexpr (C == Class::NonSpace) return !vesk::byte_simd::is_space(b);
    if constexpr (C == Class::Word) return vesk::byte_simd::is_word(b);
    if constexpr (C == Class::Digit) return vesk::byte_simd::is_digit(b);
}

template <class Ops, Class C>
VESK_KERNEL_TARGET inline uint64_t member_mask(const uint8_t* p) {
    if constexpr (C == Class::Space) return Ops::space(p);
    if constexpr (C == Class::NonSpace) return Ops::space(p) ^ Ops::FULL;
    if constexpr (C == Class::Word) return Ops::word(p);
    if constexpr (C == Class::Digit) return Ops::digit(p);
}

// Length of the run of class members at the start.
template <class Ops, Class C>
VESK_KERNEL_TARGET inline size_t run(std::string_view bytes) {
    const uint8_t* p = bytes_of(bytes);
    const size_t n = bytes.size();
    size_t j = 0;
    for (; j + Ops::W <= n; j += Ops::W) {
        uint64_t stop = member_mask<Ops, C>(p + j) ^ Ops::FULL;
        if (stop) return j + static_cast<size_t>(__builtin_ctzll(stop));
    }
    while (j < n && member<C>(p[j])) ++j;
    return j;
}

template <class Ops>
VESK_KERNEL_TARGET inline std::optional<size_t> digit_find(std::string_view bytes) {
    const uint8_t* p = bytes_of(bytes);
    const size_t n = bytes.size();
    size_t j = 0;
    for (; j + Ops::W <= n; j += Ops::W) {
        uint64_t hit = Ops::digit(p + j);
        if (hit) return j + static_cast<size_t>(__builtin_ctzll(hit));
    }
    for (; j < n; ++j) {
        if (vesk::byte_simd::is_digit(p[j])) return j;
    }
    return std::nullopt;
}

// Whether the block holds m consecutive non-whitespace bytes strictly between its first and
// last whitespace bytes: the runs-of-ones mask is narrowed by doubling shifts.
VESK_KERNEL_TARGET inline bool has_inner_run(uint64_t ws, size_t first, size_t last, size_t m) {
    uint64_t below_last = (uint64_t{1} << last) - 1;
    uint64_t above_first = first == 63 ? 0 : ~((uint64_t{2} << first) - 1);
    uint64_t y = ~ws & below_last & above_first;
    for (size_t k = 1; k < m;) {  // a fixed number of steps for a given m: no data-dependent branch
        size_t shift = k < m - k ? k : m - k;
        y &= y >> shift;
        k += shift;
    }
    return y != 0;
}

template <class Ops>
VESK_KERNEL_TARGET inline std::vector<Span> nonspace_spans_at_least(std::string_view bytes, size_t min_len) {
    const uint8_t* p = bytes_of(bytes);
    const size_t n = bytes.size();
    const size_t m = min_len < 1 ? 1 : min_len;
    std::vector<Span> out;
    size_t run_start = 0;
    // The tail is one more block, padded with spaces: the first pad ends the last run at the
    // input's end as a space there would, and the pads hold no run between them.
    alignas(64) uint8_t tail[Ops::W];
    for (size_t j = 0; j < n; j += Ops::W) {
        uint64_t ws;
        if (j + Ops::W <= n) {
            ws = Ops::space(p + j);
        } else {
            std::memset(tail, ' ', Ops::W);
            std::memcpy(tail, p + j, n - j);
            ws = Ops::space(tail);
        }
        if (!ws) continue;  // the current run goes on
        size_t first = static_cast<size_t>(__builtin_ctzll(ws));
        size_t last = static_cast<size_t>(63 - __builtin_clzll(ws));
        if (j + first - run_start >= m) out.emplace_back(run_start, j + first);
        // A run between two whitespace bytes of one block is shorter than the block, so with a
        // long minimum only the first and last whitespace bytes matter.
        if (m < Ops::W && has_inner_run(ws, first, last, m)) {
            size_t prev = first;
            for (uint64_t rest = ws & (ws - 1); rest; rest &= rest - 1) {
                size_t k = static_cast<size_t>(__builtin_ctzll(rest));
                if (k - prev - 1 >= m) out.emplace_back(j + prev + 1, j + k);
                prev = k;
            }
        }
        run_start = j + last + 1;
    }
    // After a padded tail the last run has been closed by its first pad.
    if (run_start <= n && n - run_start >= m) out.emplace_back(run_start, n);
    return out;
}

}  // namespace blocks
}  // namespace
