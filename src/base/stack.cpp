#include "base/stack.h"

#include <pthread.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <cxxabi.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <new>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define VESK_STACK_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VESK_STACK_ASAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define VESK_STACK_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VESK_STACK_TSAN 1
#endif
#endif

#ifdef VESK_STACK_ASAN
#include <sanitizer/common_interface_defs.h>
#endif

namespace vesk::stack {

namespace {

// Large enough that a fresh stack rarely hops again; only touched pages cost memory.
constexpr size_t FRESH_STACK_BYTES = 64u << 20;

// The lowest usable address of the stack this thread runs on, found on the thread's first check:
// 0 until then, 1 when the thread's stack cannot be told. Constant-initialised, so a check costs a
// load. A hop points it at the fresh stack for the step's time.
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

std::atomic<size_t> HOPS{0};
constinit thread_local size_t THREAD_HOPS = 0;

struct Hop {
    void (*step)(void*);
    void* context;
    std::exception_ptr failure;
};

void run_hop(Hop* hop) {
    try {
        hop->step(hop->context);
    } catch (...) {
        // No C++ type: the unwind that ends the thread (a cancel, or the interpreter ending a
        // thread that took its lock at exit), which swallowing would turn into an abort. It goes
        // on to the fresh stack's end, where the thread ends without coming back.
        if (abi::__cxa_current_exception_type() == nullptr) throw;
        hop->failure = std::current_exception();
    }
}

#ifdef VESK_STACK_TSAN

// The thread checker follows threads, not stacks switched under it: there a hop is a new thread.
void hop_onto_fresh_stack(Hop& hop) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) throw std::bad_alloc();
    pthread_attr_setstacksize(&attr, FRESH_STACK_BYTES);
    pthread_t thread;
    const int started = pthread_create(
        &thread, &attr,
        [](void* arg) -> void* {
            run_hop(static_cast<Hop*>(arg));
            return nullptr;
        },
        &hop);
    pthread_attr_destroy(&attr);
    // Out of threads or address space: the same condition as an allocation that fails.
    if (started != 0) throw std::bad_alloc();
    pthread_join(thread, nullptr);
}

#else

// A hop switches this same thread onto a stack of its own, mapped on the thread's first hop and
// kept for the thread's life (one per level of hops within hops), so a hop costs a context switch:
// a wide pattern whose every branch finds the caller's stack low stays linear, and the step sees
// the caller's own thread-local state.
struct FreshStack {
    char* mapping = nullptr;  // the guard page, then the usable stack above it
    size_t bytes = 0;
};

struct StackCache {
    std::vector<FreshStack> stacks;
    size_t in_use = 0;
    ~StackCache() {
        for (const FreshStack& s : stacks) munmap(s.mapping, s.bytes);
    }
};

thread_local StackCache CACHE;

FreshStack& next_fresh_stack() {
    if (CACHE.in_use == CACHE.stacks.size()) {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        void* m = mmap(nullptr, FRESH_STACK_BYTES, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
        if (m == MAP_FAILED) throw std::bad_alloc();
        // An overflow past the reserve faults on the guard page instead of writing below the map.
        if (mprotect(m, page, PROT_NONE) != 0) {
            munmap(m, FRESH_STACK_BYTES);
            throw std::bad_alloc();
        }
        CACHE.stacks.push_back(FreshStack{static_cast<char*>(m), FRESH_STACK_BYTES});
    }
    return CACHE.stacks[CACHE.in_use];
}

struct Switch {
    Hop* hop;
    ucontext_t caller;
    ucontext_t callee;
    void* fake_stack = nullptr;
    const void* caller_bottom = nullptr;
    size_t caller_size = 0;
};

// makecontext passes only int arguments: the entry finds its switch here.
constinit thread_local Switch* ENTERING = nullptr;

void enter_fresh_stack() {
    Switch* sw = ENTERING;
#ifdef VESK_STACK_ASAN
    __sanitizer_finish_switch_fiber(nullptr, &sw->caller_bottom, &sw->caller_size);
#endif
    run_hop(sw->hop);
#ifdef VESK_STACK_ASAN
    // This run of the stack ends here (uc_link returns to the caller); its next run starts afresh.
    __sanitizer_start_switch_fiber(nullptr, sw->caller_bottom, sw->caller_size);
#endif
}

void hop_onto_fresh_stack(Hop& hop) {
    FreshStack& fresh = next_fresh_stack();
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    Switch sw{&hop, {}, {}};
    if (getcontext(&sw.callee) != 0) throw std::bad_alloc();
    sw.callee.uc_stack.ss_sp = fresh.mapping + page;
    sw.callee.uc_stack.ss_size = fresh.bytes - page;
    sw.callee.uc_link = &sw.caller;
    makecontext(&sw.callee, enter_fresh_stack, 0);

    const uintptr_t floor = STACK_FLOOR;
    STACK_FLOOR = reinterpret_cast<uintptr_t>(fresh.mapping + page);
    ++CACHE.in_use;
    ENTERING = &sw;
#ifdef VESK_STACK_ASAN
    __sanitizer_start_switch_fiber(&sw.fake_stack, fresh.mapping + page, fresh.bytes - page);
#endif
    const int switched = swapcontext(&sw.caller, &sw.callee);
#ifdef VESK_STACK_ASAN
    __sanitizer_finish_switch_fiber(sw.fake_stack, nullptr, nullptr);
#endif
    --CACHE.in_use;
    STACK_FLOOR = floor;
    if (switched != 0) throw std::bad_alloc();
}

#endif

}  // namespace

size_t remaining() {
    if (STACK_FLOOR == 0) STACK_FLOOR = find_stack_floor();
    if (STACK_FLOOR == 1) return std::numeric_limits<size_t>::max();
    const auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    return here > STACK_FLOOR ? here - STACK_FLOOR : 0;
}

size_t hops() { return HOPS.load(std::memory_order_relaxed); }

size_t hops_here() { return THREAD_HOPS; }

void run_on_fresh_stack(void (*step)(void*), void* context) {
    HOPS.fetch_add(1, std::memory_order_relaxed);
    ++THREAD_HOPS;
    Hop hop{step, context, nullptr};
    hop_onto_fresh_stack(hop);
    if (hop.failure) std::rethrow_exception(hop.failure);
}

}  // namespace vesk::stack
