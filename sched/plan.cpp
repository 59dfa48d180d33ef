/*
 * Chooses how a parallel call is split: how coarse its pieces are, what an item is assumed to
 * cost, how deep to seed and how large a leaf to run. A JobPlan starts from the item count or a
 * fixed split and is refined by copy, through a leaf shape, a probed cost or timings kept at the
 * call site. The indexed parallel-for then asks for a seed depth in mode 2 and, when a task
 * overhead is given, for a modelled leaf size. Call-site state is shared between calls and threads
 * through atomics, so one call's measurements steer later ones.
 */
#include "vantrel/plan.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "vantrel/arena.h"
#include "vantrel/base.h"
#include "vantrel/call_site.h"
#include "vantrel/cpu_info.h"
#include "vantrel/host_width.h"
#include "vantrel/levers.h"
#include "vantrel/notice.h"

namespace vantrel::sched::plan {

namespace {
// Marks the exponent as set, which the split budget and seed depth check before using it, and puts
// pairing and tier back to fixed values so nothing from an earlier split choice lingers.
void split_bytes(JobPlan& p, uint8_t coarse, uint8_t exp) {
    p.coarse = coarse;
    p.split_exp = exp;
    p.split_exp_set = 1;
    p.buddy_pairing = 0;
    p.tier_hint = 255;
}
}  // namespace

// The per-item costs here are guesses by count, and per_item_stated is not set for them, so the
// entry probe and the leaf model do not take them for measurements.
JobPlan JobPlan::make(uint32_t n) {
    JobPlan p;
    if (n <= 32) {
        p.per_item_ns = 600;
        p.split_exp = 2;
        p.coarse = 1;
    } else if (n <= 16383) {
        p.per_item_ns = 12;
        p.split_exp = 1;
        p.coarse = 0;
    } else {
        p.per_item_ns = 50;
        p.split_exp = 1;
        p.coarse = 0;
    }
    p.mode = (n >= 33 && n <= 16383 && cpu_info::CpuInfo::detect().vendor == 1) ? 1 : 2;
    p.items = n;
    return p;
}

// With split_fixed set, a later cost estimate updates only the cost fields, and measured-class
// routing leaves the plan alone.
JobPlan JobPlan::fixed_split(uint32_t n) {
    JobPlan p;
    p.per_item_ns = 50;
    p.items = n;
    p.split_exp_set = 1;
    p.split_exp = 1;
    p.coarse = 0;
    p.split_fixed = 1;
    p.mode = 2;
    p.leaf_shape = 4;
    return p;
}

JobPlan JobPlan::with_leaf_shape(uint8_t shape) const {
    JobPlan p = *this;
    p.leaf_shape = shape;
    static constexpr uint8_t COARSE[3] = {0, 1, 0}, EXP[3] = {1, 2, 1};
    static constexpr uint32_t DEFAULT_NS[3] = {12, 600, 50};
    // Shapes above 2 share the last column of the tables, so shape 4 gets coarse 0, exponent 1 and
    // a default of 50 ns.
    uint8_t s = std::min<uint8_t>(shape, 2);
    // Under 50 microseconds of stated work overrides the shape's split: 12 ns times 4000 items is
    // 48000, so it takes 0 and 1. The cast keeps the product from wrapping at 32 bits.
    if (p.per_item_stated == 1 && p.per_item_ns && uint64_t(*p.per_item_ns) * p.items < 50000) {
        split_bytes(p, 0, 1);
    } else {
        split_bytes(p, COARSE[s], EXP[s]);
    }
    if (!p.per_item_ns) p.per_item_ns = DEFAULT_NS[s];
    return p;
}

// The total uses the plan's full item count, not what remains after the probe. For shape 4, 2500
// ns over 100 items is 250000 ns, past the small-work limit, and 2500 is above 1999, so the split
// becomes coarse with exponent 2.
JobPlan JobPlan::with_estimated_per_item_ns(uint32_t ns) const {
    JobPlan p = *this;
    p.per_item_ns = ns;
    p.per_item_stated = 1;
    if (p.split_fixed == 1) return p;
    uint64_t total = uint64_t(ns) * p.items;
    if (total < 50000) {
        split_bytes(p, 0, 1);
        return p;
    }
    switch (p.leaf_shape) {
        case 0: split_bytes(p, 0, 1); break;
        case 1: split_bytes(p, 1, 2); break;
        case 2: split_bytes(p, 0, 1); break;
        case 3: split_bytes(p, 1, 1); break;
        default:
            if (ns > 1999) split_bytes(p, 1, 2);
            else if (ns >= 500) split_bytes(p, 1, 1);
            else split_bytes(p, 0, 1);
    }
    return p;
}

// Returns the plan with the arm that was picked. Arm 0 applies the split for the site's measured
// class, arm 1 keeps the plan as it came, and 2 means no trial took place, so the timing recorder
// skips the call.
std::pair<JobPlan, uint8_t> JobPlan::apply_site_class_measured() const {
    JobPlan p = *this;
    if (p.split_fixed != 0 || p.per_item_stated != 0 || p.leaf_shape != 4 || !p.site) return {p, 2};
    uint8_t cls = p.site->measured_class.load();
    if (!(cls == 0 || cls == 1 || cls == 2 || cls == 4 || cls == 5)) return {p, 2};
    uint32_t c = p.site->routing_calls.fetch_add(1);
    uint32_t k0 = p.site->arm_samples[0].load(), k1 = p.site->arm_samples[1].load();
    uint8_t arm;
    // Until both arms have three samples the one with fewer runs, and a tie goes to arm 0; the
    // means are not compared before that.
    if (k0 < 3 || k1 < 3) {
        arm = k1 < k0 ? 1 : 0;
    } else {
        uint64_t m0 = call_site::packed_mean(p.site->arm_mean[0].load());
        uint64_t m1 = call_site::packed_mean(p.site->arm_mean[1].load());
        arm = m1 < m0 ? 1 : 0;
        // One call in sixteen (c = 15, 31, ...) takes the arm with the worse mean, so that mean
        // stays current and the choice can turn around.
        if (c % 16 == 15) arm = 1 - arm;
    }
    if (arm == 0) {
        switch (cls) {
            case 0: split_bytes(p, 1, 2); p.per_item_ns = 600; break;
            case 1: split_bytes(p, 0, 1); p.per_item_ns = 12; break;
            case 2: split_bytes(p, 1, 1); p.per_item_ns = 50; break;
            case 4: split_bytes(p, 0, 1); p.per_item_ns = 50; break;
            default: split_bytes(p, 0, 1); p.per_item_ns = 12; break;
        }
    }
    return {p, arm};
}

namespace {
// Per mille dispersion (q - m^2) * 1000 / m^2, floored at 0, saturating.
uint64_t dispersion(uint64_t m, uint64_t q) {
    // 128 bits hold the square and the scaled difference without overflow. With m = 100 and q =
    // 10500 the difference is 500, and 500 * 1000 / 10000 gives 50, just the level at which
    // effective_use_smt answers yes.
    unsigned __int128 m2 = (unsigned __int128)m * m;
    if (m2 == 0) return UINT64_MAX;
    unsigned __int128 diff = q > m2 ? q - m2 : 0;
    unsigned __int128 d = diff * 1000 / m2;
    return d > UINT64_MAX ? UINT64_MAX : uint64_t(d);
}
}  // namespace

// Uneven leaf times favour SMT. The evidence is tried from most to least specific: the site's last
// spread reading, the site's weighted sums, then the process-wide leaf counters.
bool JobPlan::effective_use_smt(const call_site::CallSiteState* site, bool smt_wanted) {
    if (!smt_wanted) return false;
    if (site && levers::on(levers::Lever::SmtWindow) && site->spread_readings.load() > 0)
        return site->last_spread.load() >= 50;
    if (site && site->sums.leaves.load() >= 4) {
        uint64_t n = std::max<uint64_t>(1, site->sums.w_leaves.load());
        uint64_t scaled = site->sums.w_ns.load() >> 8;
        // This makes the mean at least 1. A site whose mean would round to zero falls through to
        // the process-wide figures.
        if (n <= scaled) {
            uint64_t m = scaled / n;
            uint64_t q = site->sums.w_sq.load() / n;
            return dispersion(m, q) >= 50;
        }
    }
    uint64_t count = split_observer::LEAF_COUNT.load();
    uint64_t scaled = split_observer::LEAF_TIME_SUM_NS.load() >> 8;
    // Too little evidence grants the wish for SMT; the count check also keeps zero out of the
    // divisions below.
    if (count < 4 || count > scaled) return true;
    return dispersion(scaled / count, split_observer::LEAF_TIME_SUMSQ.load() / count) >= 50;
}

}  // namespace vantrel::sched::plan

