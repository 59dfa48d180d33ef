// The pool: node arenas, worker threads and their loop, the sleep protocol, outside submission.
#include "vantrel/arena.h"

#include <pthread.h>
#include <sched.h>
#include <x86intrin.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "vantrel/base.h"
#include "vantrel/clock.h"
#include "vantrel/cpu_info.h"
#include "vantrel/host_width.h"
#include "vantrel/levers.h"
#include "vantrel/notice.h"
#include "vantrel/numa_topology.h"
#include "vantrel/trace.h"

namespace vantrel::sched::jec_sleep {

std::atomic<uint32_t> PARK_EVENTS{0}, RESCUE_EVENTS{0};
// Counted in idle rounds, on top of the first 32 that each idle worker spends before it announces
// that it is sleepy.
std::atomic<uint32_t> SPIN_WINDOW{500};

namespace {
// One word packs three counts: sleeping workers in the low 16 bits, inactive ones in the next 16,
// and the jobs event counter (JEC) from bit 32 up. A sleeping worker is counted as inactive too.
// The limit of 65535 workers per node in `plan_pool` keeps the lower counts from spilling into
// their neighbours.
constexpr uint64_t ONE_INACTIVE = uint64_t(1) << 16;
constexpr uint64_t ONE_JEC = uint64_t(1) << 32;
}  // namespace

// An even JEC means a worker has announced that it is getting sleepy; an odd one means jobs have
// been announced since. If a worker remembered 8, this moves it to 9 and the worker's attempt to
// sleep fails. An odd value needs no write, since no sleepy worker is relying on it.
uint64_t Sleep::make_active() {
    uint64_t c = counters.load();
    while ((jec(c) & 1) == 0) {
        if (counters.compare_exchange_weak(c, c + ONE_JEC)) return c + ONE_JEC;
    }
    return c;
}

bool Sleep::wake_cell(uint32_t i) {
    if (i >= count) return false;
    WorkerSleepState& cell = cells[i];
    uint32_t asleep = ASLEEP;
    // Only one waker can win this exchange, so the sleeping count is lowered once per sleep.
    if (!cell.state.compare_exchange_strong(asleep, BEING_WOKEN)) return false;
    // The waker lowers the count, before AWAKE lets the worker go, so a released worker is no
    // longer counted as asleep.
    counters.fetch_sub(1);
    cell.state.store(AWAKE);
    sleep::unpark(cell.thread.load());
    trace::emit(trace::event::WORKER_WOKEN, i);
    return true;
}

uint32_t Sleep::wake_some(uint32_t max) {
    uint32_t woken = 0;
    // The plain load skips cells that are not asleep without attempting an exchange on them. Fewer
    // than `max` may be woken.
    for (uint32_t i = 0; i < count && woken < max; ++i)
        if (cells[i].state.load() == ASLEEP && wake_cell(i)) ++woken;
    return woken;
}

void Sleep::new_internal_jobs(bool queue_was_empty) {
    // Announcing comes before reading the counts: a worker about to sleep either sees the changed
    // JEC or is already in the count read here.
    uint64_t c = make_active();
    uint32_t s = sleeping(c), i = inactive(c);
    if (s == 0) return;
    // With the queue empty before and an idle worker still awake, nobody is woken: with 3 inactive
    // and 2 asleep, the third is left to find the job. If the queue already held work, a sleeper
    // is woken regardless.
    if (queue_was_empty && i != s) return;
    wake_some(1);
}

void Sleep::work_found(uint32_t rounds, uint8_t phase) {
    // A rescue is work found late in the spin, before any park: proof that spinning longer saved a
    // sleep.
    if (rounds >= 33 && phase == 0) RESCUE_EVENTS.fetch_add(1);
    uint64_t prev = counters.fetch_sub(ONE_INACTIVE);
    uint32_t s = sleeping(prev);
    // One find hints at more work, so up to two sleepers are woken to look as well.
    if (s != 0) wake_some(std::min<uint32_t>(s, 2));
}

void adapt_spin_window() {
    uint32_t parks = PARK_EVENTS.load(), rescues = RESCUE_EVENTS.load();
    // Judges only once 256 parks and rescues have gathered, so that a handful of events does not
    // swing the window.
    if (sat_add(parks, rescues) < 256) return;
    uint32_t w = SPIN_WINDOW.load();
    uint64_t triple = uint64_t(rescues) * 3;
    // More than three parks per rescue halves the window, down to 8; more rescues than parks grows
    // it by a quarter plus one, up to 500. With 200 parks and 60 rescues, 500 becomes 250; a later
    // batch with rescues ahead makes that 313. Between the two bounds it stays as it is.
    if (triple <= UINT32_MAX && parks > triple) {
        SPIN_WINDOW.store(std::max<uint32_t>(w / 2, 8));
    } else if (rescues > parks) {
        SPIN_WINDOW.store(std::min<uint32_t>(w + w / 4 + 1, 500));
    }
    PARK_EVENTS.store(0);
    RESCUE_EVENTS.store(0);
}

}  // namespace vantrel::sched::jec_sleep

