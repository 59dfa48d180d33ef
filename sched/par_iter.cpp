// The indexed parallel-for: entry, probe, the two bisections and the timed leaf.
#include "vantrel/par_iter.h"

#include <algorithm>
#include <ctime>

#include "vantrel/arena.h"
#include "vantrel/base.h"
#include "vantrel/call_site.h"
#include "vantrel/clock.h"
#include "vantrel/join.h"
#include "vantrel/levers.h"
#include "vantrel/trace.h"

namespace vantrel::sched::par_iter {

namespace {

thread_local uint32_t BRACKET_TICK = 0;

struct Call {
    plan::JobPlan plan;
    LeafFn leaf;
};

bool thread_cpu_ns(uint64_t& out) {
    timespec ts{};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) != 0) return false;
    out = uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
    return true;
}

// Runs one leaf over [first, first + len), timed with the timestamp counter and recorded.
void run_leaf(const Call& c, uint64_t first, uint64_t len, bool sampled) {
    bool oncore = false;
    uint64_t cpu0 = 0;
    bool cpu_ok = false;
    if (sampled && levers::on(levers::Lever::OncoreSpread)) {
        BRACKET_TICK = (BRACKET_TICK + 1) % 8;
        if (BRACKET_TICK == 0) {
            oncore = true;
            cpu_ok = thread_cpu_ns(cpu0);
        }
    }
    trace::emit(3, 0);
    uint64_t t0 = rdtsc();
    c.leaf.call(c.leaf.ctx, first, len);
    uint64_t t1 = rdtsc();
    trace::emit(4, 0);
    OncoreSample sample{0, len};
    bool have_sample = false;
    if (oncore) {
        uint64_t cpu1 = 0;
        if (cpu_ok && thread_cpu_ns(cpu1)) {
            sample.cpu_ns = cpu1 > cpu0 ? cpu1 - cpu0 : 0;
            have_sample = true;
        }
    }
    record_leaf(c.plan.site, t1 > t0 ? t1 - t0 : 0, len, have_sample ? &sample : nullptr);
}

// Runs a leaf that the call runs serially while the background thread builds the pool or draws
// the profile. Its time is not recorded: it says nothing of the parallel road, and converting it
// would measure the counter's rate on the caller.
void run_unrecorded_leaf(const Call& c, uint64_t first, uint64_t len) {
    trace::emit(3, 0);
    c.leaf.call(c.leaf.ctx, first, len);
    trace::emit(4, 0);
}

// Runs both halves: forked through a join, or here when the plan says the work is too small.
template <class L, class R>
void run_halves(const plan::JobPlan& plan, L&& left, R&& right) {
    job::Thunk a = job::thunk_of(left), b = job::thunk_of(right);
    if (arena::join_should_fork(plan)) arena::join_core(plan, a, b);
    else arena::join_here(a, b);
}

void bisect_indexed(const Call& c, uint64_t first, uint64_t len, uint64_t min_leaf, uint64_t budget) {
    if (len <= min_leaf || budget < 2) {
        run_leaf(c, first, len, true);
        return;
    }
    uint64_t half = len / 2;
    run_halves(
        c.plan, [&] { bisect_indexed(c, first, half, min_leaf, budget / 2); },
        [&] { bisect_indexed(c, first + half, len - half, min_leaf, budget / 2); });
}

uint64_t stolen_counter(arena_local::WorkerCtx* ctx) {
    return ctx->arena->stats[ctx->index].stolen_from.load(std::memory_order_relaxed);
}

void bisect_lazy(const Call& c, uint64_t first, uint64_t len, uint64_t min_leaf, uint64_t depth, uint64_t seen) {
    if (len <= min_leaf) {
        run_leaf(c, first, len, true);
        return;
    }
    uint64_t next_seen = seen;
    if (depth == 0) {
        arena_local::WorkerCtx* ctx = arena_local::WORKER_CTX;
        if (ctx && ctx->pool_thread) {
            uint64_t now = stolen_counter(ctx);
            if (now == seen) {
                run_leaf(c, first, len, true);
                return;
            }
            next_seen = now;
        }
    }
    uint64_t half = len / 2;
    uint64_t d = depth > 0 ? depth - 1 : 0;
    run_halves(
        c.plan, [&] { bisect_lazy(c, first, half, min_leaf, d, next_seen); },
        [&] { bisect_lazy(c, first + half, len - half, min_leaf, d, next_seen); });
}

