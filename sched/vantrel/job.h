// Jobs: the two-word handle every queue holds, and the job that lives on a joining thread's
// stack and keeps its result or its exception until the owner takes it.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>

#include "vantrel/base.h"
#include "vantrel/trace.h"

namespace vantrel::sched::job {

struct JobRef {
    void (*execute)(void*) = nullptr;  // null: no job
    void* data = nullptr;
    void run() const { execute(data); }
    explicit operator bool() const { return execute != nullptr; }
    bool operator==(const JobRef&) const = default;
};

void never_called(void*);

// The null value inside fat slots: a handle whose execute fails loudly.
struct CompactJobRef {
    static JobRef null() { return JobRef{&never_called, nullptr}; }
    static bool is_null(const JobRef& j) { return j.execute == &never_called || j.execute == nullptr; }
};

// The three hint bytes that travel with a queued job.
struct Hints {
    uint8_t hint_b = 0;
    uint8_t node_hint = 255;
    uint8_t slot_mark = 1;
    bool operator==(const Hints&) const = default;
};

struct QueuedJob {
    JobRef job;
    Hints hints;
};

// A type-erased call of a half; the callee keeps its own result.
struct Thunk {
    void (*call)(void*) = nullptr;
    void* obj = nullptr;
    void operator()() const { call(obj); }
};

template <class F>
Thunk thunk_of(F& f) {
    return Thunk{[](void* p) { (*static_cast<F*>(p))(); }, &f};
}

// Result cell tags.
enum class ResultTag : uint8_t { None = 0, Ok = 1, Panic = 2 };

template <class Latch>
struct StackJob {
    std::optional<Thunk> func;
    ResultTag tag = ResultTag::None;
    std::exception_ptr panic;
    Latch latch;

    template <class... LatchArgs>
    explicit StackJob(Thunk f, LatchArgs&&... args) : func(f), latch(static_cast<LatchArgs&&>(args)...) {}
    StackJob(const StackJob&) = delete;
    StackJob& operator=(const StackJob&) = delete;

    static void execute(void* p) {
        auto* self = static_cast<StackJob*>(p);
        if (!self->func) fatal("closure already taken");
        Thunk f = *self->func;
        self->func.reset();
        try {
            f();
            self->tag = ResultTag::Ok;
        } catch (...) {
            self->panic = std::current_exception();
            self->tag = ResultTag::Panic;
        }
        trace::emit(20, 0);
        self->latch.set();
    }

    JobRef as_job_ref() { return JobRef{&execute, this}; }

    // Runs the function here; the latch is not set and any exception propagates.
    void run_inline() {
        if (!func) fatal("closure already taken");
        Thunk f = *func;
        func.reset();
        tag = ResultTag::None;
        panic = nullptr;
        f();
    }

    // Takes the stored result: returns on Ok, rethrows a stored exception.
    void into_result() {
        ResultTag t = tag;
        tag = ResultTag::None;
        if (t == ResultTag::Ok) return;
        if (t == ResultTag::Panic) {
            std::exception_ptr e = panic;
            panic = nullptr;
            std::rethrow_exception(e);
        }
        fatal("JobResult was never written");
    }
};

}  // namespace vantrel::sched::job
