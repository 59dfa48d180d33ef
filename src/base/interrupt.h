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

// Set to SIGNALLED by the signal handler; cleared by the module when a call begins and when it
// has raised the interruption. COUNTING while a test counts polls down (`stop_at_poll`).
extern std::atomic<uint32_t> RAISED;
inline constexpr uint32_t SIGNALLED = 1;
inline constexpr uint32_t COUNTING = 2;

// Called from a signal handler: only a lock-free store.
inline void raise() noexcept { RAISED.store(SIGNALLED, std::memory_order_relaxed); }
inline void clear() noexcept { RAISED.store(0, std::memory_order_relaxed); }
inline bool raised() noexcept { return RAISED.load(std::memory_order_relaxed) == SIGNALLED; }

[[noreturn]] void stop();

// A poll that found the flag up: stops, unless a test's count of polls has not yet run out.
void heard();

// The poll: one relaxed load of a line no thread writes until an interruption, so cheap enough
// for a loop's every step. Never call it from a noexcept frame.
inline void poll() {
    if (RAISED.load(std::memory_order_relaxed) != 0) [[unlikely]]
        heard();
}

// For tests that stop a call at every place it may be stopped: the n-th poll from now (n from 1,
// any thread's) stops as a Ctrl-C would and takes the flag down; 0 takes the count away.
void stop_at_poll(uint64_t n);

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
