// Job plans: what a caller knows about one parallel call. (Stand-in: the full plan and its
// builders come with the scheduler's parallel-for.)
#pragma once

#include <cstdint>

namespace vantrel::sched::plan {

struct JobPlan {
    uint32_t items = 0;
    static JobPlan make(uint32_t n) {
        JobPlan p;
        p.items = n;
        return p;
    }
    JobPlan with_leaf_shape(uint8_t) const { return *this; }
    JobPlan with_estimated_per_item_ns(uint32_t) const { return *this; }
};

}  // namespace vantrel::sched::plan
