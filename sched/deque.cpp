/*
 * Queues jobs between threads in fixed arrays of cells. FclDeque and KhlDeque have one owner that
 * pushes and pops at the newest end while thieves take the oldest job; VantrelRing lets several
 * threads push and pop in arrival order. FclDeque relies on its two indices, whereas KhlDeque and
 * the ring also stamp each cell with the index that may use it next. A full queue refuses the job.
 * The gating part times an index-based deque against a stamped ring, and AdaptiveDeque sets its
 * mode from the verdict.
 */
#include "vantrel/deque.h"

#include <sched.h>

#include "vantrel/base.h"

namespace vantrel::sched {

std::atomic<bool> MAILBOX_EVER_USED{false};

namespace {
constexpr auto RLX = std::memory_order_relaxed;

// Cells are picked with a mask, which needs a power of two: 100 becomes 128 and 0 becomes 1.
size_t pow2_at_least(size_t n) {
    size_t c = 1;
    while (c < n) c <<= 1;
    return c;
}

uint64_t fn_bits(void (*f)(void*)) { return reinterpret_cast<uint64_t>(f); }
void (*bits_fn(uint64_t v))(void*) { return reinterpret_cast<void (*)(void*)>(v); }

// Puts len in bits 0 to 7 and the three hints in the next bytes; read_slot and VantrelRing::pop
// unpack the same positions.
uint64_t pack_head(uint8_t len, const job::Hints& h) {
    return uint64_t(len) | uint64_t(h.hint_b) << 8 | uint64_t(h.node_hint) << 16 | uint64_t(h.slot_mark) << 24;
}

// A single-job fat slot starting at word `at`: len/hints, then three jobs (two null).
void write_slot(Line& l, int at, const job::QueuedJob& j) {
    job::JobRef null = job::CompactJobRef::null();
    l.w[at].store(pack_head(1, j.hints), RLX);
    l.w[at + 1].store(fn_bits(j.job.execute), RLX);
    l.w[at + 2].store(reinterpret_cast<uint64_t>(j.job.data), RLX);
    for (int k = 1; k < 3; ++k) {
        l.w[at + 1 + 2 * k].store(fn_bits(null.execute), RLX);
        if (at + 2 + 2 * k < 8) l.w[at + 2 + 2 * k].store(0, RLX);
    }
}

// Job 0 of a copied slot; none when the slot holds nothing.
std::optional<job::QueuedJob> read_slot(const Line& l, int at) {
    uint64_t head = l.w[at].load(RLX);
    uint8_t len = uint8_t(head);
    job::JobRef j{bits_fn(l.w[at + 1].load(RLX)), reinterpret_cast<void*>(l.w[at + 2].load(RLX))};
    if (len == 0 || job::CompactJobRef::is_null(j)) return std::nullopt;
    return job::QueuedJob{j, job::Hints{uint8_t(head >> 8), uint8_t(head >> 16), uint8_t(head >> 24)}};
}
}  // namespace

FclDeque::FclDeque(size_t cap)
    : capacity(int64_t(pow2_at_least(cap))), mask(capacity - 1), buf(new Line[size_t(capacity)]) {
    for (int64_t i = 0; i < capacity; ++i)
        for (auto& w : buf[i].w) w.store(0, RLX);
}

bool FclDeque::push(const job::QueuedJob& j) {
    int64_t b = bottom.load(RLX);
    int64_t t = top.load(std::memory_order_acquire);
    // top only moves up, so a stale value can refuse a push that would have fitted but cannot let
    // one overwrite a job not yet taken.
    if (b - t >= capacity) return false;  // full: the slot goes back to the caller
    write_slot(buf[b & mask], 0, j);
    bottom.store(b + 1, std::memory_order_release);
    return true;
}

// The owner cannot pop while it waits here, so room comes only from thieves.
void FclDeque::flush_slot(const job::QueuedJob& j) {
    while (!push(j)) cpu_relax();
}

std::optional<job::QueuedJob> FclDeque::pop() {
    // Lowering bottom before reading top announces the claim to thieves, and the fence keeps that
    // order. Without it the owner and a thief could both take the same job.
    int64_t b = bottom.load(RLX) - 1;
    bottom.store(b, RLX);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    int64_t t = top.load(RLX);
    if (t > b) {
        bottom.store(b + 1, RLX);
        return std::nullopt;
    }
    auto copy = read_slot(buf[b & mask], 0);
    // For the last job the owner competes with thieves on top. Won or lost, bottom goes back to b
    // + 1, which leaves the deque empty.
    if (t == b) {
        bool won = top.compare_exchange_strong(t, t + 1, std::memory_order_seq_cst, RLX);
        bottom.store(b + 1, RLX);
        if (!won) return std::nullopt;
    }
    return copy;
}

StealResult FclDeque::steal() {
    int64_t t = top.load(std::memory_order_acquire);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    int64_t b = bottom.load(std::memory_order_acquire);
    if (t >= b) return {Steal::Empty, {}};
    // Copied before the claim, since once top moves on the owner may refill the slot. A copy that
    // raced with such a refill is dropped, because the exchange then fails.
    auto copy = read_slot(buf[t & mask], 0);
    if (!top.compare_exchange_strong(t, t + 1, std::memory_order_seq_cst, RLX)) return {Steal::Retry, {}};
    if (!copy) return {Steal::Empty, {}};
    return {Steal::Success, *copy};
}

KhlDeque::KhlDeque(size_t cap)
    : capacity(int64_t(pow2_at_least(cap))), mask(capacity - 1), buf(new Line[size_t(capacity)]) {
    for (int64_t i = 0; i < capacity; ++i) {
        for (auto& w : buf[i].w) w.store(0, RLX);
        // Stamp i marks the cell free for the push at index i. That push leaves i + 1, and a thief
        // leaves i + capacity for the next lap: with capacity 64, cell 5 goes 5, 6, 69.
        buf[i].w[0].store(uint64_t(i), RLX);
    }
}

bool KhlDeque::push(const job::QueuedJob& j) {
    int64_t t = tail.load(RLX);
    Line& cell = buf[t & mask];
    // This also refuses while a thief has claimed the cell but not yet released it, even if the
    // indices show room.
    if (int64_t(cell.w[0].load(std::memory_order_acquire)) != t) return false;
    write_slot(cell, 1, j);
    cell.w[0].store(uint64_t(t + 1), std::memory_order_release);
    tail.store(t + 1, std::memory_order_seq_cst);
    return true;
}

void KhlDeque::push_waiting(const job::QueuedJob& j) {
    for (uint32_t probe = 1; !push(j); ++probe) {
        // Yielding now and then lets a thief that was descheduled while holding the cell finish
        // with it.
        if (probe % 64 == 0) sched_yield();
        else cpu_relax();
    }
}

std::optional<job::QueuedJob> KhlDeque::pop() {
    int64_t t = tail.load(RLX) - 1;
    if (head.load() > t) return std::nullopt;
    tail.exchange(t);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    int64_t h = head.load();
    if (h > t) {
        tail.exchange(t + 1);
        return std::nullopt;
    }
    Line& cell = buf[t & mask];
    // The last job is settled on head. If the exchange is lost, the thief owns the cell and its
    // stamp, so the owner must leave both alone.
    if (h == t) {
        bool won = head.compare_exchange_strong(h, t + 1);
        tail.exchange(t + 1);
        if (!won) return std::nullopt;
        auto copy = read_slot(cell, 1);
        cell.w[0].store(uint64_t(t + capacity), std::memory_order_release);
        return copy;
    }
    auto copy = read_slot(cell, 1);
    cell.w[0].store(uint64_t(t), std::memory_order_release);  // free again for the next push at t
    return copy;
}

StealResult KhlDeque::steal() {
    int64_t h = head.load();
    int64_t t = tail.load();
    if (h >= t) return {Steal::Empty, {}};
    if (!head.compare_exchange_strong(h, h + 1)) return {Steal::Retry, {}};
    Line& cell = buf[h & mask];
    // The claim came first, so this thief alone may read the cell, once the stamp shows a finished
    // push. Its release below frees the cell for the push one lap later.
    for (uint32_t probe = 1; int64_t(cell.w[0].load(std::memory_order_acquire)) != h + 1; ++probe) {
        if (probe % 64 == 0) sched_yield();
        else cpu_relax();
    }
    auto copy = read_slot(cell, 1);
    cell.w[0].store(uint64_t(h + capacity), std::memory_order_release);
    if (!copy) return {Steal::Empty, {}};
    return {Steal::Success, *copy};
}

// Both deques are allocated whichever mode is set. The first construction may run the calibration,
// unless a verdict is forced.
AdaptiveDeque::AdaptiveDeque(size_t capacity) : fcl(capacity), khl(capacity), mode(k_gating::verdict() ? 0 : 1) {}

VantrelRing::VantrelRing(size_t capacity)
    : lap(pow2_at_least(capacity)), mask(lap - 1), cells(new Line[lap]) {
    for (uint64_t i = 0; i < lap; ++i) {
        for (auto& w : cells[i].w) w.store(0, RLX);
        cells[i].w[0].store(i, RLX);
    }
}

bool VantrelRing::push(const job::QueuedJob& j) {
    uint64_t t = tail.load(RLX);
    for (;;) {
        Line& cell = cells[t & mask];
        uint64_t stamp = cell.w[0].load(std::memory_order_acquire);
        // Zero means the cell is free for index t, negative that it is still in use from the lap
        // before, positive that another producer has already taken t.
        int64_t diff = int64_t(stamp - t);
        if (diff == 0) {
            if (tail.compare_exchange_weak(t, t + 1, std::memory_order_seq_cst, RLX)) {
                cell.w[1].store(fn_bits(j.job.execute), RLX);
                cell.w[2].store(reinterpret_cast<uint64_t>(j.job.data), RLX);
                cell.w[3].store(pack_head(1, j.hints), RLX);
                // Stored last, so that a consumer who sees this stamp also sees the job's words.
                cell.w[0].store(t + 1, std::memory_order_release);
                return true;
            }
        } else if (diff < 0) {
            return false;  // full
        } else {
            t = tail.load(RLX);
        }
    }
}

std::optional<job::QueuedJob> VantrelRing::pop() {
    uint64_t h = head.load(RLX);
    for (;;) {
        Line& cell = cells[h & mask];
        uint64_t stamp = cell.w[0].load(std::memory_order_acquire);
        // A cell that a producer has claimed but not yet stamped also gives a negative distance,
        // so it reads as empty.
        int64_t diff = int64_t(stamp - (h + 1));
        if (diff == 0) {
            if (head.compare_exchange_weak(h, h + 1, std::memory_order_seq_cst, RLX)) {
                job::JobRef j{bits_fn(cell.w[1].load(RLX)), reinterpret_cast<void*>(cell.w[2].load(RLX))};
                uint64_t hints = cell.w[3].load(RLX);
                // From here a producer may refill the cell, so the job and hints must be read out
                // beforehand.
                cell.w[0].store(h + lap, std::memory_order_release);
                if (!j.execute) return std::nullopt;
                return job::QueuedJob{j, job::Hints{uint8_t(hints >> 8), uint8_t(hints >> 16), uint8_t(hints >> 24)}};
            }
        } else if (diff < 0) {
            return std::nullopt;  // empty
        } else {
            h = head.load(RLX);
        }
    }
}

namespace k_gating {

namespace {
std::atomic<int> FORCED{-1};
}

// Runs on one thread, so it compares uncontended costs. Each pass puts in 64 values and takes them
// out again. The shift by 12 divides by the 4096 passes and must change with PASSES: 20480000 ns
// become 5000 per pass. A tie gives false.
Timing run_calibration() {
    constexpr int PASSES = 4096;
    // Deque phase: a Chase-Lev header over 64 eight-byte entries.
    struct alignas(64) Idx {
        std::atomic<int64_t> v{0};
    };
    Idx top, bottom;
    auto dbuf = std::make_unique<std::atomic<uint64_t>[]>(64);
    uint64_t t0 = mono_ns();
    for (int pass = 0; pass < PASSES; ++pass) {
        for (uint64_t v = 0; v < 64; ++v) {
            int64_t b = bottom.v.load(RLX);
            dbuf[b & 63].store(v, RLX);
            bottom.v.store(b + 1, std::memory_order_release);
        }
        for (int k = 0; k < 64; ++k) {
            int64_t b = bottom.v.load(RLX) - 1;
            bottom.v.store(b, RLX);
            std::atomic_thread_fence(std::memory_order_seq_cst);
            int64_t t = top.v.load(RLX);
            if (b < t) {
                bottom.v.store(b + 1, RLX);
            } else if (b == t) {
                top.v.compare_exchange_strong(t, t + 1);
                bottom.v.store(b + 1, RLX);
            } else {
                (void)dbuf[b & 63].load(RLX);
            }
        }
    }
    uint64_t t1 = mono_ns();
    uint64_t deque_ns = t1 >= t0 ? (t1 - t0) >> 12 : 0;

    // Ring phase: 64 stamped cells.
    struct Cell {
        std::atomic<uint64_t> stamp, value;
    };
    auto ring = std::make_unique<Cell[]>(64);
    for (uint64_t i = 0; i < 64; ++i) {
        ring[i].stamp.store(i, RLX);
        ring[i].value.store(0, RLX);
    }
    Idx tail, head;
    t0 = mono_ns();
    for (int pass = 0; pass < PASSES; ++pass) {
        for (uint64_t m = 0; m < 64; ++m) {
            int64_t k = tail.v.load(RLX);
            Cell& c = ring[k & 63];
            while (int64_t(c.stamp.load(std::memory_order_acquire)) != k) cpu_relax();
            c.value.store(m, RLX);
            tail.v.store(k + 1, RLX);
            c.stamp.store(uint64_t(k + 1), std::memory_order_release);
        }
        for (int attempt = 0; attempt < 64; ++attempt) {
            int64_t h = head.v.load(RLX);
            if (h >= tail.v.load(RLX)) break;
            if (!head.v.compare_exchange_strong(h, h + 1)) continue;
            Cell& c = ring[h & 63];
            while (int64_t(c.stamp.load(std::memory_order_acquire)) != h + 1) cpu_relax();
            (void)c.value.load(RLX);
            c.stamp.store(uint64_t(h + 64), std::memory_order_release);
        }
    }
    t1 = mono_ns();
    uint64_t ring_ns = t1 >= t0 ? (t1 - t0) >> 12 : 0;
    return Timing{ring_ns, deque_ns, ring_ns < deque_ns};
}

bool verdict() {
    int forced = FORCED.load(RLX);
    if (forced >= 0) return forced == 1;
    // Measured once, on the first unforced question; threads that ask meanwhile wait for the
    // static to be initialised.
    static const bool CALIBRATED_GATING = run_calibration().verdict;
    return CALIBRATED_GATING;
}

// An empty value lifts the force and brings back the calibrated answer.
void force_verdict(std::optional<bool> v) { FORCED.store(v ? (*v ? 1 : 0) : -1); }

}  // namespace k_gating

}  // namespace vantrel::sched
