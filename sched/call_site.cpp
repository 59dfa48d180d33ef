// Call-site records, per-thread leaf buffers and their flushes, window readings, placement.
#include "vantrel/call_site.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "vantrel/base.h"
#include "vantrel/clock.h"
#include "vantrel/levers.h"

namespace vantrel::sched::call_site {

// Counts lookups that found neither a matching entry nor an empty slot. Such a result bypasses
// LAST, so the same location counts again on its next call.
std::atomic<uint64_t> SITE_TABLE_OVERFLOW{0};

namespace {
constexpr size_t TABLE = 2048;

struct Entry {
    const char* file;
    CallSiteState* state;
    uint64_t hash;
};
std::atomic<Entry*> SITE_TABLE[TABLE];

// One-entry memo per thread. It compares the file by address, so equal text at another address
// just misses and goes through the hash, which covers the text itself.
struct LastSite {
    const char* file = nullptr;
    uint32_t line = 0, column = 0;
    CallSiteState* state = nullptr;
};
thread_local LastSite LAST;

uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

void sip_round(uint64_t& v0, uint64_t& v1, uint64_t& v2, uint64_t& v3) {
    v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
    v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
}
}  // namespace

uint64_t siphash13_zero_key(const uint8_t* data, size_t len) {
    uint64_t v0 = 0x736f6d6570736575ull, v1 = 0x646f72616e646f6dull, v2 = 0x6c7967656e657261ull,
             v3 = 0x7465646279746573ull;
    size_t end = len - len % 8;
    for (size_t i = 0; i < end; i += 8) {
        uint64_t m;
        std::memcpy(&m, data + i, 8);
        v3 ^= m;
        sip_round(v0, v1, v2, v3);
        v0 ^= m;
    }
    // The last word holds the low byte of the length on top and the leftover bytes below: for len
    // 13, data[8] to data[12] fill bits 0 to 39 and 13 sits in bits 56 to 63.
    uint64_t b = uint64_t(len) << 56;
    for (size_t i = end; i < len; ++i) b |= uint64_t(data[i]) << (8 * (i - end));
    v3 ^= b;
    sip_round(v0, v1, v2, v3);
    v0 ^= b;
    v2 ^= 0xff;
    for (int i = 0; i < 3; ++i) sip_round(v0, v1, v2, v3);
    return v0 ^ v1 ^ v2 ^ v3;
}

// Finds or creates the state of a location without a lock. While the table has room, threads
// racing on one location get the same pointer, because a compare-exchange on the slot decides
// whose entry stays.
CallSiteState* site_for_location(const char* file, uint32_t line, uint32_t column) {
    LastSite& last = LAST;
    if (last.state && last.file == file && last.line == line && last.column == column) return last.state;
    std::string bytes(file);
    // A byte that cannot occur in UTF-8 text closes the path, so its end cannot run into the line
    // and column bytes.
    bytes.push_back(char(0xFF));
    for (int i = 0; i < 4; ++i) bytes.push_back(char((line >> (8 * i)) & 0xFF));
    for (int i = 0; i < 4; ++i) bytes.push_back(char((column >> (8 * i)) & 0xFF));
    uint64_t hash = siphash13_zero_key(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    size_t start = hash % TABLE;
    CallSiteState* found = nullptr;
    Entry* mine = nullptr;
    for (size_t k = 0; k < TABLE && !found; ++k) {
        auto& slot = SITE_TABLE[(start + k) % TABLE];
        Entry* e = slot.load(std::memory_order_acquire);
        if (!e) {
            if (!mine) mine = new Entry{file, new CallSiteState(), hash};
            Entry* expected = nullptr;
            if (slot.compare_exchange_strong(expected, mine)) {
                found = mine->state;
                mine = nullptr;
                break;
            }
            // The failed exchange left the winner's entry in expected. It may be for this very
            // location, so its hash is compared before the probe moves on.
            e = expected;
        }
        if (e->hash == hash) found = e->state;
    }
    if (mine) {
        delete mine->state;
        delete mine;
    }
    if (!found) {
        SITE_TABLE_OVERFLOW.fetch_add(1);
        found = new CallSiteState();  // shared with nobody
        return found;
    }
    last = LastSite{file, line, column, found};
    return found;
}

// Folds v into a word with a count in the top 8 bits and a mean in the low 56. A mean of 0 stands
// for no reading, so v is raised to at least 1.
uint64_t packed_mean_update(uint64_t packed, uint64_t v) {
    constexpr uint64_t LOW = (uint64_t(1) << 56) - 1;
    v = std::max<uint64_t>(1, v & LOW);
    uint64_t count = packed >> 56, mean = packed & LOW;
    if (count == 0 || mean == 0) return (uint64_t(1) << 56) | v;
    // Up to the eighth value this is a running mean, rounded down: count 2, mean 100 and v 400
    // give (200 + 400) / 3 = 200 with count 3.
    if (count < 8) {
        unsigned __int128 m = ((unsigned __int128)mean * count + v) / (count + 1);
        return ((count + 1) << 56) | (uint64_t(m) & LOW);
    }
    // From here the count stays at 8 and a new value weighs one eighth: mean 800 and v 1600 give
    // 800 - 100 + 200 = 900.
    uint64_t next = mean - mean / 8;
    next = std::min<uint64_t>(sat_add(next, v / 8), LOW);
    return (uint64_t(8) << 56) | std::max<uint64_t>(next, 1);
}

namespace {
void update_packed(std::atomic<uint64_t>& cell, uint64_t v) {
    uint64_t cur = cell.load();
    while (!cell.compare_exchange_weak(cur, packed_mean_update(cur, v))) {
    }
}

}  // namespace

// Rounds log2 down: 1 gives 0, 1000 gives 9. Zero is treated as 1 because __builtin_clz(0) is
// undefined.
uint64_t bucket_of(uint32_t n) {
    uint32_t v = std::max<uint32_t>(n, 1);
    return 31 - __builtin_clz(v);
}

// Compares the two means of the size bucket: 1 when b has been cheaper, otherwise 0. The answer 2
// means no comparison, given while either mean is missing and on every 32nd call of the bucket (c
// = 31, 63 and so on).
uint8_t CallSiteState::choose_placement(CallSiteState* site, uint32_t n) {
    uint64_t b = bucket_of(n);
    uint32_t c = site->placement_calls[b].fetch_add(1);
    uint64_t a = packed_mean(site->placement_a[b].load()), bm = packed_mean(site->placement_b[b].load());
    if (c % 32 == 31 || a == 0 || bm == 0) return 2;
    return a > bm ? 1 : 0;
}

void CallSiteState::record_placement(CallSiteState* site, uint32_t n, bool has_a, uint64_t a_ns, bool has_b,
                                     uint64_t b_ns) {
    uint64_t b = bucket_of(n);
    if (has_a) update_packed(site->placement_a[b], a_ns);
    if (has_b) update_packed(site->placement_b[b], b_ns);
}

// Turns what the sums gained since the last reading into a mean and a relative spread, maps these
// to a class, and moves measured_class only on enough evidence.
void window_reading(CallSiteState* site) {
    Sums& s = site->sums;
    Sums& snap = site->snap;
    // Moves the snapshot up as it reads, so the next window starts here even when this one ends
    // without a class.
    auto delta = [](std::atomic<uint64_t>& cur, std::atomic<uint64_t>& old) {
        uint64_t c = cur.load(), o = old.load();
        old.store(c);
        return c > o ? c - o : 0;
    };
    uint64_t d_leaves = delta(s.leaves, snap.leaves);
    uint64_t d_ns = delta(s.w_ns, snap.w_ns);
    uint64_t d_sq = delta(s.w_sq, snap.w_sq);
    uint64_t d_items = delta(s.w_items, snap.w_items);
    uint64_t d_item_sq = delta(s.w_item_sq, snap.w_item_sq);
    uint64_t d_wleaves = std::max<uint64_t>(1, delta(s.w_leaves, snap.w_leaves));
    uint64_t d_cpu_items = delta(s.cpu_items, snap.cpu_items);
    uint64_t d_cpu_ns = delta(s.cpu_ns, snap.cpu_ns);
    uint64_t d_cpu_item_sq = delta(s.cpu_item_sq, snap.cpu_item_sq);
    using u128 = unsigned __int128;
    auto clamp64 = [](u128 v) { return v > UINT64_MAX ? UINT64_MAX : uint64_t(v); };

    std::optional<uint64_t> cpu_spread;
    if (d_cpu_items > 0) {
        u128 m = d_cpu_ns / d_cpu_items;
        u128 big_m = m * m * d_cpu_items;
        if (big_m > 0) {
            // The squares were stored divided by 65536, which is undone here. Spread is variance
            // over squared mean, per mille: single-item leaves of 1024 and 3072 ns store 16 + 144
            // = 160, and with mean 2048 that yields (10485760 - 8388608) * 1000 / 8388608 = 250.
            u128 q = u128(d_cpu_item_sq) * 65536;
            cpu_spread = clamp64((q > big_m ? q - big_m : 0) * 1000 / big_m);
        }
    }
    uint64_t mean;
    std::optional<uint64_t> time_spread;
    if (d_items > 0) {
        mean = d_ns / d_items;
        u128 big_m = u128(mean) * mean * d_items;
        if (big_m > 0) {
            u128 q = u128(d_item_sq) * 65536;
            time_spread = clamp64((q > big_m ? q - big_m : 0) * 1000 / big_m);
        }
    } else {
        // With no items, mean and spread are per leaf. The squares are in units of 256 ns, so q is
        // too: q = 20 and avg_sq = 500 give 100 * 1000 / 400 = 250.
        mean = d_ns / d_wleaves;
        u128 q = (d_ns / 256) / d_wleaves;
        if (q >= 1) {
            u128 avg_sq = d_sq / d_wleaves;
            u128 q2 = q * q;
            time_spread = clamp64((avg_sq > q2 ? avg_sq - q2 : 0) * 1000 / q2);
        }
    }
    std::optional<uint64_t> spread = (cpu_spread && d_items > 0) ? cpu_spread : time_spread;
    if (spread) {
        site->last_spread.store(*spread);
        site->spread_readings.fetch_add(1);
    }
    uint8_t cls;
    // Short work is classed by its mean alone. Longer work needs the spread, and without one the
    // window leaves the class and any pending change as they were.
    if (mean < 50) cls = 5;
    else if (mean < 500) cls = 1;
    else if (!spread) return;
    else cls = *spread < 50 ? 4 : *spread < 500 ? 2 : 0;

    uint8_t current = site->measured_class.load();
    // 255 marks a site without a class, which takes its first reading at once. A reading equal to
    // the current class drops a pending change.
    if (current == 255 || cls == current) {
        site->measured_class.store(cls);
        site->pending_class.store(cls);
        site->class_streak.store(0);
        return;
    }
    // Pairs of classes that may switch on a single reading, provided the window held 64 leaves or
    // more.
    auto jump = [](uint8_t from, uint8_t to) {
        switch (from) {
            case 5: return to == 0 || to == 2 || to == 4;
            case 1: return to == 0;
            case 0: return to == 5 || to == 1;
            case 2: return to == 5;
            case 4: return to == 5;
        }
        return false;
    };
    if (d_leaves >= 64 && jump(current, cls)) {
        site->measured_class.store(cls);
        site->pending_class.store(cls);
        site->class_streak.store(0);
        return;
    }
    // Other changes take two readings in a row: with current 1, a reading of 2 sets the streak to
    // 1, and a second 2 finds that 1 and is adopted.
    if (site->pending_class.load() == cls) {
        if (site->class_streak.fetch_add(1) >= 1) site->measured_class.store(cls);
    } else {
        site->pending_class.store(cls);
        site->class_streak.store(1);
    }
}

}  // namespace vantrel::sched::call_site

namespace vantrel::sched::split_observer {
std::atomic<uint64_t> LEAF_TIME_SUM_NS{0}, LEAF_TIME_SUMSQ{0}, LEAF_ITEMS{0}, LEAF_SUMSQ_PER_ITEM{0}, LEAF_COUNT{0};

void record_leaf_batch(uint64_t sum_ns, uint64_t sumsq, uint64_t leaves, uint64_t items, uint64_t per_item_sq) {
    LEAF_TIME_SUM_NS.fetch_add(sum_ns, std::memory_order_relaxed);
    LEAF_TIME_SUMSQ.fetch_add(sumsq, std::memory_order_relaxed);
    LEAF_COUNT.fetch_add(leaves, std::memory_order_relaxed);
    LEAF_ITEMS.fetch_add(items, std::memory_order_relaxed);
    LEAF_SUMSQ_PER_ITEM.fetch_add(per_item_sq, std::memory_order_relaxed);
}
}  // namespace vantrel::sched::split_observer

namespace vantrel::sched::occupancy {
// Wall time counts from the first call in the process. If the thread CPU clock cannot be read,
// cpu_ns stays 0, so check cpu_failed before using it.
ClockPair clock_pair() {
    static const uint64_t origin = mono_ns();
    ClockPair p{0, 0, 0};
    timespec ts{};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) != 0) p.cpu_failed = 1;
    else p.cpu_ns = sat_add(sat_mul(uint64_t(ts.tv_sec), 1000000000ull), uint64_t(ts.tv_nsec));
    uint64_t now = mono_ns();
    p.wall_ns = now > origin ? now - origin : 0;
    return p;
}
}  // namespace vantrel::sched::occupancy