namespace vantrel::sched::arena_local {

// Points at a context on the worker's own stack, so it is cleared before `worker_main` returns.
thread_local WorkerCtx* WORKER_CTX = nullptr;
thread_local bool DISPATCH_USE_JEC_WAKE = true;

namespace {
constexpr uint64_t SEED_MUL = 0x9E3779B97F4A7C15ull;
}

uint64_t WorkerCtx::next_rng() {
    // Xorshift never leaves zero, so a zero state is replaced before the shifts.
    uint64_t x = rng ? rng : SEED_MUL;
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    rng = x;
    return x;
}

bool WorkerCtx::try_push_tier(const job::QueuedJob& j, uint32_t tier) {
    bool had_work = false;
    // Looked up before the push, or the new job would count as work already queued and wake a
    // sleeper needlessly.
    for (auto* t : tiers) had_work = had_work || t->khl.head.load() < t->khl.tail.load();
    // The mask keeps the index within the four tiers, so 5 lands in tier 1. When the push is
    // refused, nothing is announced and the job remains with the caller.
    if (!tiers[tier & 3]->push(j)) return false;
    // With wakes off the job is still announced, so a worker on its way to sleep looks again,
    // but nobody asleep is woken: the pushing worker takes the job back itself if no one steals it.
    if (DISPATCH_USE_JEC_WAKE) arena->sleep.new_internal_jobs(!had_work);
    else arena->sleep.make_active();
    return true;
}

bool WorkerCtx::push_with_tier_hint(const job::QueuedJob& j, uint8_t tier_hint) {
    // 255 stands for no hint and selects tier 3, the one `find_work` pops first.
    return try_push_tier(j, tier_hint == 255 ? 3 : tier_hint);
}

bool WorkerCtx::push_to_mailbox(uint32_t target, const job::QueuedJob& j) {
    if (target >= arena->mailboxes.size()) return false;
    if (!arena->mailboxes[target]->push(j)) return false;
    // Raised before the wake, because the owner skips its mailbox in `find_work` and in its last
    // look before sleeping until this flag is set. If the owner is not marked asleep yet,
    // `wake_cell` does nothing and that last look finds the job.
    MAILBOX_EVER_USED.store(true);
    // The mailbox's owner may be asleep: it is the one worker that can take the job.
    arena->sleep.wake_cell(target);
    return true;
}

namespace {
// The farther the victim, the fewer tiers a thief may take from. With groups of 8, worker 4 may
// take every tier of 5, tiers 1 to 3 of 7, and only tier 3 of 9.
uint32_t start_tier(uint32_t thief, uint32_t victim, uint32_t group) {
    if ((thief ^ victim) <= 1) return 0;
    if (thief / group == victim / group) return 1;
    return 3;
}

void count_theft(WorkerCtx& ctx, uint32_t victim, const job::QueuedJob& j) {
    ctx.arena->stats[victim].stolen_from.fetch_add(1, std::memory_order_relaxed);
    // Remembered because `find_work` returns to this victim before it tries a random one.
    ctx.last_victim = victim;
    _mm_prefetch(static_cast<const char*>(j.job.data), _MM_HINT_T0);
}
}  // namespace

std::optional<job::QueuedJob> WorkerCtx::steal_from_peer_tiered(uint32_t victim) {
    if (victim == index || victim >= arena->table_size()) return std::nullopt;
    for (uint32_t tier = start_tier(index, victim, group); tier < 4; ++tier) {
        // One attempt per tier: a steal lost to another thread is passed over like an empty deque,
        // so an empty answer does not prove the victim has no work.
        StealResult r = arena->tiers[victim][tier]->steal();
        if (r.kind == Steal::Success) {
            count_theft(*this, victim, r.job);
            return r.job;
        }
    }
    return std::nullopt;
}

// Goes from a worker's own queues outwards: tier 3, the mailbox, the other tiers, the injector,
// borrowed external slots, the last victim, and one random peer. It is a quick look rather than a
// full search, so finding nothing does not mean that the pool is idle.
std::optional<job::QueuedJob> WorkerCtx::find_work() {
    if (auto j = tiers[3]->pop()) return j;
    if (MAILBOX_EVER_USED.load(std::memory_order_relaxed))
        if (auto j = arena->mailboxes[index]->pop()) return j;
    for (int t = 0; t < 3; ++t)
        if (auto j = tiers[t]->pop()) return j;
    if (auto j = arena->injector.pop()) {
        _mm_prefetch(static_cast<const char*>(j->job.data), _MM_HINT_T0);
        return j;
    }
    if (arena->table_size() >= 2) {
        uint64_t mask = arena->sleep.external_active.load();
        while (mask) {
            // Takes the lowest set bit and then clears it, so a mask of 0b101 visits slots 0 and
            // 2.
            uint32_t bit = uint32_t(__builtin_ctzll(mask));
            mask &= mask - 1;
            if (auto j = steal_from_peer_tiered(arena->total + bit)) return j;
        }
        if (last_victim != UINT32_MAX && last_victim < arena->table_size() && last_victim != index)
            if (auto j = steal_from_peer_tiered(last_victim)) return j;
        if (arena->total >= 2) {
            uint32_t v = uint32_t(next_rng() % arena->total);
            // A worker that draws itself moves on to its neighbour: with 4 workers, number 3
            // drawing 3 tries 0.
            if (v == index) v = (v + 1) % arena->total;
            if (auto j = steal_from_peer_tiered(v)) return j;
        }
    }
    return std::nullopt;
}

SmtGuard::~SmtGuard() {
    if (arena) arena->smt_guards.fetch_sub(1);
}

SmtGuard LocalArena::acquire_smt(LocalArena& a) {
    ArenaShared& s = *a.shared;
    // Only the step from no guards to one wakes the extension threads. One that has not published
    // its parker yet has a null slot and reads the guard count itself when it enters its loop.
    if (s.smt_guards.fetch_add(1) == 0) {
        for (uint32_t i = s.base_workers; i < s.total; ++i)
            if (sleep::Parker* p = s.park_slots[i].load()) p->wake();
    }
    return SmtGuard(a.shared);
}

ArenaShared::ArenaShared(uint32_t node_, uint32_t total_, uint32_t base_, uint32_t group_)
    : node(node_), total(total_), base_workers(base_), group(std::max<uint32_t>(1, group_)), sleep(total_) {
    // Worker entries come first and external slots follow, so slot j sits at total + j in each of
    // these tables. `group` is kept at 1 or more above because `start_tier` divides by it.
    uint32_t n = total + EXTERNAL_SLOTS;
    tiers.resize(n);
    for (uint32_t i = 0; i < n; ++i)
        for (auto& t : tiers[i]) t = std::make_unique<AdaptiveDeque>(i < total ? 256 : 64);
    park_slots.reset(new std::atomic<sleep::Parker*>[n]);
    for (uint32_t i = 0; i < n; ++i) park_slots[i].store(nullptr);
    parkers.reset(new sleep::Parker[total ? total : 1]);
    stats.reset(new WorkerStats[n]);
    for (uint32_t i = 0; i < n; ++i) mailboxes.push_back(std::make_unique<VantrelRing>(16));
    for (uint32_t j = 0; j < EXTERNAL_SLOTS; ++j) {
        ExternalSlot& slot = external[j];
        slot.index = total + j;
        slot.ctx = std::make_unique<WorkerCtx>();
        WorkerCtx& c = *slot.ctx;
        // A plain pointer is enough, since these contexts are owned by the arena they point to.
        c.arena = this;
        c.index = slot.index;
        c.group = group;
        c.rng = (uint64_t(slot.index) + 1) * SEED_MUL;
        for (int t = 0; t < 4; ++t) c.tiers[t] = tiers[slot.index][t].get();
    }
}

namespace {

// Carries the arguments through the single pointer pthread_create passes; `worker_main` frees it,
// or `spawn_worker` does when no thread was started.
struct ThreadStart {
    std::shared_ptr<ArenaShared> arena;
    uint32_t index;
    int pin_cpu;
};

// Phase 2 is a worker not counted as inactive, 0 one that is searching, and 1 one that has parked
// and been woken without finding work yet. A `jec` of UINT64_MAX means none is remembered; it
// cannot match a real value, which has 32 bits.
struct IdleState {
    uint32_t rounds = 0;
    uint32_t aborted = 0;
    uint64_t jec = UINT64_MAX;
    uint8_t phase = 2;
};

void idle_round(jec_sleep::Sleep& s, const IdleState& idle) {
    uint64_t window = par_iter::host_window_ticks();
    bool wp = cpu_info::waitpkg_available(), mx = cpu_info::monitorx_available();
    if (levers::on(levers::Lever::SpinMonitor) && window != 0 && (wp || mx) && sleep::MONITOR_HOLDS.load()) {
        uint64_t seen = s.counters.load();
        if (wp) sleep::umwait_once(s.counters, seen, window);
        else sleep::mwaitx_once(s.counters, seen, window, 0xF0);
        // Traced on the first round only, or a long spin would flood the trace.
        if (idle.rounds == 0) trace::emit(trace::event::IDLE_MONITOR, wp ? 1 : 2);
        return;
    }
    if (levers::on(levers::Lever::JoinParkOversubscribed)) sleep::timed_yield();
    else sched_yield();
}

// The sleeper's last look before it parks. Besides the injector and its mailbox it looks at the
// borrowed external slots: an outside thread that queued its join there and found no sleeper
// marked yet only waits, so nobody else would run that job.
bool queues_hold_job(ArenaShared& a, uint32_t index) {
    // Other workers' deques are not examined: a push there goes through the counters, which the
    // sleeper compares on its own. The mailbox is examined because no other worker pops it.
    if (!a.injector.looks_empty()) return true;
    if (MAILBOX_EVER_USED.load() && !a.mailboxes[index]->looks_empty()) return true;
    uint64_t mask = a.sleep.external_active.load();
    while (mask) {
        uint32_t bit = uint32_t(__builtin_ctzll(mask));
        mask &= mask - 1;
        for (auto& tier : a.tiers[a.total + bit])
            if (!tier->empty()) return true;
    }
    return false;
}

void sleep_for_ns(uint64_t ns) {
    timespec ts{time_t(ns / 1000000000ull), long(ns % 1000000000ull)};
    // On an interrupted sleep nanosleep writes the time left back into `ts`, so a signal neither
    // shortens the wait nor starts it over.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// One idle step of a pool thread; returns after it (the loop checks for work again).
void idle_step(WorkerCtx& ctx, IdleState& idle) {
    ArenaShared& a = *ctx.arena;
    jec_sleep::Sleep& s = a.sleep;
    uint32_t window = jec_sleep::SPIN_WINDOW.load(std::memory_order_relaxed);
    // The first idle step after a job counts the worker as inactive once; `work_found` takes that
    // back when its phase is no longer 2.
    if (idle.phase == 2) {
        s.counters.fetch_add(uint64_t(1) << 16);
        idle.rounds = 0;
        idle.aborted = 0;
        idle.jec = UINT64_MAX;
        idle.phase = 0;
        idle_round(s, idle);
        idle.rounds = 1;
        return;
    }
    if (idle.rounds < 32) {
        idle_round(s, idle);
        ++idle.rounds;
        return;
    }
    // After 32 quiet rounds the worker announces that it is sleepy by making the JEC even, say 7
    // to 8, and remembers 8. If another worker has already made it even, that value is simply
    // remembered.
    if (idle.rounds == 32) {
        uint64_t c = s.counters.load();
        while ((jec_sleep::Sleep::jec(c) & 1) == 1) {
            if (s.counters.compare_exchange_weak(c, c + (uint64_t(1) << 32))) {
                c += uint64_t(1) << 32;
                break;
            }
        }
        idle.jec = jec_sleep::Sleep::jec(c);
        ++idle.rounds;
        idle_round(s, idle);
        return;
    }
    // Spinning goes on after the announcement, with a search for work between rounds. With a
    // window of 500 the first attempt to park comes when `rounds` reaches 532.
    if (idle.rounds < uint64_t(window) + 32) {
        idle_round(s, idle);
        ++idle.rounds;
        return;
    }
    // Repeated failures to fall asleep back off: the first three retry at once, the fourth sleeps
    // 0.25 ms, the fifth 0.5 ms, doubling until the eleventh reaches the 32 ms cap. Parking or
    // finding a job starts the count again.
    auto abandon = [&](bool count_abort) {
        if (count_abort && idle.aborted < UINT32_MAX) ++idle.aborted;
        idle.jec = UINT64_MAX;
        if (idle.aborted > 3) {
            uint32_t k = std::min<uint32_t>(idle.aborted - 4, 16);
            sleep_for_ns(std::min<uint64_t>(250000ull << k, 32000000ull));
        }
    };
    if (s.terminating.load()) {
        idle.rounds = 32;
        abandon(false);
        return;
    }
    for (;;) {
        uint64_t c = s.counters.load();
        // Jobs were announced since this worker became sleepy, so it goes back to round 32 to
        // announce itself anew and remember a fresh JEC.
        if (jec_sleep::Sleep::jec(c) != idle.jec) {
            idle.rounds = 32;
            abandon(true);
            return;
        }
        // Comparing and counting happen in one exchange, so a worker cannot count itself asleep
        // over an announcement it has not seen.
        if (s.counters.compare_exchange_weak(c, c + 1)) break;
    }
    // The count must be visible before the queues are read. A submitter does the reverse, queueing
    // and then reading the count, so at least one of the two notices the other.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (queues_hold_job(a, ctx.index)) {
        s.counters.fetch_sub(1);
        idle.rounds = 0;
        abandon(true);
        return;
    }
    auto& cell = s.cells[ctx.index];
    // The handle is stored before ASLEEP is, because a waker reads it as soon as it has claimed
    // the cell. It is set once and kept for later sleeps.
    sleep::ThreadHandle* none = nullptr;
    cell.thread.compare_exchange_strong(none, sleep::current_thread());
    cell.state.exchange(jec_sleep::ASLEEP);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    // Looks again now that the cell says ASLEEP: a mailbox push or a shutdown just before that
    // found nobody to wake.
    if (s.terminating.load() || queues_hold_job(a, ctx.index)) {
        uint32_t asleep = jec_sleep::ASLEEP;
        // Success means no waker has claimed the cell, so the worker undoes its own count. On
        // failure a waker has claimed it and accounts for the count, so the worker goes on to the
        // wait below, which ends once that waker stores AWAKE.
        if (cell.state.compare_exchange_strong(asleep, jec_sleep::AWAKE)) {
            s.counters.fetch_sub(1);
            idle.rounds = 0;
            abandon(true);
            return;
        }
    }
    idle.phase = 1;
    idle.aborted = 0;
    jec_sleep::PARK_EVENTS.fetch_add(1);
    trace::emit(trace::event::WORKER_PARKS, ctx.index);
    if (levers::adaptive_spin()) jec_sleep::adapt_spin_window();
    while (cell.state.load() != jec_sleep::AWAKE) sleep::park();
    // The worker still counts as inactive, and phase 1 keeps a later find from being recorded as a
    // rescue.
    idle.rounds = 0;
    idle.jec = UINT64_MAX;
}

// An SMT extension thread without guards lies dormant; returns true when it should exit.
bool dormant_wait(ArenaShared& a, sleep::Parker& p) {
    auto leave = [&] { return a.smt_guards.load() != 0; };
    auto stop = [&] { return p.shutdown.load() || a.shutdown.load(); };
    // Waits in steps that cost less and less: 1000 yields, then 100 naps of 0.1 ms, and only then
    // a real wait. A guard taken soon after the last one went is thus noticed without a wake.
    for (int i = 0; i < 1000; ++i) {
        if (leave()) return false;
        if (stop()) return true;
        sched_yield();
    }
    for (int i = 0; i < 100; ++i) {
        if (leave()) return false;
        if (stop()) return true;
        sleep_for_ns(100000);
    }
    if (leave()) return false;
    if (stop()) return true;
    // Read before the final checks, so that a change of the counter after this point cancels the
    // wait.
    uint64_t seen = p.wake_counter.load();
    for (uint32_t i = 0; i < p.spin_rounds; ++i) sched_yield();
    if (leave()) return false;
    if (stop()) return true;
    auto plan = sleep::WaitController::sample_plan();
    sleep::WaitStrategy strategy = plan ? plan->first : sleep::WaitController::pick();
    if (plan) p.wake_stamp.store(1);
    trace::emit(trace::event::WAIT_STRATEGY, uint32_t(strategy) + (plan ? 16 : 0));
    if (p.wake_counter.load() == seen && !leave() && !stop())
        sleep::wait_with(strategy, p, seen, [&] { return !leave(); });
    if (plan) sleep::finish_stamped_wait(p, plan->second);
    // Says nothing about why the wait ended; the worker's loop reads the shutdown flag and the
    // guard count again.
    return false;
}

void run_job(ArenaShared& a, const job::QueuedJob& j) {
    // An exception leaving a thread's entry function would end the process, so it is counted here
    // and reported when the arena is torn down.
    try {
        j.job.run();
    } catch (...) {
        // Jobs keep their own exceptions; only an invariant failure of the scheduler gets here.
        a.panicked.fetch_add(1);
    }
}

void worker_main(ThreadStart* start) {
    // This thread's share of the arena keeps the queues and parkers alive until it returns.
    std::shared_ptr<ArenaShared> keep = std::move(start->arena);
    uint32_t index = start->index;
    int pin_cpu = start->pin_cpu;
    delete start;
    ArenaShared& a = *keep;
    if (a.shutdown.load()) return;
    if (pin_cpu >= 0) {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(pin_cpu, &set);
        pthread_setaffinity_np(pthread_self(), sizeof set, &set);
    }
    sleep::Parker& shared_parker = a.parkers[index];
    shared_parker.thread = sleep::current_thread();
    shared_parker.spin_rounds = 64;
    sleep::Parker* expected = nullptr;
    if (!a.park_slots[index].compare_exchange_strong(expected, &shared_parker))
        fatal("park_slot must only be set once per worker");
    // Checked again after the parker is published: the destructor sets the flag first and reads
    // the slots second, so either it finds this parker or this load finds the flag.
    if (a.shutdown.load()) return;

    WorkerCtx ctx;
    ctx.arena = &a;
    ctx.index = index;
    ctx.group = a.group;
    // Adding 1 keeps worker 0 from getting a zero seed.
    ctx.rng = (uint64_t(index) + 1) * SEED_MUL;
    ctx.pool_thread = true;
    for (int t = 0; t < 4; ++t) ctx.tiers[t] = a.tiers[index][t].get();
    ctx.join_parker.thread = sleep::current_thread();
    ctx.join_parker.spin_rounds = 0;
    ctx.join_parker.pinned = uint8_t(sleep::WaitStrategy::StdPark);
    WORKER_CTX = &ctx;

    bool extension = index >= a.base_workers;
    IdleState idle;
    uint32_t total = a.total;
    while (!a.shutdown.load(std::memory_order_acquire)) {
        if (extension && a.smt_guards.load() == 0) {
            if (dormant_wait(a, shared_parker)) break;
            continue;
        }
        // The mailbox comes first because no other worker will take what is in it.
        std::optional<job::QueuedJob> found = a.mailboxes[index]->pop();
        for (int t = 0; t < 4 && !found; ++t) found = ctx.tiers[t]->pop();
        if (!found) found = a.injector.pop();
        if (!found) {
            uint64_t mask = a.sleep.external_active.load();
            while (mask && !found) {
                uint32_t bit = uint32_t(__builtin_ctzll(mask));
                mask &= mask - 1;
                found = ctx.steal_from_peer_tiered(total + bit);
            }
        }
        if (!found && total > 1) {
            uint32_t v = uint32_t(ctx.next_rng() % total);
            if (v == index) v = (v + 1) % total;
            // Small pools try every other worker, larger ones four: 6 workers give 5 tries, 16
            // give 4. `k` counts victims tried, while `seen` ends the walk after one lap.
            uint32_t tries = total < 9 ? total - 1 : 4;
            for (uint32_t k = 0, seen = 0; k < tries && seen < total && !found; ++seen, v = (v + 1) % total) {
                if (v == index) continue;
                ++k;
                for (uint32_t tier = start_tier(index, v, ctx.group); tier < 4 && !found; ++tier) {
                    // A steal that failed for a reason other than emptiness gets one more attempt;
                    // an empty deque moves straight on to the next tier.
                    for (int attempt = 0; attempt < 2; ++attempt) {
                        StealResult r = a.tiers[v][tier]->steal();
                        if (r.kind == Steal::Success) {
                            count_theft(ctx, v, r.job);
                            found = r.job;
                            break;
                        }
                        if (r.kind == Steal::Empty) break;
                    }
                }
            }
        }
        if (found) {
            if (idle.phase != 2) {
                // Done before the job runs, since the job may be long and its peers should be
                // woken at once.
                a.sleep.work_found(idle.rounds, idle.phase);
                idle.phase = 2;
            }
            run_job(a, *found);
            continue;
        }
        idle_step(ctx, idle);
    }
    // A worker that leaves while idle takes itself out of the inactive count first.
    if (idle.phase != 2) a.sleep.work_found(idle.rounds, idle.phase);
    WORKER_CTX = nullptr;
}

void* worker_entry(void* arg) {
    worker_main(static_cast<ThreadStart*>(arg));
    return nullptr;
}

}  // namespace

bool spawn_worker(std::shared_ptr<ArenaShared> shared, uint32_t index, int pin_cpu, pthread_attr_t* attr,
                  pthread_t* out) {
    auto* start = new ThreadStart{std::move(shared), index, pin_cpu};
    if (pthread_create(out, attr, worker_entry, start) != 0) {
        delete start;
        return false;
    }
    return true;
}

LocalArena::~LocalArena() {
    if (!shared) return;
    ArenaShared& a = *shared;
    // Set before the parkers are woken, so a thread that wakes finds a reason to leave.
    a.shutdown.store(true);
    for (uint32_t i = 0; i < a.total; ++i) {
        if (sleep::Parker* p = a.park_slots[i].load()) {
            p->shutdown.store(true);
            p->wake();
        }
    }
    // Set before the cells are woken: a worker that marks itself asleep after the pass below
    // reached its cell sees this flag in its recheck and does not park.
    a.sleep.terminating.store(true);
    for (uint32_t i = 0; i < a.sleep.count; ++i) a.sleep.wake_cell(i);
    for (pthread_t t : threads) {
        if (pthread_join(t, nullptr) != 0) fatal("worker thread join must succeed");
    }
    // Read after the joins, when no worker can add to it any more.
    for (uint32_t k = a.panicked.load(); k > 0; --k) notice::emit("vantrel: worker thread panicked before shutdown join");
}

}  // namespace vantrel::sched::arena_local

