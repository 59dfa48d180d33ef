// The process-wide work-stealing pool: one node arena per NUMA node, each with its workers,
// their deques, mailboxes and statistics, an injector for outside submissions, a sleep state,
// and 32 external slots that outside threads borrow while they wait for a join.
#pragma once

#include <pthread.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "vantrel/deque.h"
#include "vantrel/job.h"
#include "vantrel/sleep.h"

namespace vantrel::sched::jec_sleep {

// A worker's sleep cell: AWAKE while it runs or spins, ASLEEP once it parks, BEING_WOKEN while one
// waker (and only one: the exchange from ASLEEP decides) takes it out of the sleeping count.
inline constexpr uint32_t AWAKE = 0, ASLEEP = 1, BEING_WOKEN = 2;

struct alignas(128) WorkerSleepState {
    std::atomic<sleep::ThreadHandle*> thread{nullptr};
    std::atomic<uint32_t> state{AWAKE};
};

// Jobs-event-counter sleep: bits 0-15 sleeping, 16-31 inactive, 32-63 the JEC (even: sleepy).
struct Sleep {
    std::unique_ptr<WorkerSleepState[]> cells;
    uint32_t count = 0;
    std::atomic<uint64_t> counters{0};
    std::atomic<uint64_t> external_active{0};
    std::atomic<bool> terminating{false};

    explicit Sleep(uint32_t n) : cells(new WorkerSleepState[n ? n : 1]), count(n) {}
    static uint32_t sleeping(uint64_t c) { return uint32_t(c & 0xFFFF); }
    static uint32_t inactive(uint64_t c) { return uint32_t((c >> 16) & 0xFFFF); }
    static uint32_t jec(uint64_t c) { return uint32_t(c >> 32); }

    // Makes the JEC odd (active) if it was even; returns the resulting word.
    uint64_t make_active();
    void new_internal_jobs(bool queue_was_empty);
    void work_found(uint32_t rounds, uint8_t phase);
    // Wakes cell i if it is asleep; false when it is not (or another waker got there first).
    bool wake_cell(uint32_t i);
    // Wakes up to `max` sleeping cells scanning from index 0; returns how many.
    uint32_t wake_some(uint32_t max);
};

extern std::atomic<uint32_t> PARK_EVENTS, RESCUE_EVENTS, SPIN_WINDOW;
// The adaptive spin window's update after one more sleep (exposed for tests).
void adapt_spin_window();

}  // namespace vantrel::sched::jec_sleep

namespace vantrel::sched::arena_local {

struct alignas(128) WorkerStats {
    std::atomic<uint64_t> stolen_from{0};
};

struct ArenaShared;

struct WorkerCtx {
    ArenaShared* arena = nullptr;
    uint32_t index = 0;
    uint32_t group = 1;
    uint64_t rng = 0;
    uint32_t last_victim = UINT32_MAX;
    bool pool_thread = false;
    std::array<AdaptiveDeque*, 4> tiers{};
    sleep::Parker join_parker;  // owns this worker's JoinLatches