struct RecordRoutingArm {
    uint64_t start;
    call_site::CallSiteState* site;
    uint8_t arm;
    ~RecordRoutingArm() {
        if (!site || arm > 1) return;
        uint64_t now = mono_ns();
        uint64_t t = std::max<uint64_t>(1, now > start ? now - start : 1);
        auto& cell = site->arm_mean[arm];
        uint64_t cur = cell.load();
        while (!cell.compare_exchange_weak(cur, call_site::packed_mean_update(cur, t))) {
        }
        site->arm_samples[arm].fetch_add(1);
    }
};

struct FlushLeafStatsOnExit {
    ~FlushLeafStatsOnExit() { flush_leaf_stats(); }
};

// Times one leaf with the wall clock (from before its start event to after its bookkeeping).
uint64_t timed_leaf(const Call& c, uint64_t first, uint64_t len) {
    uint64_t t0 = mono_ns();
    run_leaf(c, first, len, false);
    uint64_t t1 = mono_ns();
    return t1 > t0 ? t1 - t0 : 1;
}

}  // namespace

void fill_indexed_erased(plan::JobPlan plan, uint8_t arm, uint64_t n, uint64_t min_leaf, LeafFn leaf,
                         const std::source_location& loc) {
    if (n == 0) return;
    uint64_t m = std::max<uint64_t>(min_leaf, 1);
    plan.items = uint32_t(std::min<uint64_t>(n, UINT32_MAX));
    if (!plan.site) plan.site = call_site::site_for_location(loc);
    RecordRoutingArm routing{mono_ns(), plan.site, arm};
    FlushLeafStatsOnExit flush;
    Call c{plan, leaf};

    if (plan.width_cap && *plan.width_cap == 1) {
        run_leaf(c, 0, n, false);
        return;
    }
    // While the pool is built or the host profile drawn in the background, leaves run here one
    // after another; once both stand the rest goes parallel. The serial time routes no later call.
    uint64_t done = 0;
    const uint64_t serial_step = std::max(m, (n + 31) / 32);
    while (done < n && !profile_ready_for_parallel()) {
        routing.site = nullptr;
        uint64_t k = std::min(serial_step, n - done);
        if (n - done - k < m) k = n - done;  // no leaf shorter than min_leaf
        run_unrecorded_leaf(c, done, k);
        done += k;
    }
    if (done >= n) return;
    if (done == 0 && plan.site->no_collapse.load() == 0 && plan.per_item_stated == 1 && plan.per_item_ns) {
        uint64_t collapse = host_dispatch_profile().collapse_ns;
        if (sat_mul(n, *plan.per_item_ns) < collapse) {
            uint64_t t = timed_leaf(c, 0, n);
            if (t > collapse) plan.site->no_collapse.store(1);
            return;
        }
    }
    uint64_t w = arena_numa::NumaArena::global().width();
    if (plan.width_cap) w = std::min<uint64_t>(w, *plan.width_cap);
    w = std::max<uint64_t>(w, 1);

    uint64_t p = done;
    if (done == 0 && plan.per_item_stated == 0 && plan.coarse == 0) {
        uint64_t target = 0;
        bool probe = true;
        if (n >= std::max<uint64_t>(64, m)) {
            target = std::min(std::max<uint64_t>(16, m), n);
        } else {
            target = m;
            probe = n >= 2 * m;
        }
        if (probe) {
            uint64_t total = timed_leaf(c, 0, m);
            uint64_t probed = m;
            if (m < target && total < 20 * timer_bracket_ns()) {
                uint64_t k = std::min(n - m - 1, target - m);
                if (k > 0) {
                    total += timed_leaf(c, m, k);
                    probed += k;
                }
            }
            uint64_t per_item = std::min<uint64_t>(std::max<uint64_t>(1, total) / probed, UINT32_MAX);
            c.plan = c.plan.with_estimated_per_item_ns(uint32_t(per_item));
            p = probed;
        }
    }
    if (p >= n) return;
    uint64_t rest = n - p;
    uint64_t leaf_size = m;
    if (auto l = model_leaf(c.plan, rest)) leaf_size = std::max(*l, m);
    if (c.plan.mode == 2) {
        uint64_t depth = adaptive_seed_depth(c.plan, rest, w);
        bisect_lazy(c, p, rest, leaf_size, depth, 0);
    } else {
        uint64_t k = (c.plan.exp_budget == 1 && c.plan.split_exp_set == 1) ? (uint64_t(1) << c.plan.split_exp) : 2;
        bisect_indexed(c, p, rest, leaf_size, std::max<uint64_t>(1, sat_mul(w, k)));
    }
}

}  // namespace vantrel::sched::par_iter