namespace vantrel::sched::par_iter {

namespace {
std::atomic<uint64_t> SEED_REPORT_KEY{UINT64_MAX};
std::atomic<uint64_t> MODEL_REPORT_KEY{UINT64_MAX};

// For v = 5, v - 1 = 4 has 61 leading zeros, giving 3. Values up to 1 return early because the
// builtin is undefined for 0.
uint64_t ceil_log2(uint64_t v) { return v <= 1 ? 0 : 64 - __builtin_clzll(v - 1); }

// A double cannot hold every 64-bit value exactly, so the rounded root is stepped down or up to
// the integer root.
uint64_t isqrt(uint64_t x) {
    uint64_t r = uint64_t(std::sqrt(double(x)));
    while (r > 0 && r * r > x) --r;
    while ((r + 1) * (r + 1) <= x && (r + 1) != 0 && (r + 1) <= UINT32_MAX) ++r;
    return r;
}

uint64_t mix_key(uint64_t a, uint64_t b) { return a * 0x9E3779B97F4A7C15ull ^ (b + 0x632BE59BD9B4E019ull); }
}  // namespace

// Aims at one seeded leaf per millisecond of estimated work, with at least enough depth for the
// workers. 10000 items of 5000 ns with w = 8 give a target of 50 and so depth 6.
uint64_t adaptive_seed_depth(const plan::JobPlan& plan, uint64_t n, uint64_t w) {
    w = std::max<uint64_t>(w, 1);
    uint64_t target = w;
    if (plan.per_item_ns && *plan.per_item_ns != 0)
        target = std::min(n, std::max(w, sat_mul(n, *plan.per_item_ns) / 1000000));
    uint64_t d = target >= 2 ? ceil_log2(target) : 0;
    // The target is capped at n, which may be below the worker count: n = 3 with w = 8 gives 2,
    // raised here to 3.
    if (w >= 2) d = std::max(d, ceil_log2(w));
    // A changed depth must be computed twice running before it replaces the kept one. With 4 kept,
    // two calls that compute 6 use 4 and then 6. The first call at a site stores its depth
    // directly.
    if (plan.site && levers::seed_hysteresis()) {
        auto* s = plan.site;
        uint32_t kept = s->seed_depth_kept.load();
        if (kept == UINT32_MAX) {
            s->seed_depth_kept.store(uint32_t(d));
        } else if (d == kept) {
            s->seed_depth_streak.store(0);
        } else if (s->seed_depth_proposed.load() != d) {
            s->seed_depth_proposed.store(uint32_t(d));
            s->seed_depth_streak.store(1);
            d = kept;
        } else {
            // The streak can be 0 here when the kept depth came up in between; the proposal then
            // needs one more call.
            uint32_t streak = s->seed_depth_streak.fetch_add(1);
            if (streak >= 1) {
                s->seed_depth_kept.store(uint32_t(d));
                s->seed_depth_streak.store(0);
            } else {
                d = kept;
            }
        }
    }
    if (plan.exp_budget == 1) {
        d = n < 2 ? 0 : std::min(ceil_log2(n), d + (plan.split_exp_set == 1 ? plan.split_exp : 1));
    }
    if (levers::seed_depth_report()) {
        uint64_t key = mix_key(n, plan.per_item_ns.value_or(0));
        // Only the last key is remembered, so a repeated report is dropped until a different one
        // comes between.
        if (SEED_REPORT_KEY.exchange(key) != key) {
            std::optional<uint32_t> est = plan.per_item_ns;
            notice::emit(notice::format(
                "seed depth: items {} per_item_ns {} effective_ns {} workers {} target_leaves {} seeded_leaves {} depth {}",
                n, est, est, w, target, d < 64 ? (uint64_t(1) << d) : UINT64_MAX, d));
        }
    }
    return d;
}

// Balances task overhead against idle time by using the square root of cost * items * width /
// overhead as the leaf count. 100 ns, 10000 items, width 8 and 2000 ns of overhead give 4000, root
// 63, and a leaf of 159 items. No value means the caller stays with its min_leaf.
std::optional<uint64_t> model_leaf(const plan::JobPlan& plan, uint64_t n) {
    if (!plan.task_overhead_ns) return std::nullopt;
    if (plan.per_item_stated == 0) {
        if (levers::model_report()) {
            uint64_t key = mix_key(n, *plan.task_overhead_ns);
            if (MODEL_REPORT_KEY.exchange(key) != key)
                notice::emit(notice::format(
                    "tiny-tasks model not consulted: items {} task_overhead_ns {} estimated_per_item_ns {} stated {}. "
                    "The model needs a per-item cost the caller stated or the entry probe measured, so the overhead "
                    "sized nothing and the split used the caller's min_leaf.",
                    n, plan.task_overhead_ns, plan.per_item_ns, "false"));
        }
        return std::nullopt;
    }
    uint64_t width = 0;
    auto& pool = arena_numa::NumaArena::global();
    bool smt = plan::JobPlan::effective_use_smt(plan.site, plan.coarse == 1);
    for (auto& a : pool.arenas) width += smt ? a->shared->total : a->shared->base_workers;
    if (levers::on(levers::Lever::AllowedWidth)) width = std::min(width, host_width::allowed_width());
    if (plan.width_cap) width = std::min<uint64_t>(width, *plan.width_cap);
    width = std::max<uint64_t>(width, 1);
    if (!plan.per_item_ns) return std::nullopt;
    uint64_t o = uint64_t(*plan.task_overhead_ns) + plan.extra_overhead_ns.value_or(0);
    uint64_t leaves;
    // A zero overhead must not reach the division below; for n above zero this path gives leaves
    // of one item.
    if (*plan.per_item_ns == 0 || n == 0 || o == 0) {
        leaves = std::max<uint64_t>(n, 1);
    } else {
        uint64_t x = sat_mul(sat_mul(*plan.per_item_ns, n), width) / o;
        leaves = x >= 2 ? isqrt(x) : x;
        leaves = std::min(std::max<uint64_t>(leaves, 1), std::max<uint64_t>(n, 1));
        leaves = std::min<uint64_t>(leaves, UINT32_MAX);
    }
    return (n + leaves - 1) / leaves;
}

}  // namespace vantrel::sched::par_iter
