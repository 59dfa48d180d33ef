// Joins: run A here while B is offered to other workers; return both results. An exception in
// either half reaches the caller after both halves have ended (B's wins over A's).
#pragma once

#include <exception>
#include <optional>
#include <utility>

#include "vantrel/base.h"
#include "vantrel/job.h"
#include "vantrel/plan.h"

namespace vantrel::sched::arena {

// The erased join: on a pool worker `join_in_worker`, elsewhere `external_dispatch`.
void join_core(const plan::JobPlan& plan, job::Thunk a, job::Thunk b);
// Whether a join of this plan forks at all (the parallel-for's fork-or-run-here rule).
bool join_should_fork(const plan::JobPlan& plan);
// A then B on this thread, with the same exception rule as a forked join.
void join_here(job::Thunk a, job::Thunk b);

template <class A, class B>
std::pair<ResultOf<A>, ResultOf<B>> local_join_context(const plan::JobPlan& plan, A&& a, B&& b) {
    std::optional<ResultOf<A>> ra;
    std::optional<ResultOf<B>> rb;
    auto fa = [&] { ra.emplace(call_unit(a)); };
    auto fb = [&] { rb.emplace(call_unit(b)); };
    join_core(plan, job::thunk_of(fa), job::thunk_of(fb));
    return {std::move(*ra), std::move(*rb)};
}

template <class A, class B>
std::pair<ResultOf<A>, ResultOf<B>> join_context(const plan::JobPlan& plan, A&& a, B&& b) {
    if (join_should_fork(plan)) return local_join_context(plan, a, b);
    std::optional<ResultOf<A>> ra;
    std::optional<ResultOf<B>> rb;
    auto fa = [&] { ra.emplace(call_unit(a)); };
    auto fb = [&] { rb.emplace(call_unit(b)); };
    join_here(job::thunk_of(fa), job::thunk_of(fb));
    return {std::move(*ra), std::move(*rb)};
}

}  // namespace vantrel::sched::arena
