// Latches: how the owner of a job learns that it has run.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "vantrel/sleep.h"

namespace vantrel::sched::latch {

inline constexpr uint8_t UNSET = 0, SLEEPY = 1, SLEEPING = 2, SET = 3;

// An outside thread that borrowed an external slot waits on this.
struct SpinLatch {
    std::shared_ptr<sleep::Parker> parker;
    std::atomic<uint8_t> state{UNSET};

    explicit SpinLatch(std::shared_ptr<sleep::Parker> p) : parker(std::move(p)) {}
    bool probe() const { return state.load(std::memory_order_acquire) == SET; }
    void set();
};

// A pool worker waiting for the B half of its own join: the owner's parker address with the
// state in the two low bits.
struct JoinLatch {
    std::atomic<uintptr_t> word;

    explicit JoinLatch(sleep::Parker* owner) : word(reinterpret_cast<uintptr_t>(owner)) {}
    uint8_t state() const { return uint8_t(word.load(std::memory_order_acquire) & 3); }
    bool probe() const { return state() == SET; }
    sleep::Parker* owner() const { return reinterpret_cast<sleep::Parker*>(word.load() & ~uintptr_t(3)); }
    // Owner transition from -> to; false when the state was not `from`.
    bool transition(uint8_t from, uint8_t to);
    void set();
};

// An outside thread that found no free external slot waits on this.
struct LockLatch {
    std::atomic<sleep::ThreadHandle*> thread{nullptr};
    std::atomic<bool> is_set{false};

    bool probe() const { return is_set.load(std::memory_order_acquire); }
    void set();
    void wait();
    void wait_spin_then_monitor(uint64_t spins);
};

}  // namespace vantrel::sched::latch
