// Job plans: what a caller knows or the scheduler has learnt about one parallel call, and the
// two sizing functions that read a plan (the tiny-tasks leaf model and the lazy seed depth).
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

namespace vantrel::sched::call_site {
struct CallSiteState;
}

namespace vantrel::sched::plan {

struct JobPlan {
    std::optional<uint64_t> reserved_wide;  // explicit join spin budget, ns
    std::optional<uint32_t> node_hint;
    std::optional<uint32_t> per_item_ns;
    std::optional<uint32_t> task_overhead_ns;
    std::optional<uint32_t> extra_overhead_ns;
    std::optional<uint32_t> reserved_opt;
    std::optional<uint32_t> width_cap;
    uint32_t reserved_index = UINT32_MAX;
    call_site::CallSiteState* site = nullptr;
    uint32_t items = 0;
    uint8_t reserved_flag = 0;
    uint8_t split_exp_set = 1;
    uint8_t split_exp = 1;
    uint8_t coarse = 0;
    uint8_t per_item_stated = 0;
    uint8_t exp_budget = 0;
    uint8_t buddy_pairing = 0;
    uint8_t split_fixed = 0;
    uint8_t slot_mark = 1;
    uint8_t mode = 2;  // 1 eager bisection, 2 lazy steal-driven bisection
    uint8_t reserved_flag2 = 0;
    uint8_t leaf_shape = 4;  // 0, 1, 2 chosen by the caller; 4 measured
    uint8_t tier_hint = 255;
    uint8_t hint_a = 0;
    uint8_t hint_b = 0;

    // JobPlan::new.
    static JobPlan make(uint32_t n);
    static JobPlan fixed_split(uint32_t n);
    JobPlan with_leaf_shape(uint8_t shape) const;
    JobPlan with_estimated_per_item_ns(uint32_t ns) const;
    // (plan, routing arm): arm 0 shapes the plan from the site's measured class, arm 1 leaves
    // it to the probe, arm 2 means the plan was not routed.
    std::pair<JobPlan, uint8_t> apply_site_class_measured() const;

    // Whether a join from outside the pool should wake SMT extension threads for this call.
    static bool effective_use_smt(const call_site::CallSiteState* site, bool smt_wanted);
};

}  // namespace vantrel::sched::plan

namespace vantrel::sched::par_iter {

// The tiny-tasks leaf length, none unless the plan carries a task overhead and a stated cost.
std::optional<uint64_t> model_leaf(const plan::JobPlan& plan, uint64_t n);
// The seed depth of the lazy bisection for n items on w workers.
uint64_t adaptive_seed_depth(const plan::JobPlan& plan, uint64_t n, uint64_t w);

}  // namespace vantrel::sched::par_iter
