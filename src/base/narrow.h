// Checked narrowing of offsets, spans and indices to 32 bits, and saturating float conversions.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "base/panic.h"

namespace vesk {

// Offsets and token indices are unsigned 32-bit; a value that does not fit is an invariant failure.
template <class T>
inline uint32_t to_u32(T value, const char* what = "an offset that fits in 32 bits") {
    static_assert(std::is_integral_v<T>);
    if constexpr (std::is_signed_v<T>) {
        if (value < 0) fatal(what);
    }
    if (static_cast<std::make_unsigned_t<T>>(value) > std::numeric_limits<uint32_t>::max()) fatal(what);
    return static_cast<uint32_t>(value);
}

// Float to integer: saturates at the target's bounds, NaN gives 0.
template <class I, class F>
inline I saturate_cast(F value) {
    static_assert(std::is_integral_v<I> && std::is_floating_point_v<F>);
    if (std::isnan(value)) return 0;
    if (value <= static_cast<F>(std::numeric_limits<I>::min())) return std::numeric_limits<I>::min();
    if (value >= static_cast<F>(std::numeric_limits<I>::max())) return std::numeric_limits<I>::max();
    return static_cast<I>(value);
}

// Sizes and counts that saturate at the largest size_t instead of wrapping.
inline size_t sat_add(size_t a, size_t b) {
    size_t r;
    return __builtin_add_overflow(a, b, &r) ? std::numeric_limits<size_t>::max() : r;
}

inline size_t sat_mul(size_t a, uint64_t b) {
    size_t r;
    return __builtin_mul_overflow(a, b, &r) ? std::numeric_limits<size_t>::max() : r;
}

}  // namespace vesk
