// Deep recursion in bounded stack. A walk over a pattern tree recurses once per nesting level, a
// pattern may nest hundreds of levels, and the caller may be a thread with a small stack (a Python
// thread after threading.stack_size(256 KiB), an embedding program's worker). `deep` runs one step
// of such a walk on the current stack while a reserve remains below it, and otherwise on a fresh
// thread with a large stack, waiting for it there; the walk goes on on that stack, which hops again
// if it too runs low. So no depth overflows any caller's stack, and shallow walks never leave it.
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

// Bytes of this thread's stack below the caller's frame (a huge number when they are unknown).
size_t remaining();

// Runs `step(context)` on a new thread with a large stack and waits for it. Any exception the
// step throws is carried back and rethrown here.
void run_on_fresh_stack(void (*step)(void*), void* context);

template <class F>
auto deep(F&& step) -> decltype(step()) {
    using R = decltype(step());
    if (remaining() >= RESERVE) return step();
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

}  // namespace vesk::stack
