// Per-call-site records: each parallel call site learns from its own history (leaf times,
// the class of its items, routing arms, placement between host and device).
#pragma once

#include <atomic>
#include <cstdint>
#include <source_location>
#include <tuple>

namespace vantrel::sched::call_site {

struct Sums {
    std::atomic<uint64_t> leaves{0}, w_ns{0}, w_sq{0}, w_items{0}, w_item_sq{0}, w_leaves{0}, cpu_items{0},
        cpu_ns{0}, cpu_item_sq{0};
};

struct CallSiteState {
    std::atomic<uint64_t> placement_a[40]{};
    std::atomic<uint64_t> placement_b[40]{};
    std::atomic<uint32_t> placement_calls[40]{};
    // The split scan's nanoseconds per anchor on each side, per size bucket and overall (packed
    // means, read and written as whole words).
    std::atomic<uint64_t> split_host[40]{};
    std::atomic<uint64_t> split_device[40]{};
    std::atomic<uint64_t> split_host_all{0};
    std::atomic<uint64_t> split_device_all{0};
    std::atomic<uint64_t> arm_mean[2]{};
    Sums sums;
    Sums snap;
    std::atomic<uint64_t> last_spread{0};
    std::atomic<uint64_t> spread_readings{0};
    std::atomic<uint32_t> arm_samples[2]{};
    std::atomic<uint32_t> class_streak{0};
    std::atomic<uint32_t> routing_calls{0};
    std::atomic<uint32_t> seed_depth_kept{UINT32_MAX};
    std::atomic<uint32_t> seed_depth_proposed{UINT32_MAX};
    std::atomic<uint32_t> seed_depth_streak{0};
    std::atomic<uint8_t> measured_class{255};
    std::atomic<uint8_t> pending_class{255};
    std::atomic<uint8_t> no_collapse{0};

    // 0 the host, 1 the split with the device, 2 measure both.
    static uint8_t choose_placement(CallSiteState* site, uint32_t n);
    static void record_placement(CallSiteState* site, uint32_t n, bool has_a, uint64_t a_ns, bool has_b,
                                 uint64_t b_ns);
};

// The record of a source location (process lifetime).
CallSiteState* site_for_location(const char* file, uint32_t line, uint32_t column);
inline CallSiteState* site_for_location(const std::source_location& loc) {
    return site_for_location(loc.file_name(), loc.line(), loc.column());
}
extern std::atomic<uint64_t> SITE_TABLE_OVERFLOW;

// Packed means: top 8 bits the sample count (at most 8), low 56 bits the mean.
uint64_t packed_mean_update(uint64_t packed, uint64_t v);
inline uint64_t packed_mean(uint64_t packed) { return packed & ((uint64_t(1) << 56) - 1); }
inline uint64_t packed_count(uint64_t packed) { return packed >> 56; }
// The size bucket of a call: floor(log2 max(n, 1)).
uint64_t bucket_of(uint32_t n);

// A window reading over the deltas since the last one (class derivation); exposed for tests.
void window_reading(CallSiteState* site);

uint64_t siphash13_zero_key(const uint8_t* data, size_t len);

}  // namespace vantrel::sched::call_site

namespace vantrel::sched::split_observer {
extern std::atomic<uint64_t> LEAF_TIME_SUM_NS, LEAF_TIME_SUMSQ, LEAF_ITEMS, LEAF_SUMSQ_PER_ITEM, LEAF_COUNT;
void record_leaf_batch(uint64_t sum_ns, uint64_t sumsq, uint64_t leaves, uint64_t items, uint64_t per_item_sq);
}  // namespace vantrel::sched::split_observer

namespace vantrel::sched::occupancy {
struct ClockPair {
    uint8_t cpu_failed;
    uint64_t cpu_ns;
    uint64_t wall_ns;
};
ClockPair clock_pair();
}  // namespace vantrel::sched::occupancy

namespace vantrel::sched::par_iter {

// Records one leaf's time on the calling thread's buffer.
struct OncoreSample {
    uint64_t cpu_ns;
    uint64_t items;
};
void record_leaf(call_site::CallSiteState* site, uint64_t ticks, uint64_t items, const OncoreSample* sample);
// Flush the calling thread's buffered leaf statistics (global part, then the site part).
void flush_leaf_stats();

}  // namespace vantrel::sched::par_iter