    uint64_t next_rng();
    // Pushes into the worker's own tier; false (job not queued) when the tier is full.
    bool try_push_tier(const job::QueuedJob& j, uint32_t tier);
    bool push_with_tier_hint(const job::QueuedJob& j, uint8_t tier_hint);
    bool push_to_mailbox(uint32_t target, const job::QueuedJob& j);
    std::optional<job::QueuedJob> steal_from_peer_tiered(uint32_t victim);
    std::optional<job::QueuedJob> find_work();
};

// The context of the calling thread: set for a pool thread's whole life, and for an outside
// thread while it has an external slot borrowed.
extern thread_local WorkerCtx* WORKER_CTX;

// Whether a job this thread pushes into a deque tier also wakes a sleeping worker (true in every
// new thread). The host calibration turns it off around single joins to time what the wake costs.
extern thread_local bool DISPATCH_USE_JEC_WAKE;

struct ExternalSlot {
    std::atomic<uint32_t> in_use{0};
    uint32_t index = 0;
    std::unique_ptr<WorkerCtx> ctx;
};

inline constexpr uint32_t EXTERNAL_SLOTS = 32;

// The parts of a node arena that its threads share.
struct ArenaShared {
    uint32_t node = 0;
    uint32_t total = 0;  // pool threads
    uint32_t base_workers = 0;
    uint32_t group = 1;
    std::vector<std::array<std::unique_ptr<AdaptiveDeque>, 4>> tiers;  // total + 32 entries
    std::unique_ptr<std::atomic<sleep::Parker*>[]> park_slots;
    std::unique_ptr<sleep::Parker[]> parkers;  // the pool threads' shared parkers
    std::unique_ptr<WorkerStats[]> stats;
    std::vector<std::unique_ptr<VantrelRing>> mailboxes;
    std::array<ExternalSlot, EXTERNAL_SLOTS> external;
    VantrelRing injector{4096};
    std::atomic<uint32_t> smt_guards{0};
    std::atomic<bool> shutdown{false};
    jec_sleep::Sleep sleep;
    std::atomic<uint32_t> panicked{0};

    ArenaShared(uint32_t node, uint32_t total, uint32_t base, uint32_t group);
    uint32_t table_size() const { return total + EXTERNAL_SLOTS; }
};

struct SmtGuard {
    std::shared_ptr<ArenaShared> arena;
    SmtGuard() = default;
    explicit SmtGuard(std::shared_ptr<ArenaShared> a) : arena(std::move(a)) {}
    SmtGuard(SmtGuard&&) = default;
    SmtGuard& operator=(SmtGuard&&) = default;
    ~SmtGuard();
};

// One node's arena: owns the threads; dropping it shuts them down and joins them.
struct LocalArena {
    std::shared_ptr<ArenaShared> shared;
    std::vector<pthread_t> threads;
    std::vector<int> pin_cpus;

    ~LocalArena();
    static SmtGuard acquire_smt(LocalArena& arena);
};

}  // namespace vantrel::sched::arena_local

namespace vantrel::sched::arena_numa {

// How many threads each node gets, and where they may be pinned.
struct NodeShape {
    uint32_t base = 1;
    uint32_t extension = 0;
    std::vector<int> pin;  // pin CPU per thread position (empty: no pinning)
};

struct SizingFacts {
    std::optional<uint32_t> explicit_workers;  // VANTREL_SCHED_WORKERS
    bool physical_only = false;
    bool smt = true;
    bool pin = false;
    uint8_t smt_shift = 0;
    std::vector<uint32_t> cpu_to_node;
    uint32_t node_count = 1;
    std::vector<uint32_t> allowed;  // allowed CPU numbers, ascending
    std::optional<uint64_t> quota;
};
// Per-node shapes. By default every node gets node 0's CPU count (with physical-only or SMT off,
// its own cores); either way a node never exceeds the CPUs of it the process may run on, nor
// all nodes the CPU quota (at least one thread per node). An explicit count is taken as it is.
std::vector<NodeShape> plan_pool(const SizingFacts& facts);
SizingFacts read_sizing_facts();

struct NumaArena {
    std::vector<std::unique_ptr<arena_local::LocalArena>> arenas;
    std::vector<uint32_t> cpu_to_node;

    static std::unique_ptr<NumaArena> build(const std::vector<NodeShape>& shapes, std::vector<uint32_t> cpu_to_node,
                                            uint32_t group);
    // The process's pool, built on first use.
    static NumaArena& global();
    // The pool if it was built, else null.
    static NumaArena* global_if_built();

    uint32_t width() const;
    uint32_t node_of_current_cpu() const;
    void submit(const job::QueuedJob& j, bool has_node_hint, uint32_t node_hint);
};

}  // namespace vantrel::sched::arena_numa
