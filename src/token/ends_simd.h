// The next live end among the match ends a device reports: the first index i in [from, to)
// whose end lies beyond the index itself (ends[i] > i, compared as signed 32-bit values).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace vesk::ends_simd {

// The caller guarantees to <= ends.size(). `next_match_from` picks the form by the tier:
// AVX-512, AVX2, else the portable loop.
std::optional<size_t> next_match_from(std::span<const int32_t> ends, size_t from, size_t to);
std::optional<size_t> next_match_from_portable(std::span<const int32_t> ends, size_t from, size_t to);
std::optional<size_t> next_match_from_avx2(std::span<const int32_t> ends, size_t from, size_t to);
std::optional<size_t> next_match_from_avx512(std::span<const int32_t> ends, size_t from, size_t to);

}  // namespace vesk::ends_simd
