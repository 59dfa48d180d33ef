#include "base/stack.h"

#include <pthread.h>

#include <cstdint>
#include <limits>
#include <new>

namespace vesk::stack {

namespace {

// Large enough that a fresh stack rarely hops again; only touched pages cost memory.
constexpr size_t FRESH_STACK_BYTES = 64u << 20;

// The lowest usable address of this thread's stack, found once per thread; 0 when unknown.
uintptr_t stack_floor() {
    thread_local const uintptr_t floor = [] {
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) != 0) return uintptr_t{0};
        void* base = nullptr;
        size_t size = 0;
        size_t guard = 0;
        const bool known = pthread_attr_getstack(&attr, &base, &size) == 0;
        pthread_attr_getguardsize(&attr, &guard);
        pthread_attr_destroy(&attr);
        return known ? reinterpret_cast<uintptr_t>(base) + guard : uintptr_t{0};
    }();
    return floor;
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
    const uintptr_t floor = stack_floor();
    const auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    if (floor == 0 || here <= floor) return floor == 0 ? std::numeric_limits<size_t>::max() : 0;
    return here - floor;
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
