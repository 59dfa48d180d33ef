// Stopping a long call when the user interrupts it (Ctrl-C). The module's signal handler raises
// the flag; the loops that can run long over a large input poll it between pieces of work and
// unwind with Interrupted, as the fatal path unwinds with Panic. Nothing half-done is returned:
// the unwind passes every result on its way out, through the scheduler's joins as any exception
// of a leaf does, and the module turns it into KeyboardInterrupt.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vesk::interrupt {

struct Interrupted {};

// Set (to a non-zero value) by the signal handler; cleared by the module when a call begins and
// when it has raised the interruption.
extern std::atomic<uint32_t> RAISED;

// Called from a signal handler: only a lock-free store.
inline void raise() noexcept { RAISED.store(1, std::memory_order_relaxed); }
inline void clear() noexcept { RAISED.store(0, std::memory_order_relaxed); }
inline bool raised() noexcept { return RAISED.load(std::memory_order_relaxed) != 0; }

[[noreturn]] void stop();

// The poll: one relaxed load of a line no thread writes until an interruption, so cheap enough
// for a loop's every step. Never call it from a noexcept frame.
inline void poll() {
    if (raised()) [[unlikely]]
        stop();
}

// `v` made n copies of `value`, filled a slice at a time with a poll between: the first touch of
// gigabytes of fresh pages takes seconds.
template <class T>
void assign_polled(std::vector<T>& v, size_t n, const T& value) {
    constexpr size_t SLICE = (size_t{64} << 20) / sizeof(T);
    v.clear();
    v.reserve(n);
    while (v.size() < n) {
        poll();
        v.insert(v.end(), std::min(SLICE, n - v.size()), value);
    }
}

}  // namespace vesk::interrupt
