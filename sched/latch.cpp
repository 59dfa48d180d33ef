/*
 * Lets one thread wait until another reports a job done, with a wake-up only where the waiter may
 * really be asleep. In SpinLatch and JoinLatch the waiter announces sleep by moving the state to
 * SLEEPING, and set() swaps in SET and wakes only if it replaced that state. LockLatch uses a flag
 * and a slot for one waiter's thread handle instead, and its timed wait spins or monitors the flag
 * before falling back to parking. In each case the latch may vanish as soon as the waiter sees it
 * set.
 */
#include "vantrel/latch.h"

#include <x86intrin.h>

#include <algorithm>

#include "vantrel/base.h"
#include "vantrel/clock.h"
#include "vantrel/cpu_info.h"
#include "vantrel/job.h"
#include "vantrel/levers.h"
#include "vantrel/notice.h"
#include "vantrel/trace.h"

namespace vantrel::sched::job {
void never_called(void*) { fatal("CompactJobRef::null() must never be executed"); }
}  // namespace vantrel::sched::job

namespace vantrel::sched::latch {

void SpinLatch::set() {
    // Keep the parker alive through the wake: the owner may return as soon as it sees SET.
    std::shared_ptr<sleep::Parker> keep = parker;
    if (state.exchange(SET) == SLEEPING) keep->wake();
}

// The word packs the parker's address with the state in its low two bits, so parkers must be at
// least 4-byte aligned. Returns false, changing nothing, when the current state is not the one
// expected.
bool JoinLatch::transition(uint8_t from, uint8_t to) {
    uintptr_t w = word.load();
    uintptr_t addr = w & ~uintptr_t(3);
    uintptr_t expected = addr | from;
    return word.compare_exchange_strong(expected, addr | to);
}

void JoinLatch::set() {
    uintptr_t w = word.load();
    uintptr_t addr = w & ~uintptr_t(3);
    // Once SET is visible the latch may be gone, so the wake below works from the address already
    // copied out.
    uintptr_t prev = word.exchange(addr | SET);
    if ((prev & 3) == SLEEPING) {
        auto* p = reinterpret_cast<sleep::Parker*>(addr);
        p->wake_counter.fetch_add(1);
        sleep::unpark(p->thread);
    }
}

namespace {
// Marks a LockLatch whose setter has claimed the waiter slot: a waiter that finds it only has to
// wait for the flag. The setter reads the slot before it publishes the flag, because once the
// flag is visible the waiter may return and the latch (on its stack) is gone.
sleep::ThreadHandle* const SETTING = reinterpret_cast<sleep::ThreadHandle*>(uintptr_t(1));
}  // namespace

void LockLatch::set() {
    sleep::ThreadHandle* waiter = thread.exchange(SETTING);
    is_set.store(true);
    if (waiter && waiter != SETTING) sleep::unpark(waiter);
}

void LockLatch::wait() {
    bool diag = levers::locklatch_diagnose();
    uint64_t tid = diag ? sleep::thread_id() : 0;
    if (diag) notice::emit(notice::format("[locklatch] wait enter tid={}", tid));
    if (probe()) {
        if (diag) notice::emit(notice::format("[locklatch] wait exit (fast)  tid={}", tid));
        return;
    }
    // If the setter got here first, the slot holds SETTING and this exchange fails, so parking
    // would risk a wake that never comes.
    sleep::ThreadHandle* none = nullptr;
    if (!thread.compare_exchange_strong(none, sleep::current_thread()) || probe()) {
        while (!probe()) cpu_relax();  // the setter is between its claim and its flag
        if (diag) notice::emit(notice::format("[locklatch] wait exit (race)  tid={}", tid));
        return;
    }
    while (!probe()) sleep::park();
    if (diag) notice::emit(notice::format("[locklatch] wait exit  tid={}", tid));
}

namespace {
bool monitor_usable() { return cpu_info::waitpkg_available() || cpu_info::monitorx_available(); }

// Probes once more after the loop, so even zero spins checks the flag.
bool spin_probe(const LockLatch& l, uint64_t spins) {
    for (uint64_t i = 0; i < spins; ++i) {
        if (l.probe()) return true;
        cpu_relax();
    }
    return l.probe();
}
}  // namespace

__attribute__((target("waitpkg"))) static void umwait_flag(const std::atomic<bool>& flag, uint64_t deadline) {
    _umonitor(const_cast<std::atomic<bool>*>(&flag));
    if (!flag.load()) _umwait(1, deadline);
}
__attribute__((target("mwaitx"))) static void mwaitx_flag(const std::atomic<bool>& flag, uint64_t ticks) {
    _mm_monitorx(const_cast<std::atomic<bool>*>(&flag), 0, 0);
    if (!flag.load()) _mm_mwaitx(2, 0xF0, uint32_t(std::min<uint64_t>(ticks, UINT32_MAX)));
}

void LockLatch::wait_spin_then_monitor(uint64_t spins) {
    uint64_t w16 = 0;
    if (par_iter::HOST_COLLAPSE_THRESHOLD_NS.load() != 0)
        w16 = sat_mul(par_iter::HOST_DISPATCH_COST_NS.load(), par_iter::tsc_per_ns_16());
    bool monitor = w16 >= 16 && levers::on(levers::Lever::LatchMonitor) && monitor_usable() &&
                   sleep::MONITOR_HOLDS.load();
    if (!monitor) {
        if (!spin_probe(*this, spins)) wait();
        return;
    }
    uint64_t t0 = rdtsc();
    // These 512 probes also measure the cost of one spin in ticks. An average below 1 tick, or of
    // 513 and up (0x40200 / 512), is not used as a scale, and the remaining spins run as plain
    // probes.
    if (spin_probe(*this, 512)) return;
    uint64_t now = rdtsc();
    uint64_t elapsed = now > t0 ? now - t0 : 0;
    uint64_t remaining = spins > 512 ? spins - 512 : 0;
    if (elapsed < 512 || elapsed >= 0x40200) {
        if (!spin_probe(*this, remaining)) wait();
        return;
    }
    // Turns the leftover spins into ticks: with 3000 spins asked and 20480 ticks elapsed, 2488
    // spins at 40 ticks each give 99520.
    uint64_t budget = sat_mul(remaining, elapsed / 512);
    bool umwait = cpu_info::waitpkg_available();
    trace::emit(19, umwait ? 1 : 2);
    uint64_t t1 = rdtsc();
    if (probe()) return;
    for (;;) {
        uint64_t spent = rdtsc() - t1;
        if (spent >= budget || !sleep::MONITOR_HOLDS.load()) {
            wait();
            return;
        }
        uint64_t left = budget - spent;
        if (umwait) umwait_flag(is_set, rdtsc() + left);
        else mwaitx_flag(is_set, left);
        if (probe()) return;
    }
}

}  // namespace vantrel::sched::latch