namespace vantrel::sched::arena_numa {

using arena_local::ArenaShared;
using arena_local::LocalArena;

std::vector<NodeShape> plan_pool(const SizingFacts& f) {
    uint32_t nodes = std::max<uint32_t>(1, f.node_count);
    std::vector<NodeShape> out(nodes);
    uint64_t threads_per_core = uint64_t(1) << f.smt_shift;
    auto node_cpus = [&](uint32_t n) {
        uint64_t k = 0;
        for (uint32_t node : f.cpu_to_node) k += node == n;
        return k;
    };
    // By default every node gets as many workers as node 0 has CPUs, so that nodes of one machine
    // are alike. That count comes from the topology, which knows nothing of the affinity mask or
    // the cgroup quota: a process held to 2 CPUs of a 64-CPU node would start 64 workers that
    // take turns on 2 CPUs. So the process's allowed CPUs in each node cap that node (SMT
    // extension threads included), and the quota caps all nodes together; every node keeps at
    // least one thread. An explicit VANTREL_SCHED_WORKERS is the user's choice and is not capped.
    const uint64_t default_base = std::max<uint64_t>(1, node_cpus(0));
    // The quota shrinks from node to node. With two nodes of 8 allowed CPUs, 8 default workers
    // each and a quota of 10, node 0 gets 8 and node 1 gets 2.
    uint64_t remaining = f.quota ? std::max<uint64_t>(1, *f.quota) : UINT64_MAX;
    for (uint32_t n = 0; n < nodes; ++n) {
        const uint64_t ncpus = node_cpus(n);
        // The node's CPUs that the process may run on.
        std::vector<uint32_t> allowed;
        // A CPU beyond the end of the topology map is counted as node 0's.
        for (uint32_t c : f.allowed)
            if (c < f.cpu_to_node.size() ? f.cpu_to_node[c] == n : n == 0) allowed.push_back(c);
        const bool by_cores = !f.explicit_workers && (f.physical_only || !f.smt);
        uint64_t base = f.explicit_workers ? *f.explicit_workers
                        : by_cores         ? std::max<uint64_t>(1, ncpus >> f.smt_shift)
                                           : default_base;
        uint64_t ext = 0;
        // Extension threads fill the cores' remaining hardware threads. On a node of 8 CPUs with
        // two threads per core, sizing by cores gives 4 base workers and 4 extensions; a room of 6
        // cuts the extensions to 2 and leaves the base alone.
        if (f.smt_shift != 0 && base < ncpus) ext = sat_mul(base, threads_per_core - 1);
        if (!f.explicit_workers) {
            const uint64_t room = std::min<uint64_t>(allowed.size(), remaining);
            base = std::max<uint64_t>(1, std::min(base, room));
            ext = std::min(ext, room > base ? room - base : 0);
            // The inner minimum stops the subtraction at zero, since a node keeps one worker even
            // when the quota is used up.
            remaining -= std::min(remaining, base + ext);
        }
        if (sat_add(base, ext) > 65535) fatal("too many workers");
        NodeShape& s = out[n];
        s.base = uint32_t(base);
        s.extension = uint32_t(ext);
        if (f.pin) {
            for (uint32_t c : allowed) s.pin.push_back(int(c));
        }
    }
    return out;
}

SizingFacts read_sizing_facts() {
    SizingFacts f;
    f.explicit_workers = levers::sched_workers();
    if (!f.explicit_workers) {
        f.physical_only = levers::physical_only();
        f.smt = levers::smt();
    }
    f.pin = levers::pin();
    const auto& cpu = cpu_info::CpuInfo::detect();
    f.smt_shift = cpu.smt_shift;
    const auto& topo = numa_topology::NumaTopology::detect();
    f.cpu_to_node = topo.cpu_to_node;
    f.node_count = topo.node_count;
    f.allowed = host_width::allowed_cpus();
    // Without this fallback an unknown mask would read as no CPUs at all and shrink each node to a
    // single worker.
    if (f.allowed.empty())
        for (uint32_t c = 0; c < cpu.logical; ++c) f.allowed.push_back(c);
    f.quota = host_width::read_cgroup_quota_cpus();
    return f;
}

std::unique_ptr<NumaArena> NumaArena::build(const std::vector<NodeShape>& shapes, std::vector<uint32_t> cpu_to_node,
                                            uint32_t group) {
    auto pool = std::make_unique<NumaArena>();
    pool->cpu_to_node = std::move(cpu_to_node);
    for (uint32_t n = 0; n < shapes.size(); ++n) {
        const NodeShape& s = shapes[n];
        uint32_t base = std::max<uint32_t>(1, s.base);
        uint32_t total = base + s.extension;
        auto local = std::make_unique<LocalArena>();
        local->shared = std::make_shared<ArenaShared>(n, total, base, group);
        local->pin_cpus = s.pin;
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setstacksize(&attr, 8u << 20);
        for (uint32_t i = 0; i < total; ++i) {
            // Workers take the listed CPUs in turn: with {2, 5}, workers 0, 1 and 2 land on 2, 5
            // and 2. A value of -1 leaves the thread unpinned.
            int pin = s.pin.empty() ? -1 : s.pin[i % s.pin.size()];
            pthread_t t;
            if (!arena_local::spawn_worker(local->shared, i, pin, &attr, &t)) {
                pthread_attr_destroy(&attr);
                fatal("worker thread spawn must succeed");
            }
            // Linux keeps 15 bytes of a thread name.
            std::string name = "vantrel-sched-" + std::to_string(i);
            // The prefix takes 14 of those bytes, so one digit survives and worker 12 shows up as
            // `vantrel-sched-1`. A longer name would be refused outright, not shortened.
            name.resize(std::min<size_t>(name.size(), 15));
            pthread_setname_np(t, name.c_str());
            local->threads.push_back(t);
        }
        pthread_attr_destroy(&attr);
        pool->arenas.push_back(std::move(local));
    }
    return pool;
}

namespace {
std::atomic<NumaArena*> GLOBAL_ARENA{nullptr};
std::mutex GLOBAL_LOCK;

void after_fork_child() {
    // The child has none of the parent's threads: forget the pool (it is leaked, never joined)
    // so the child's first parallel call builds a fresh one.
    GLOBAL_ARENA.store(nullptr);
    // Another thread may have held the mutex at the moment of the fork and does not exist in the
    // child to release it, so a new one is built in its place.
    new (&GLOBAL_LOCK) std::mutex();
    // The forking thread may itself have been a worker of the forgotten pool.
    arena_local::WORKER_CTX = nullptr;
}
}  // namespace

NumaArena* NumaArena::global_if_built() { return GLOBAL_ARENA.load(std::memory_order_acquire); }

NumaArena& NumaArena::global() {
    if (NumaArena* p = GLOBAL_ARENA.load(std::memory_order_acquire)) return *p;
    std::lock_guard<std::mutex> g(GLOBAL_LOCK);
    // Another thread may have built the pool while this one waited for the lock.
    if (NumaArena* p = GLOBAL_ARENA.load(std::memory_order_acquire)) return *p;
    // Registered once per process; a forked child inherits both the handler and this flag, so
    // rebuilding the pool there does not add a second one.
    static bool registered = [] {
        pthread_atfork(nullptr, nullptr, after_fork_child);
        return true;
    }();
    (void)registered;
    jec_sleep::SPIN_WINDOW.store(levers::spin_window_rounds());
    SizingFacts f = read_sizing_facts();
    const auto& topo = numa_topology::NumaTopology::detect();
    auto pool = NumaArena::build(plan_pool(f), f.cpu_to_node, 1u << topo.llc_shift);
    NumaArena* p = pool.release();  // lives until the process ends
    // Pairs with the acquire loads, so a thread that sees the pointer also sees the finished pool.
    GLOBAL_ARENA.store(p, std::memory_order_release);
    return *p;
}

uint32_t NumaArena::width() const {
    uint32_t w = 0;
    // Extension threads are included, even while they lie dormant.
    for (auto& a : arenas) w += a->shared->total;
    return std::max<uint32_t>(w, 1);
}

uint32_t NumaArena::node_of_current_cpu() const {
    int cpu = sched_getcpu();
    // When the current CPU cannot be told it is taken as CPU 0, and one outside the map belongs to
    // node 0.
    if (cpu < 0) cpu = 0;
    uint32_t node = uint32_t(cpu) < cpu_to_node.size() ? cpu_to_node[cpu] : 0;
    return std::min<uint32_t>(node, uint32_t(arenas.size()) - 1);
}

void NumaArena::submit(const job::QueuedJob& j, bool has_node_hint, uint32_t node_hint) {
    uint32_t node = (has_node_hint && node_hint != UINT32_MAX && node_hint < arenas.size()) ? node_hint
                                                                                           : node_of_current_cpu();
    ArenaShared& a = *arenas[node]->shared;
    // Read before the push, or the job itself would make the queue look busy. A full injector
    // holds the submitter in the loop below until there is room.
    bool was_empty = a.injector.looks_empty();
    while (!a.injector.push(j)) cpu_relax();
    a.sleep.new_internal_jobs(was_empty);
}

}  // namespace vantrel::sched::arena_numa
