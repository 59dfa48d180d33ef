// The indexed parallel-for. (Stand-in with the final signature and a serial body: every call
// site keeps its form when the pool takes over.)
#pragma once

#include <cstdint>
#include <source_location>
#include <span>

#include "vantrel/plan.h"

namespace vantrel::sched::par_iter {

// Fills `out` by calling leaf(first_index, sub_slice) over disjoint sub-slices that together
// cover it; returns after the last leaf. A leaf's exception reaches the caller.
template <class T, class Leaf>
void fill_indexed(plan::JobPlan plan, std::span<T> out, uint64_t min_leaf, Leaf&& leaf,
                  std::source_location site = std::source_location::current()) {
    (void)plan;
    (void)min_leaf;
    (void)site;
    if (out.empty()) return;
    leaf(uint64_t{0}, out);
}

}  // namespace vantrel::sched::par_iter