namespace vantrel::sched::par_iter {

namespace {
// sq adds (ticks / 256) squared and per_item_sq adds ticks squared / (items * 65536): 5120 ticks
// over 10 items add 400 and 40.
struct Part {
    uint64_t ticks = 0, sq = 0, leaves = 0, items = 0, per_item_sq = 0;
};

uint64_t to_ns(uint64_t ticks) { return ticks_to_ns(ticks); }
uint64_t sq_to_ns(uint64_t v) {
    uint64_t t = tsc_per_ns_16();
    // Squares shrink by the square of the tick rate. If tsc_per_ns_16 returns 48, three ticks per
    // ns, then v = 9 gives 9 * 256 / 2304 = 1.
    return sat_mul(v, 256) / std::max<uint64_t>(1, t * t);
}

struct LocalLeafBuffer {
    Part global;
    Part site_part;
    occupancy::ClockPair batch_start{1, 0, 0};
    uint64_t oncore_ns = 0, oncore_sq = 0, oncore_items = 0;
    call_site::CallSiteState* site = nullptr;

    void flush_global() {
        if (global.leaves == 0) return;
        split_observer::record_leaf_batch(to_ns(global.ticks), sq_to_ns(global.sq), global.leaves, global.items,
                                          sq_to_ns(global.per_item_sq));
        global = Part{};
    }

