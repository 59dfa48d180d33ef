// The indexed parallel-for: fills an output slice by calling a leaf over disjoint sub-slices on
// the pool, calibrating itself per call site (keyed by the caller's source location).
#pragma once

#include <cstdint>
#include <source_location>
#include <span>
#include <utility>

#include "vantrel/plan.h"

namespace vantrel::sched::par_iter {

// A type-erased leaf: call(ctx, first_index, len) fills [first_index, first_index + len).
struct LeafFn {
    void (*call)(void* ctx, uint64_t first, uint64_t len);
    void* ctx;
};

// The untyped entry; `arm` is the routing arm of a plan shaped by apply_site_class_measured
// (2 when the plan was not routed).
void fill_indexed_erased(plan::JobPlan plan, uint8_t arm, uint64_t n, uint64_t min_leaf, LeafFn leaf,
                         const std::source_location& site);

namespace detail {
template <class T, class Leaf>
struct LeafCtx {
    std::span<T> out;
    Leaf* leaf;
    static void call(void* p, uint64_t first, uint64_t len) {
        auto* self = static_cast<LeafCtx*>(p);
        (*self->leaf)(first, self->out.subspan(first, len));
    }
};
}  // namespace detail

// Calls leaf(first_index, sub_slice) over disjoint sub-slices that together cover `out` exactly
// once, in any order and on any worker; returns after the last leaf. A leaf's exception reaches
// the caller after every forked half has finished. No sub-slice is shorter than min_leaf unless
// the whole slice is.
template <class T, class Leaf>
void fill_indexed(plan::JobPlan plan, std::span<T> out, uint64_t min_leaf, Leaf&& leaf,
                  std::source_location site = std::source_location::current()) {
    detail::LeafCtx<T, std::remove_reference_t<Leaf>> ctx{out, &leaf};
    fill_indexed_erased(plan, 2, out.size(), min_leaf, LeafFn{&decltype(ctx)::call, &ctx}, site);
}

// The same for a plan routed by JobPlan::apply_site_class_measured: the call's wall time is
// recorded under the returned arm.
template <class T, class Leaf>
void fill_indexed(std::pair<plan::JobPlan, uint8_t> routed, std::span<T> out, uint64_t min_leaf, Leaf&& leaf,
                  std::source_location site = std::source_location::current()) {
    detail::LeafCtx<T, std::remove_reference_t<Leaf>> ctx{out, &leaf};
    fill_indexed_erased(routed.first, routed.second, out.size(), min_leaf, LeafFn{&decltype(ctx)::call, &ctx},
                        site);
}

}  // namespace vantrel::sched::par_iter
