// Parking threads on futex words, the per-thread wake record, and the wait strategies.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

namespace vantrel::sched::sleep {

// The park word of one thread. A thread's handle stays valid after the thread exits (records
// are recycled, never freed), so a late unpark at worst wakes the next owner spuriously, which
// every wait tolerates.
struct ThreadHandle {
    std::atomic<int32_t> state{0};  // 0 empty, 1 notified, -1 parked
    std::atomic<uint64_t> tid{0};
};

// The calling thread's handle.
ThreadHandle* current_thread();
// Parks the calling thread until unparked (spurious returns allowed).
void park();
void unpark(ThreadHandle* t);
// A process-unique number for the calling thread.
uint64_t thread_id();

enum class WaitStrategy : uint8_t { StdPark = 0, Waitpkg = 1, Monitorx = 2 };
inline constexpr uint8_t NO_STRATEGY = 255;

// The wake record of a sleeping thread; fills one cache line.
struct alignas(64) Parker {
    ThreadHandle* thread = nullptr;
    std::atomic<uint64_t> wake_counter{0};
    std::atomic<uint64_t> wake_stamp{0};  // 0 none wanted, 1 wanted, else the waker's TSC
    uint32_t spin_rounds = 0;
    uint8_t pinned = NO_STRATEGY;
    std::atomic<bool> shutdown{false};

    // Waker side: stamp if asked, count the wake, unpark.
    void wake();
    // Waits with MONITORX on wake_counter while it equals `expected` (falls back to parking).
    void wait_via_monitorx(uint64_t expected);
};
static_assert(sizeof(Parker) == 64);

std::shared_ptr<Parker> make_parker(uint32_t spin_rounds, uint8_t pinned);

// The instructions a MONITORX wait is made of: arm the monitor on an address, wait at most so
// many TSC ticks, read the TSC, park the thread. Tests stand in for a processor that has them.
struct MonitorxOps {
    void (*arm)(const void* addr);
    void (*wait)(uint32_t ticks);
    uint64_t (*tsc)();
    void (*park)();
};
// Parker::wait_via_monitorx over the given instructions.
void wait_via_monitorx_with(Parker& p, uint64_t expected, const MonitorxOps& ops);

// Process-wide monitor health.
extern std::atomic<bool> MONITOR_HOLDS;
extern std::atomic<uint32_t> MONITOR_DOUBTS;

struct WaitController {
    std::atomic<uint64_t> samples{0};
    std::atomic<uint32_t> mode{0};
    std::atomic<uint32_t> period{64};
    std::atomic<int32_t> score{0};

    static WaitStrategy pick();
    // (strategy, candidate) when this wait should be sampled.
    static std::optional<std::pair<WaitStrategy, uint8_t>> sample_plan();
    static void record(uint8_t candidate, uint64_t latency_ns);
    // The sampling core, without the processor gate (tests drive it directly).
    static std::pair<WaitStrategy, uint8_t> sample_plan_ungated_step(bool& sampled);
};
extern WaitController WAIT_CONTROLLER;
void reset_thread_probe();

// One processor yield, timed; a yield of 2 ms or more marks the host oversubscribed.
uint64_t timed_yield();
// Whether a long yield was seen in the last 10 ms.
bool recently_oversubscribed();
extern std::atomic<uint64_t> LAST_LONG_YIELD_NS;
void note_yield_duration(uint64_t d_ns);

// Reports the wake latency of a sampled wait (wake stamping) to the controller.
void finish_stamped_wait(Parker& p, uint8_t candidate);

// Waits once with the strategy: OS park, or repeated timed monitor waits on the wake counter
// while `keep_waiting()` holds.
template <class Keep>
void wait_with(WaitStrategy s, Parker& p, uint64_t expected, Keep keep_waiting);
void umwait_once(const std::atomic<uint64_t>& word, uint64_t expected, uint64_t ticks);
void mwaitx_once(const std::atomic<uint64_t>& word, uint64_t expected, uint64_t ticks, uint32_t hint);

}  // namespace vantrel::sched::sleep

namespace vantrel::sched::sleep {
template <class Keep>
void wait_with(WaitStrategy s, Parker& p, uint64_t expected, Keep keep_waiting) {
    switch (s) {
        case WaitStrategy::StdPark:
            park();
            return;
        case WaitStrategy::Waitpkg:
            while (p.wake_counter.load() == expected && !p.shutdown.load() && keep_waiting())
                umwait_once(p.wake_counter, expected, 20000000);
            return;
        case WaitStrategy::Monitorx:
            while (p.wake_counter.load() == expected && !p.shutdown.load() && keep_waiting())
                p.wait_via_monitorx(expected);
            return;
    }
}
}  // namespace vantrel::sched::sleep
