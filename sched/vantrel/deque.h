// The pool's lock-free containers: per-worker work-stealing deques in two flavours (Chase-Lev
// over fat slots, and a stamped ring with the same owner-LIFO / thief-FIFO discipline), the
// bounded multi-producer multi-consumer ring behind mailboxes and injectors, and the K-gating
// timing that chooses which deque flavour starts active.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "vantrel/job.h"

namespace vantrel::sched {

// One cache line of atomic words; every field of a slot is read and written atomically so that
// a thief's copy racing an owner is a stale value, never undefined behaviour.
struct alignas(64) Line {
    std::atomic<uint64_t> w[8];
};

enum class Steal : uint8_t { Success, Empty, Retry };
struct StealResult {
    Steal kind = Steal::Empty;
    job::QueuedJob job;
};

// Chase-Lev deque whose elements are 64-byte fat slots (len, hint bytes, three jobs).
struct FclDeque {
    alignas(64) std::atomic<int64_t> top{0};
    alignas(64) std::atomic<int64_t> bottom{0};
    alignas(64) int64_t capacity;
    int64_t mask;
    std::unique_ptr<Line[]> buf;

    explicit FclDeque(size_t capacity);
    bool push(const job::QueuedJob& j);  // owner; false when full
    std::optional<job::QueuedJob> pop();  // owner
    StealResult steal();
    void flush_slot(const job::QueuedJob& j);  // owner; waits for room
    bool empty() const { return bottom.load() - top.load() <= 0; }
};

// The same discipline over cells that carry sequence stamps, so the owner never overwrites a
// cell that a thief is still copying.
struct KhlDeque {
    alignas(64) std::atomic<int64_t> tail{0};  // owner's end
    alignas(64) std::atomic<int64_t> head{0};  // thieves' end
    alignas(64) int64_t capacity;
    int64_t mask;
    std::unique_ptr<Line[]> buf;

    explicit KhlDeque(size_t capacity);
    bool push(const job::QueuedJob& j);  // owner; false when full or a thief still copies
    std::optional<job::QueuedJob> pop();  // owner
    StealResult steal();
    void push_waiting(const job::QueuedJob& j);  // owner; waits until the cell frees
    bool empty() const { return head.load() >= tail.load(); }
};

// One tier of a worker: both flavours, one of them active for the tier's life.
struct AdaptiveDeque {
    FclDeque fcl;
    KhlDeque khl;
    std::atomic<uint32_t> mode;  // nonzero: Fcl active; zero: Khl active

    explicit AdaptiveDeque(size_t capacity);
    bool fcl_active() const { return mode.load(std::memory_order_relaxed) != 0; }
    bool push(const job::QueuedJob& j) { return fcl_active() ? fcl.push(j) : khl.push(j); }
    std::optional<job::QueuedJob> pop() { return fcl_active() ? fcl.pop() : khl.pop(); }
    StealResult steal() { return fcl_active() ? fcl.steal() : khl.steal(); }
    bool empty() const { return fcl.empty() && khl.empty(); }
};

// Bounded MPMC ring of jobs (mailboxes hold 16, injectors 4096).
struct VantrelRing {
    alignas(64) std::atomic<uint64_t> tail{0};
    alignas(64) std::atomic<uint64_t> head{0};
    alignas(64) uint64_t lap;
    uint64_t mask;
    std::unique_ptr<Line[]> cells;  // w[0] stamp, w[1] execute, w[2] data, w[3] hints

    explicit VantrelRing(size_t capacity);
    bool push(const job::QueuedJob& j);
    std::optional<job::QueuedJob> pop();
    bool looks_empty() const { return int64_t(tail.load() - head.load()) <= 0; }
};

extern std::atomic<bool> MAILBOX_EVER_USED;

namespace k_gating {
struct Timing {
    uint64_t ring_ns = 0;
    uint64_t deque_ns = 0;
    bool verdict = false;  // the ring is strictly faster
};
Timing run_calibration();
// The process's verdict (timed once); true makes new tiers start with the stamped ring active.
bool verdict();
// Tests: pin the flavour of tiers built from now on (none: the timed verdict).
void force_verdict(std::optional<bool> v);
}  // namespace k_gating

}  // namespace vantrel::sched
