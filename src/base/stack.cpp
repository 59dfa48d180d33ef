#include "base/stack.h"

#include <pthread.h>

#include <cstdint>
#include <limits>
#include <new>

namespace vesk::stack {

namespace {

// Large enough that a fresh stack rarely hops again; only touched pages cost memory.
constexpr size_t FRESH_STACK_BYTES = 64u << 20;

// The lowest usable address of this thread's stack, found on the thread's first check: 0 until
// then, 1 when the thread's stack cannot be told. Constant-initialised, so a check costs a load.
constinit thread_local uintptr_t STACK_FLOOR = 0;

uintptr_t find_stack_floor() {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return 1;
    void* base = nullptr;
    size_t size = 0;
    size_t guard = 0;
    const bool known = pthread_attr_getstack(&attr, &base, &size) == 0;
    pthread_attr_getguardsize(&attr, &guard);
    pthread_attr_destroy(&attr);
    return known && base != nullptr ? reinterpret_cast<uintptr_t>(base) + guard : 1;
}

struct Hop {
    void (*step)(void*);
    void* context;
    std::exception_ptr failure;
};

void* run_hop(void* arg) {
    auto* hop = static_cast<Hop*>(arg);
    try {
        hop->step(hop->context);
    } catch (...) {
        hop->failure = std::current_exception();
    }
    return nullptr;
}

}  // namespace

size_t remaining() {
    if (STACK_FLOOR == 0) STACK_FLOOR = find_stack_floor();
    if (STACK_FLOOR == 1) return std::numeric_limits<size_t>::max();
    const auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    return here > STACK_FLOOR ? here - STACK_FLOOR : 0;
}

void run_on_fresh_stack(void (*step)(void*), void* context) {
    Hop hop{step, context, nullptr};
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) throw std::bad_alloc();
    pthread_attr_setstacksize(&attr, FRESH_STACK_BYTES);
    pthread_t thread;
    const int started = pthread_create(&thread, &attr, run_hop, &hop);
    pthread_attr_destroy(&attr);
    // Out of threads or address space: the same condition as an allocation that fails.
    if (started != 0) throw std::bad_alloc();
    pthread_join(thread, nullptr);
    if (hop.failure) std::rethrow_exception(hop.failure);
}

}  // namespace vesk::stack
