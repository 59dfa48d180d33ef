/*
 * Puts worker threads to sleep and wakes them, by futex parking or by CPU instructions that watch
 * a cache line. Each thread has a recycled handle whose state word carries one wake token, and a
 * Parker adds a wake counter and a time stamp on top. The wait controller has threads sample
 * parking and MONITORX in pairs, turns the measured wake latencies into votes on a shared score,
 * and lets that score set the mode that pick reads. Long yields are noted separately as a sign
 * that the machine is oversubscribed.
 */
#include "vantrel/sleep.h"

#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <x86intrin.h>

#include <algorithm>
#include <ctime>
#include <mutex>
#include <vector>

#include "vantrel/base.h"
#include "vantrel/clock.h"
#include "vantrel/cpu_info.h"
#include "vantrel/trace.h"

namespace vantrel::sched::sleep {

namespace {
std::atomic<uint64_t> NEXT_TID{1};

// Handles are recycled when threads exit and never freed, so a waker may always touch one.
std::mutex FREE_LOCK;
// The list is allocated and not destroyed, so a thread that exits during static destruction can
// still hand its handle back.
std::vector<ThreadHandle*>& free_list() {
    static auto* list = new std::vector<ThreadHandle*>();
    return *list;
}

struct HandleHolder {
    ThreadHandle* h = nullptr;
    ~HandleHolder() {
        if (!h) return;
        std::lock_guard<std::mutex> g(FREE_LOCK);
        free_list().push_back(h);
    }
};
thread_local HandleHolder HOLDER;

long futex(std::atomic<int32_t>* word, int op, int32_t val) {
    return syscall(SYS_futex, reinterpret_cast<int32_t*>(word), op | FUTEX_PRIVATE_FLAG, val, nullptr, nullptr, 0);
}
}  // namespace

// A reused handle gets a new id but keeps its state word. A late unpark meant for the former owner
// can therefore end the new owner's first park early, so callers of park must recheck their
// condition.
ThreadHandle* current_thread() {
    if (!HOLDER.h) {
        ThreadHandle* h = nullptr;
        {
            std::lock_guard<std::mutex> g(FREE_LOCK);
            if (!free_list().empty()) {
                h = free_list().back();
                free_list().pop_back();
            }
        }
        if (!h) h = new ThreadHandle();
        h->tid.store(NEXT_TID.fetch_add(1));
        HOLDER.h = h;
    }
    return HOLDER.h;
}

uint64_t thread_id() { return current_thread()->tid.load(std::memory_order_relaxed); }

void park() {
    ThreadHandle* t = current_thread();
    // A pending unpark is consumed at once (1 -> 0); otherwise the word reads -1 (parked).
    if (t->state.fetch_sub(1, std::memory_order_acquire) == 1) return;
    // A futex wait can also return on a signal or when the word has already changed. Only taking
    // the token, 1 to 0, ends the park.
    for (;;) {
        futex(&t->state, FUTEX_WAIT, -1);
        int32_t notified = 1;
        if (t->state.compare_exchange_strong(notified, 0, std::memory_order_acquire)) return;
    }
}

// Unparks do not add up: several before one park leave a single token. The system call is made
// only if the old value was -1, when the owner has announced that it is parking.
void unpark(ThreadHandle* t) {
    if (!t) return;
    if (t->state.exchange(1, std::memory_order_release) == -1) futex(&t->state, FUTEX_WAKE, 1);
}

std::atomic<bool> MONITOR_HOLDS{true};
std::atomic<uint32_t> MONITOR_DOUBTS{0};
WaitController WAIT_CONTROLLER;
// Zero means no long yield has been seen; stored times are shifted up by one to keep clear of it.
std::atomic<uint64_t> LAST_LONG_YIELD_NS{0};

// The stamp is written only over the value 1, so the first wake of a stamped wait sets the time
// and later ones leave it. It precedes the counter step so that a waiter released by the new count
// finds it, and unpark comes last so that a parked waiter wakes to a changed counter.
void Parker::wake() {
    uint64_t one = 1;
    wake_stamp.compare_exchange_strong(one, rdtsc());
    wake_counter.fetch_add(1);
    unpark(thread);
}

// Must run on the thread that will wait, since the parker is bound to the calling thread's handle.
std::shared_ptr<Parker> make_parker(uint32_t spin_rounds, uint8_t pinned) {
    auto p = std::make_shared<Parker>();
    p->thread = current_thread();
    p->spin_rounds = spin_rounds;
    p->pinned = pinned;
    return p;
}

__attribute__((target("mwaitx"))) static void monitorx_arm(const void* addr) {
    _mm_monitorx(const_cast<void*>(addr), 0, 0);
}
__attribute__((target("mwaitx"))) static void mwaitx_only(uint32_t hint, uint32_t ticks) { _mm_mwaitx(2, hint, ticks); }

// Monitoring starts before the word is compared; in the other order a store between the check and
// the wait would go unnoticed. The deadline is an absolute counter value, hence the added rdtsc.
__attribute__((target("waitpkg"))) void umwait_once(const std::atomic<uint64_t>& word, uint64_t expected,
                                                    uint64_t ticks) {
    _umonitor(const_cast<std::atomic<uint64_t>*>(&word));
    if (word.load() == expected) _umwait(1, rdtsc() + ticks);
}

__attribute__((target("mwaitx"))) void mwaitx_once(const std::atomic<uint64_t>& word, uint64_t expected,
                                                   uint64_t ticks, uint32_t hint) {
    _mm_monitorx(const_cast<std::atomic<uint64_t>*>(&word), 0, 0);
    // Unlike umwait, this takes a relative limit of 32 bits, so longer waits are cut to
    // UINT32_MAX.
    if (word.load() == expected) _mm_mwaitx(2, hint, uint32_t(std::min<uint64_t>(ticks, UINT32_MAX)));
}

// Returns on a changed counter, on shutdown, after 20000000 ticks or after 256 rounds, so a return
// does not prove a wake and the caller must check again. The operations come in as a table, which
// lets the loop run without the real instructions.
void wait_via_monitorx_with(Parker& p, uint64_t expected, const MonitorxOps& ops) {
    if (!MONITOR_HOLDS.load()) {
        ops.park();
        return;
    }
    uint64_t t0 = ops.tsc();
    for (int round = 0; round < 256; ++round) {
        ops.arm(&p.wake_counter);
        if (p.wake_counter.load() != expected) return;
        uint64_t elapsed = ops.tsc() - t0;
        if (elapsed > 19999999) return;
        // The check above leaves at least one tick, and the remainder fits 32 bits: 5000000 ticks
        // elapsed leave 15000000.
        ops.wait(uint32_t(20000000 - elapsed));
        if (p.wake_counter.load() != expected || p.shutdown.load()) return;
        if (round >= 3 && ops.tsc() - t0 < 50000) {
            // MWAITX returned without waiting: this wait parks rather than spin through its
            // rounds, and after eight such doubts no wait trusts the monitor again.
            if (MONITOR_DOUBTS.fetch_add(1) >= 7) MONITOR_HOLDS.store(false);
            // A wake that landed after the last counter check has left its token, so this park
            // returns at once instead of missing it.
            ops.park();
            return;
        }
    }
}

void Parker::wait_via_monitorx(uint64_t expected) {
    static constexpr MonitorxOps hardware{monitorx_arm, [](uint32_t ticks) { mwaitx_only(0, ticks); },
                                          [] { return rdtsc(); }, park};
    wait_via_monitorx_with(*this, expected, hardware);
}

namespace {
// One thread's progress through a sampling pair. The mask holds the candidates still to be
// measured, bit 0 for parking and bit 1 for MONITORX; the cost of the first waits here for the
// second.
struct Probe {
    uint64_t pending_cost = 0;
    uint32_t counter = 0;
    uint32_t period = 0;
    uint32_t mask = 0;
    uint32_t last = UINT32_MAX;
};
thread_local Probe PROBE;
}  // namespace

void reset_thread_probe() { PROBE = Probe{}; }

// The learned mode matters only where MONITORX is available and WAITPKG is not; with WAITPKG the
// score is ignored.
WaitStrategy WaitController::pick() {
    bool mx = cpu_info::monitorx_available(), wp = cpu_info::waitpkg_available();
    if (WAIT_CONTROLLER.mode.load() == 1 && mx && !wp && MONITOR_HOLDS.load()) return WaitStrategy::Monitorx;
    if (wp) return WaitStrategy::Waitpkg;
    return WaitStrategy::StdPark;
}

// With a period of 64, a thread's first 63 calls are not sampled and the 64th opens a pair. The
// mask then stays nonzero until record has seen both candidates.
std::pair<WaitStrategy, uint8_t> WaitController::sample_plan_ungated_step(bool& sampled) {
    Probe& p = PROBE;
    sampled = true;
    if (p.mask == 0) {
        p.counter += 1;
        if (p.period == 0) p.period = WAIT_CONTROLLER.period.load();
        if (p.counter < p.period) {
            sampled = false;
            return {WaitStrategy::StdPark, 0};
        }
        p.period = WAIT_CONTROLLER.period.load();
        p.mask = 3;
    }
    if (p.mask == 3) {
        // The shared count alternates which candidate goes first, so neither gains from its place
        // in the pair: an even count starts with parking, an odd one with MONITORX.
        uint64_t prev = WAIT_CONTROLLER.samples.fetch_add(1);
        return prev % 2 == 1 ? std::pair{WaitStrategy::Monitorx, uint8_t(1)} : std::pair{WaitStrategy::StdPark, uint8_t(0)};
    }
    if (p.mask == 2) return {WaitStrategy::Monitorx, 1};
    return {WaitStrategy::StdPark, 0};
}

std::optional<std::pair<WaitStrategy, uint8_t>> WaitController::sample_plan() {
    if (!cpu_info::monitorx_available() || cpu_info::waitpkg_available() || !MONITOR_HOLDS.load())
        return std::nullopt;
    bool sampled = false;
    auto plan = sample_plan_ungated_step(sampled);
    if (!sampled) return std::nullopt;
    return plan;
}

void WaitController::record(uint8_t c, uint64_t x) {
    Probe& p = PROBE;
    // From mask 3, recording candidate 0 leaves 2 and stores its cost; recording candidate 1 then
    // leaves 0 and completes the pair.
    uint32_t m = p.mask & ~(1u << c);
    if (m != 0) {
        p.pending_cost = x;
        p.last = c;
        p.mask = m;
    } else {
        uint64_t pending = p.pending_cost;
        uint32_t last = p.last;
        p = Probe{};
        if (last != UINT32_MAX && last != c) {
            uint64_t park_ns = c == 0 ? x : pending;
            uint64_t mon_ns = c == 1 ? x : pending;
            int vote = 0;
            // A vote needs a lead of more than 20 percent: 79 against 100 votes for MONITORX (7900
            // < 8000), 80 against 100 does not vote.
            if (sat_mul(mon_ns, 100) < sat_mul(park_ns, 80)) vote = 1;
            else if (sat_mul(park_ns, 100) < sat_mul(mon_ns, 80)) vote = -1;
            if (vote != 0) {
                int32_t s = WAIT_CONTROLLER.score.load();
                int32_t n;
                do {
                    n = std::max(-64, std::min(64, s + vote));
                } while (!WAIT_CONTROLLER.score.compare_exchange_weak(s, n));
            }
        }
    }
    int32_t score = WAIT_CONTROLLER.score.load();
    int32_t mag = score < 0 ? -score : score;
    // Below a magnitude of 24 the mode stays as it was, so a score hovering around zero does not
    // flip it back and forth.
    if (mag >= 24) {
        uint32_t want = score > 0 ? 1 : 0;
        if (WAIT_CONTROLLER.mode.exchange(want) != want) trace::emit(15, uint32_t(pick()));
    }
    uint32_t period = WAIT_CONTROLLER.period.load();
    // A score at its limit of 64 makes sampling rarer, doubling the period up to 4096; once the
    // magnitude falls under 24, sampling returns to every 64 calls.
    if (mag >= 64 && period < 4096) WAIT_CONTROLLER.period.store(std::min<uint32_t>(2 * period, 4096));
    if (mag < 24) WAIT_CONTROLLER.period.store(64);
}

namespace {
uint64_t epoch_ns() {
    static const uint64_t epoch = mono_ns();
    return epoch;
}
}  // namespace

void note_yield_duration(uint64_t d) {
    if (d >= 2000000) LAST_LONG_YIELD_NS.store(sat_add(mono_ns() - epoch_ns(), 1), std::memory_order_relaxed);
}

uint64_t timed_yield() {
    // Fixes the epoch before the clock is first read, so the subtraction in note_yield_duration
    // cannot go below zero and the set-up is not timed.
    epoch_ns();
    uint64_t t0 = mono_ns();
    sched_yield();
    uint64_t t1 = mono_ns();
    uint64_t d = t1 > t0 ? t1 - t0 : 0;
    note_yield_duration(d);
    return d;
}

// True for 10 ms after a yield that took 2 ms or more, which suggests another thread held the CPU
// meanwhile.
bool recently_oversubscribed() {
    uint64_t last = LAST_LONG_YIELD_NS.load(std::memory_order_relaxed);
    if (last == 0) return false;
    uint64_t now = sat_add(mono_ns() - epoch_ns(), 1);
    return now - last < 10000000;
}

void finish_stamped_wait(Parker& p, uint8_t candidate) {
    uint64_t stamp = p.wake_stamp.exchange(0);
    // Neither 0 nor 1 is a time: 1 is the armed value that wake replaces, so no wake has stamped
    // this wait.
    if (stamp <= 1) return;
    uint64_t now = rdtsc();
    uint64_t ticks = now > stamp ? now - stamp : 0;
    // The rate is in sixteenths of a tick per nanosecond: at 48, 3000 ticks make 1000 ns. From
    // 2^60 ticks on, the multiplication by 16 would overflow, so the result saturates instead.
    uint64_t ns = ticks >= (uint64_t(1) << 60) ? UINT64_MAX : ticks * 16 / std::max<uint64_t>(1, par_iter::tsc_per_ns_16());
    trace::emit(8, uint32_t(std::min<uint64_t>(ns, UINT32_MAX)));
    WaitController::record(candidate, ns);
}

}  // namespace vantrel::sched::sleep
