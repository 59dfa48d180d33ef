// Small shared pieces of the scheduler: its own fatal path, the unit type of void halves, and
// the processor hints every wait uses. vantrel depends on nothing else in the project.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace vantrel {

// An invariant of the scheduler failed. Carries the fixed message; callers never catch it
// except to carry it to the thread that asked for the work.
struct Panic : std::logic_error {
    using std::logic_error::logic_error;
};

[[noreturn]] void fatal(const std::string& message);

// The result of a half whose function returns nothing.
struct Unit {
    bool operator==(const Unit&) const = default;
};

template <class F>
using ResultOf = std::conditional_t<std::is_void_v<std::invoke_result_t<F&>>, Unit,
                                    std::invoke_result_t<F&>>;

template <class F>
ResultOf<F> call_unit(F& f) {
    if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
        f();
        return Unit{};
    } else {
        return f();
    }
}

inline void cpu_relax() { __builtin_ia32_pause(); }

inline uint64_t rdtsc() { return __builtin_ia32_rdtsc(); }

inline uint64_t sat_mul(uint64_t a, uint64_t b) {
    uint64_t r;
    return __builtin_mul_overflow(a, b, &r) ? UINT64_MAX : r;
}

inline uint64_t sat_add(uint64_t a, uint64_t b) {
    uint64_t r;
    return __builtin_add_overflow(a, b, &r) ? UINT64_MAX : r;
}

// Monotonic clock in ns (0 origin is the boot; only differences matter).
uint64_t mono_ns();

}  // namespace vantrel