    void flush_site() {
        if (site && site_part.leaves > 0) {
            // The weight is the per mille of wall time spent on the CPU since the batch began: 300
            // us of 400 us gives 750, so 4000 ns count as 3000. Without usable clock readings the
            // batch counts in full.
            uint64_t weight = 1000;
            if (levers::on(levers::Lever::BatchWeight)) {
                auto now = occupancy::clock_pair();
                if (!now.cpu_failed && !batch_start.cpu_failed && now.wall_ns > batch_start.wall_ns) {
                    uint64_t cpu = now.cpu_ns > batch_start.cpu_ns ? now.cpu_ns - batch_start.cpu_ns : 0;
                    uint64_t wall = now.wall_ns - batch_start.wall_ns;
                    weight = std::min<uint64_t>(1000, sat_mul(cpu, 1000) / wall);
                }
            }
            auto& s = site->sums;
            auto wadd = [&](std::atomic<uint64_t>& cell, uint64_t v) {
                cell.fetch_add(sat_mul(v, weight) / 1000, std::memory_order_relaxed);
            };
            wadd(s.w_ns, to_ns(site_part.ticks));
            wadd(s.w_sq, sq_to_ns(site_part.sq));
            wadd(s.w_items, site_part.items);
            wadd(s.w_item_sq, sq_to_ns(site_part.per_item_sq));
            wadd(s.w_leaves, site_part.leaves);
            uint64_t before = s.leaves.fetch_add(site_part.leaves);
            uint64_t after = before + site_part.leaves;
            // A reading is due when a flush crosses a multiple of 16, as from 14 to 18. Since
            // fetch_add gives each flush its own range, two flushes do not cross the same
            // multiple.
            if (after / 16 != before / 16 && after - site->snap.leaves.load() >= 4) call_site::window_reading(site);
            if (oncore_items > 0) {
                s.cpu_ns.fetch_add(oncore_ns);
                s.cpu_item_sq.fetch_add(oncore_sq);
                s.cpu_items.fetch_add(oncore_items);
            }
        }
        site_part = Part{};
        oncore_ns = oncore_sq = oncore_items = 0;
    }

