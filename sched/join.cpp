// Joins on a worker and from outside the pool.
#include "vantrel/join.h"

#include <sched.h>
#include <x86intrin.h>

#include <algorithm>

#include "vantrel/arena.h"
#include "vantrel/clock.h"
#include "vantrel/cpu_info.h"
#include "vantrel/latch.h"
#include "vantrel/levers.h"
#include "vantrel/trace.h"

namespace vantrel::sched::arena {

using arena_local::WORKER_CTX;
using arena_local::WorkerCtx;

namespace {

// The node hint is squeezed into one byte in which 255 means no hint, so real nodes are capped at
// 254: node 3 stays 3, node 300 becomes 254.
job::Hints hints_of(const plan::JobPlan& p) {
    return job::Hints{p.hint_b, uint8_t(p.node_hint ? std::min<uint32_t>(*p.node_hint, 254) : 255), p.slot_mark};
}

// How long a waiter spins before it yields or sleeps. An explicit reserved_wide wins, even when it
// is 0. Otherwise an unknown or small item cost earns collapse_ns of spinning, and an item at
// least that long earns none. With collapse_ns at 5000, items of 200 ns give 5000 and items of
// 8000 ns give 0.
uint64_t spin_budget_ns(const plan::JobPlan& p) {
    if (p.reserved_wide) return *p.reserved_wide;
    uint64_t collapse = par_iter::host_dispatch_profile().collapse_ns;
    if (!p.per_item_ns || *p.per_item_ns < collapse) return collapse;
    return 0;
}

// A default report means the round parked, found the latch changing, or ran with tracing off;
// join_in_worker then keeps its earlier report.
struct YieldReport {
    bool traced = false;
    uint32_t micros = 0;
};

// One round of waiting once spinning has not paid off: either a park on the latch or a single
// yield. It may return with the latch still unset, so the caller has to probe and search for work
// again.
YieldReport wait_after_spin_budget(WorkerCtx& ctx, latch::JoinLatch& l) {
    bool oversub = levers::on(levers::Lever::JoinParkOversubscribed);
    bool do_park = levers::on(levers::Lever::JoinPark) || (oversub && sleep::recently_oversubscribed());
    if (do_park) {
        // The latch climbs from UNSET through SLEEPY to SLEEPING before the park, because set()
        // unparks only when it replaces SLEEPING. A failed step means the latch has moved on, so
        // parking is skipped.
        if (!l.transition(latch::UNSET, latch::SLEEPY)) return {};
        if (!l.transition(latch::SLEEPY, latch::SLEEPING)) return {};
        if (!ctx.join_parker.shutdown.load() && !l.probe()) {
            trace::emit(14, 0);
            sleep::park();
        }
        // Back to UNSET so that the next round can climb again. If set() lands after the probe,
        // the exchange fails and SET stays in place.
        if (!l.probe()) l.transition(latch::SLEEPING, latch::UNSET);
        return {};
    }
    uint64_t d;
    if (oversub) {
        d = sleep::timed_yield();
    } else {
        uint64_t t0 = mono_ns();
        sched_yield();
        uint64_t t1 = mono_ns();
        d = t1 > t0 ? t1 - t0 : 0;
    }
    if (!trace::enabled()) return {};
    return {true, uint32_t(std::min<uint64_t>(d / 1000, UINT32_MAX))};
}

// Runs a half, keeping its exception.
std::exception_ptr run_captured(job::Thunk f) {
    // A's exception must not unwind the joining frame while a queue or another worker may still
    // hold a pointer to B's job on that stack. Callers rethrow it after B is settled.
    try {
        f();
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

// Offers B to other workers, runs A here, then helps with queued work until B is finished or comes
// back unstarted. The function may not leave while B is outstanding, since the queued reference
// points at jb on this stack.
void join_in_worker(WorkerCtx& ctx, const plan::JobPlan& plan, job::Thunk a, job::Thunk b) {
    job::StackJob<latch::JoinLatch> jb(b, &ctx.join_parker);
    job::QueuedJob q{jb.as_job_ref(), hints_of(plan)};
    bool queued = false;
    if (plan.buddy_pairing == 1) {
        // Flipping the lowest bit pairs workers 0 and 1, 2 and 3, and so on. In a table of 5,
        // worker 4 gets buddy 5, which is out of range, so B takes the ordinary push below.
        uint32_t buddy = ctx.index ^ 1;
        auto& ar = *ctx.arena;
        if (buddy < ar.table_size() && ar.mailboxes[buddy]->looks_empty() && ar.tiers[buddy][0]->empty())
            queued = ctx.push_to_mailbox(buddy, q);
    }
    if (!queued) queued = ctx.push_with_tier_hint(q, plan.tier_hint);
    if (!queued) {
        // No queue accepted B, so nobody else can see jb and both halves run here. B runs even
        // when A threw.
        std::exception_ptr ea = run_captured(a);
        jb.run_inline();
        if (ea) std::rethrow_exception(ea);
        return;
    }
    trace::emit(5, 0);
    std::exception_ptr ea = run_captured(a);
    trace::emit(6, 0);
    bool unstolen = false;
    YieldReport report;
    if (!jb.latch.probe()) {
        uint64_t budget = spin_budget_ns(plan);
        uint64_t first_miss = 0;
        bool missed = false;
        while (!jb.latch.probe()) {
            if (auto w = ctx.find_work()) {
                // Our own B came back from the search, so no one else will run it or set its
                // latch. Leave the loop and run it inline instead of waiting.
                if (w->job.data == &jb) {
                    unstolen = true;
                    break;
                }
                try {
                    w->job.run();
                } catch (...) {
                    // A failure in an unrelated job is counted on the arena and goes no further;
                    // letting it through would unwind jb while B is still outstanding.
                    ctx.arena->panicked.fetch_add(1);
                }
                continue;
            }
            // The budget runs from the first empty search and is not restarted when work turns up
            // later, so time spent on other jobs after that point counts against it.
            if (!missed) {
                missed = true;
                first_miss = mono_ns();
            }
            if (mono_ns() - first_miss < budget) {
                cpu_relax();
                continue;
            }
            YieldReport r = wait_after_spin_budget(ctx, jb.latch);
            if (r.traced) report = r;
        }
    }
    if (report.traced) trace::emit(21, report.micros);
    if (unstolen) {
        trace::emit(7, 0);
        jb.run_inline();
        if (ea) std::rethrow_exception(ea);
        return;
    }
    // B ran through its job reference, on another worker or on this thread inside a nested join
    // that picked it up, so its outcome is read from jb.
    trace::emit(7, 1);
    jb.into_result();  // B's exception wins; A's is dropped
    if (ea) std::rethrow_exception(ea);
}

// The whole join, carried to whichever worker runs it.
struct CarriedJoin {
    const plan::JobPlan* plan;
    job::Thunk a, b;
    bool spin_latch;
    void operator()() const {
        WorkerCtx* ctx = WORKER_CTX;
        if (spin_latch) trace::emit(12, 0);
        if (!ctx || !ctx->pool_thread) fatal("a carried join runs on a pool worker");
        join_in_worker(*ctx, *plan, a, b);
        if (spin_latch) trace::emit(13, 0);
    }
};

bool monitor_usable() { return cpu_info::waitpkg_available() || cpu_info::monitorx_available(); }

// Arms the monitor before re-reading the state. A store before the load is seen by the load, and a
// later one ends the wait, so SET cannot slip in between. The tick count is relative, while the
// instruction takes an absolute timestamp.
__attribute__((target("waitpkg"))) void umwait_state(const std::atomic<uint8_t>& s, uint64_t ticks) {
    _umonitor(const_cast<std::atomic<uint8_t>*>(&s));
    if (s.load() != latch::SET) _umwait(1, __builtin_ia32_rdtsc() + ticks);
}
// Same arm, check, wait order as umwait_state, but the timer here is a relative 32-bit count, so
// longer waits are cut to UINT32_MAX.
__attribute__((target("mwaitx"))) void mwaitx_state(const std::atomic<uint8_t>& s, uint64_t ticks) {
    _mm_monitorx(const_cast<std::atomic<uint8_t>*>(&s), 0, 0);
    if (s.load() != latch::SET) _mm_mwaitx(2, 0xF0, uint32_t(std::min<uint64_t>(ticks, UINT32_MAX)));
}

// Returns whether the thread never slept.
bool wait_spin_latch(latch::SpinLatch& l, const plan::JobPlan& plan) {
    sleep::Parker& p = *l.parker;
    uint64_t budget = spin_budget_ns(plan);
    // Zero ticks means no monitor waits, only cpu_relax between probes.
    uint64_t w = 0;
    if (levers::on(levers::Lever::LatchMonitor) && monitor_usable() && sleep::MONITOR_HOLDS.load())
        w = par_iter::host_window_ticks();
    bool umwait = cpu_info::waitpkg_available();
    bool never_slept = true;
    uint64_t t0 = mono_ns();
    if (l.probe()) return true;
    bool traced_monitor = false;
    for (;;) {
        for (int i = 0; i < 256; ++i) {
            if (l.probe()) return never_slept;
            cpu_relax();
        }
        while (mono_ns() - t0 < budget) {
            if (l.probe()) return never_slept;
            if (w == 0) {
                cpu_relax();
                continue;
            }
            if (!traced_monitor) {
                traced_monitor = true;
                trace::emit(19, umwait ? 33 : 34);
            }
            if (sleep::MONITOR_HOLDS.load()) {
                if (umwait) umwait_state(l.state, w);
                else mwaitx_state(l.state, w);
            }
        }
        uint8_t st = latch::UNSET;
        if (!l.state.compare_exchange_strong(st, latch::SLEEPY)) {
            if (st == latch::SET) return never_slept;
            continue;
        }
        st = latch::SLEEPY;
        if (!l.state.compare_exchange_strong(st, latch::SLEEPING)) {
            if (st == latch::SET) return never_slept;
            continue;
        }
        // Read before the final probes, so any change to the counter from here on differs from
        // seen and the sleep is skipped rather than missing that wake.
        uint64_t seen = p.wake_counter.load();
        for (uint32_t i = 0; i < p.spin_rounds && !p.shutdown.load() && !l.probe(); ++i) sched_yield();
        auto plan_s = sleep::WaitController::sample_plan();
        sleep::WaitStrategy strategy = plan_s ? plan_s->first : sleep::WaitController::pick();
        if (plan_s) p.wake_stamp.store(1);
        // Adding 16 marks a sampled strategy in the trace: strategy 2 is logged as 18 when it came
        // from a sample plan and as 2 when picked.
        trace::emit(14, uint32_t(strategy) + (plan_s ? 16 : 0));
        if (!l.probe() && p.wake_counter.load() == seen) {
            if (strategy == sleep::WaitStrategy::StdPark) sleep::park();
            else sleep::wait_with(strategy, p, seen, [&] { return !l.probe(); });
        }
        if (plan_s) sleep::finish_stamped_wait(p, plan_s->second);
        st = latch::SLEEPING;
        if (!l.probe()) l.state.compare_exchange_strong(st, latch::UNSET);
        // Cleared once a round has reached SLEEPING, even if the last check above skipped the
        // sleep itself.
        never_slept = false;
        if (l.probe()) return never_slept;
    }
}

// Runs a join for a thread outside the pool. It borrows an external slot and queues the whole join
// there, or submits it to the pool when every slot is taken. Both ways block until the join is
// done, which keeps the job, its body and the plan valid on this stack.
void external_dispatch(const plan::JobPlan& plan, job::Thunk a, job::Thunk b) {
    auto& pool = arena_numa::NumaArena::global();
    std::vector<arena_local::SmtGuard> guards;
    if (plan.coarse == 1 && plan::JobPlan::effective_use_smt(plan.site, true))
        for (auto& ar : pool.arenas) guards.push_back(arena_local::LocalArena::acquire_smt(*ar));
    uint32_t node;
    // A node hint counts only if that arena exists: with two arenas, hint 1 is used, while hint 5
    // falls back to the node of the current CPU.
    if (pool.arenas.size() == 1) node = 0;
    else if (plan.node_hint && *plan.node_hint < pool.arenas.size()) node = *plan.node_hint;
    else node = pool.node_of_current_cpu();
    arena_local::ArenaShared& ar = *pool.arenas[node]->shared;

    arena_local::ExternalSlot* slot = nullptr;
    for (auto& s : ar.external) {
        uint32_t free = 0;
        if (s.in_use.compare_exchange_strong(free, 1)) {
            slot = &s;
            break;
        }
    }
    if (slot) {
        WorkerCtx& ctx = *slot->ctx;
        // Adding 1 keeps the seed from being zero for slot index 0. Resetting the seed and
        // last_victim stops the previous user's state from leaking into this join.
        ctx.rng = (uint64_t(slot->index) + 1) * 0x9E3779B97F4A7C15ull;
        ctx.last_victim = UINT32_MAX;
        // External slots are numbered after the workers, so with a total of 8, slot 10 owns bit 2,
        // mask 4.
        uint64_t bit = uint64_t(1) << (slot->index - ar.total);
        struct Restore {
            WorkerCtx* prev;
            arena_local::ArenaShared& ar;
            arena_local::ExternalSlot& slot;
            uint64_t bit;
            // Also runs when into_result throws. The slot is released last: freed earlier, it
            // could be claimed by another thread whose active bit the fetch_and would then erase.
            ~Restore() {
                WORKER_CTX = prev;
                ar.sleep.external_active.fetch_and(~bit);
                slot.in_use.store(0);
            }
        } restore{WORKER_CTX, ar, *slot, bit};
        WORKER_CTX = &ctx;
        ar.sleep.external_active.fetch_or(bit);
        auto parker = sleep::make_parker(levers::on(levers::Lever::SlotParkNow) ? 0 : 64, sleep::NO_STRATEGY);
        CarriedJoin body{&plan, a, b, true};
        job::StackJob<latch::SpinLatch> jb(job::thunk_of(body), parker);
        job::QueuedJob q{jb.as_job_ref(), hints_of(plan)};
        AdaptiveDeque& tier3 = *ctx.tiers[3];
        if (tier3.fcl_active()) tier3.fcl.flush_slot(q);
        else tier3.khl.push_waiting(q);
        if (arena_local::DISPATCH_USE_JEC_WAKE) {
            uint64_t c = ar.sleep.make_active();
            uint32_t sleeping = jec_sleep::Sleep::sleeping(c);
            if (sleeping) ar.sleep.wake_some(std::min<uint32_t>(sleeping, ar.table_size()));
        } else {
            // This thread only waits, so when every idle worker is asleep one must still be
            // woken or the join would never run.
            ar.sleep.new_internal_jobs(true);
        }
        trace::emit(10, 0);
        bool never_slept = wait_spin_latch(jb.latch, plan);
        trace::emit(11, never_slept ? 1 : 0);
        jb.into_result();
        return;
    }
    CarriedJoin body{&plan, a, b, false};
    job::StackJob<latch::LockLatch> jb(job::thunk_of(body));
    job::QueuedJob q{jb.as_job_ref(), hints_of(plan)};
    pool.submit(q, plan.node_hint.has_value(), plan.node_hint.value_or(0));
    // Without a cost estimate the wait spins 200000 times; otherwise a third of the estimated
    // nanoseconds, clamped. 100 items of 90 ns give 9000 / 3 = 3000 spins, and 10 such items give
    // 300, raised to 1000.
    uint64_t spins = 200000;
    if (plan.per_item_ns) {
        uint64_t w = uint64_t(std::max<uint32_t>(plan.items, 1)) * *plan.per_item_ns;
        spins = std::clamp<uint64_t>(w / 3, 1000, 500000);
    }
    jb.latch.wait_spin_then_monitor(spins);
    jb.into_result();
}

}  // namespace

// Decides whether forking is worthwhile; the tests run in order, so a width cap of 1 beats
// everything else. A small job of leaf shape 4 forks only on a stated cost: 100 items at 50 ns
// total 5000 ns, enough if collapse_ns is 5000 or less.
bool join_should_fork(const plan::JobPlan& plan) {
    if (plan.width_cap && *plan.width_cap == 1) return false;
    if (plan.leaf_shape != 4 && plan.items >= 8) return true;
    if (plan.items > 255 || plan.coarse == 1) return true;
    if (plan.per_item_stated == 1 && plan.per_item_ns) {
        uint64_t total = uint64_t(*plan.per_item_ns) * plan.items;
        return total >= par_iter::host_dispatch_profile().collapse_ns;
    }
    return false;
}

// Runs both halves in turn on the calling thread. A's exception is held back so that B still runs.
void join_here(job::Thunk a, job::Thunk b) {
    std::exception_ptr ea = run_captured(a);
    b();  // B's exception propagates and wins
    if (ea) std::rethrow_exception(ea);
}

void join_core(const plan::JobPlan& plan, job::Thunk a, job::Thunk b) {
    WorkerCtx* ctx = WORKER_CTX;
    // A context alone does not prove a pool worker, because external_dispatch installs a slot's
    // context on outside threads too.
    if (ctx && ctx->pool_thread) {
        join_in_worker(*ctx, plan, a, b);
        return;
    }
    external_dispatch(plan, a, b);
}

}  // namespace vantrel::sched::arena
