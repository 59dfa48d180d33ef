// Deep recursion in bounded stack. A walk over a pattern tree recurses once per nesting level, a
// pattern may nest hundreds of levels, and the caller may be a thread with a small stack (a Python
// thread after threading.stack_size(256 KiB), an embedding program's worker). `deep` runs one step
// of such a walk on the current stack while a reserve remains below it, and otherwise on a fresh
// 64 MiB stack the same thread switches to (a thread of its own under the thread checker); the walk
// goes on on that stack, which hops again if it too runs low. So no depth overflows any caller's
// stack, and shallow walks never leave it. A step that loops over children asks for a larger
// reserve, so that a long list of leaves costs one hop, not one per item, and runs its loop
// through `each_step`, so that a list of groups, whose own checks sit a frame below the loop, costs
// two hops where the loop sits just above their reserve, not one per group.
#pragma once

#include <cstddef>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace vesk::stack {

// What a step may use before the next check. Generous, because a step may copy, compare or
// destroy a whole subtree with recursion that checks nothing (the tree's own special members);
// sanitizer builds have frames several times the size.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr size_t RESERVE = 512 * 1024;
#else
inline constexpr size_t RESERVE = 160 * 1024;
#endif

// What a step that loops over many children asks for: each child's reserve and room for the loop's
// own frames above the child's check, so that on a low stack the whole loop moves to a fresh stack
// once, where every child finds its reserve, rather than every child hopping on its own (100,000
// hops for a 100,000-branch alternation of words).
inline constexpr size_t WIDE_RESERVE = RESERVE + RESERVE / 4;

// Bytes of this thread's stack below the caller's frame (a huge number when they are unknown).
size_t remaining();

// How many hops this process has made, for tests that check a walk hops a bounded number of times
// rather than once per branch or item.
size_t hops();

// How many hops this thread has made.
size_t hops_here();

// Runs `step(context)` on a fresh large stack and comes back. Any exception the step throws is
// carried back and rethrown here.
void run_on_fresh_stack(void (*step)(void*), void* context);

// `reserve` is RESERVE for a step with at most one child, WIDE_RESERVE for one that loops over many.
template <class F>
auto deep(F&& step, size_t reserve = RESERVE) -> decltype(step()) {
    using R = decltype(step());
    if (remaining() >= reserve) return step();
    if constexpr (std::is_void_v<R>) {
        run_on_fresh_stack([](void* f) { (*static_cast<std::remove_reference_t<F>*>(f))(); }, &step);
    } else {
        struct Frame {
            std::remove_reference_t<F>* step;
            std::optional<R> out;
        } frame{&step, std::nullopt};
        run_on_fresh_stack([](void* p) {
            auto* fr = static_cast<Frame*>(p);
            fr->out.emplace((*fr->step)());
        }, &frame);
        return std::move(*frame.out);
    }
}

// Runs `step()` until it returns false: a loop over one node's children, a child a call. A child
// that is itself a group checks the stack a frame or more below the loop, so where the loop sits
// just above that child's reserve every such child would hop. Once one child has hopped, the rest
// of the loop runs on one fresh stack instead: at most two hops a loop, however long its list.
template <class F>
void each_step(F&& step) {
    for (;;) {
        const size_t before = hops_here();
        if (!step()) return;
        if (hops_here() != before) {
            auto rest = [&] {
                while (step()) {
                }
            };
            run_on_fresh_stack([](void* f) { (*static_cast<decltype(rest)*>(f))(); }, &rest);
            return;
        }
    }
}

// `visit(i)` for each i below n, through `each_step`, until one returns true; whether one did.
template <class F>
bool each_child(size_t n, F&& visit) {
    size_t i = 0;
    bool stopped = false;
    each_step([&] {
        if (i == n) return false;
        stopped = visit(i++);
        return !stopped;
    });
    return stopped;
}

}  // namespace vesk::stack