    ~LocalLeafBuffer() {
        flush_global();
        flush_site();
    }
};
thread_local LocalLeafBuffer LOCAL_LEAF_BUFFER;

void add(Part& p, uint64_t ticks, uint64_t items) {
    p.ticks = sat_add(p.ticks, ticks);
    uint64_t t256 = ticks / 256;
    p.sq = sat_add(p.sq, sat_mul(t256, t256));
    p.items = sat_add(p.items, items);
    if (items) {
        unsigned __int128 q = (unsigned __int128)ticks * ticks / ((unsigned __int128)items * 65536);
        p.per_item_sq = sat_add(p.per_item_sq, q > UINT64_MAX ? UINT64_MAX : uint64_t(q));
    }
    p.leaves += 1;
}
}  // namespace

void record_leaf(call_site::CallSiteState* site, uint64_t ticks, uint64_t items, const OncoreSample* sample) {
    LocalLeafBuffer& b = LOCAL_LEAF_BUFFER;
    add(b.global, ticks, items);
    if (b.global.leaves >= 4) b.flush_global();
    if (!site) return;
    // The old batch goes out before the pointer changes, or its leaves would be credited to the
    // new site.
    if (site != b.site) {
        b.flush_site();
        b.site = site;
    }
    // The batch start only weights the batch, and only under its lever; the thread CPU clock is a
    // system call costing about a microsecond, too dear to read for nothing.
    if (b.site_part.leaves == 0 && levers::on(levers::Lever::BatchWeight)) b.batch_start = occupancy::clock_pair();
    add(b.site_part, ticks, items);
    if (sample && sample->items > 0) {
        b.oncore_ns = sat_add(b.oncore_ns, sample->cpu_ns);
        unsigned __int128 q = (unsigned __int128)sample->cpu_ns * sample->cpu_ns / ((unsigned __int128)sample->items * 65536);
        b.oncore_sq = sat_add(b.oncore_sq, q > UINT64_MAX ? UINT64_MAX : uint64_t(q));
        b.oncore_items = sat_add(b.oncore_items, sample->items);
    }
    if (b.site_part.leaves >= 4) b.flush_site();
}

// Empties the calling thread's buffer only; other threads keep up to three leaves until their next
// flush or their exit.
void flush_leaf_stats() {
    LocalLeafBuffer& b = LOCAL_LEAF_BUFFER;
    b.flush_global();
    b.flush_site();
}

}  // namespace vantrel::sched::par_iter
