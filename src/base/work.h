// How much work the engines did, in steps of about the same cost each: a state moved through a
// node, a walker step, a thread stepped over a token, a byte lexed. Time says the same on an idle
// machine, but on a busy or slow one it moves with whatever else runs; a count does not. The
// scaling check judges how these counts grow with the input, so a scan that grows faster than its
// input fails on every machine and one that only misses the caches fails on none.
//
// Each thread adds to a slot of its own with a plain load and store (no locked instruction on the
// engines' paths); `total` adds up every slot, and a thread that ends hands its count on first.
#pragma once

#include <atomic>
#include <cstdint>

namespace vesk::work {

struct Slot {
    std::atomic<uint64_t> steps{0};
};

// This thread's slot, enrolled on its first step.
extern constinit thread_local Slot* MINE;
Slot& enrol();

inline void add(uint64_t steps) {
    Slot* slot = MINE;
    if (slot == nullptr) [[unlikely]]
        slot = &enrol();
    slot->steps.store(slot->steps.load(std::memory_order_relaxed) + steps, std::memory_order_relaxed);
}

// Every step counted in this process so far, by every thread.
uint64_t total();

}  // namespace vesk::work

// The same total for a reader outside the module's Python API (the scaling check reads it with
// ctypes): a count for checks, never an answer.
extern "C" uint64_t vesk_engine_work();

namespace vesk::work {

// Steps a hot loop counts in a local and adds once, when it ends (by any return or unwind).
struct Tally {
    uint64_t steps = 0;
    Tally() = default;
    Tally(const Tally&) = delete;
    Tally& operator=(const Tally&) = delete;
    ~Tally() {
        if (steps != 0) add(steps);
    }
};

}  // namespace vesk::work
