// The host calibration draw: the dispatch cost, the collapse threshold and the wake threshold,
// timed with real joins on the real pool.
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <exception>
#include <numeric>
#include <span>
#include <string>

#include "vantrel/arena.h"
#include "vantrel/base.h"
#include "vantrel/call_site.h"
#include "vantrel/host_profile.h"
#include "vantrel/join.h"
#include "vantrel/levers.h"
#include "vantrel/notice.h"
#include "vantrel/plan.h"

namespace vantrel::sched::par_iter {

namespace {

// The ladder doubles from FIRST_SIZE and stops on exactly this size, so it must be FIRST_SIZE
// times a power of two. Otherwise the walk would miss its last step and run past the buffer.
constexpr size_t BUFFER_ITEMS = 131072;
constexpr uint64_t FIRST_SIZE = 1024;
// The medians and notices index nine sorted values directly, so a change to this count or the next
// one must change those indices too.
constexpr int SWEEPS = 9;
constexpr int POINT_SAMPLES = 9;
constexpr int DISPATCH_SAMPLES = 1024;

inline uint64_t rotl(uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }

// The unit of work being timed; only its duration matters.
void work_step(std::span<uint64_t> items) {
    // Each round needs the result of the one before, and the final value is stored back, so the
    // work depends on every step.
    for (uint64_t& item : items) {
        uint64_t x = item;
        for (int k = 0; k < 8; ++k) x = rotl(x * 0x9E3779B97F4A7C15ull, 13);
        item = x;
    }
}

// Slices of 256 items or fewer run inline, so 1024 items under split_join end as four leaves of
// 256.
void dispatched(const plan::JobPlan& plan, std::span<uint64_t> items) {
    if (items.size() < 257) {
        work_step(items);
        return;
    }
    size_t half = items.size() / 2;
    arena::join_context(
        plan, [&] { dispatched(plan, items.first(half)); }, [&] { dispatched(plan, items.subspan(half)); });
}

// Calls join_context whatever the size, where dispatched would run a small slice inline.
void split_join(const plan::JobPlan& plan, std::span<uint64_t> items) {
    size_t half = items.size() / 2;
    arena::join_context(
        plan, [&] { dispatched(plan, items.first(half)); }, [&] { dispatched(plan, items.subspan(half)); });
}

// An end that is not after its start counts as 0 instead of wrapping to a huge unsigned value.
uint64_t interval(uint64_t t0, uint64_t t1) { return t1 > t0 ? t1 - t0 : 0; }

template <class F>
uint64_t timed(F&& f) {
    uint64_t t0 = mono_ns();
    f();
    return interval(t0, mono_ns());
}

// The switch forced for one join and put back after it, also when the join throws.
struct WakeSwitch {
    bool previous;
    explicit WakeSwitch(bool on) : previous(arena_local::DISPATCH_USE_JEC_WAKE) {
        arena_local::DISPATCH_USE_JEC_WAKE = on;
    }
    ~WakeSwitch() { arena_local::DISPATCH_USE_JEC_WAKE = previous; }
};

// The smallest of nine samples, with the point notice when sample notices are on.
template <class F>
uint64_t point(F&& sample) {
    std::vector<uint64_t> s(POINT_SAMPLES);
    for (auto& v : s) v = sample();
    std::sort(s.begin(), s.end());
    if (levers::profile_samples())
        notice::emit(notice::format("profile point: min {} median {} max {} samples {}", s[0], s[4], s[8],
                                    sample_list(s)));
    // Interruptions only lengthen a sample, so the smallest is the closest to the undisturbed
    // cost.
    return s[0];
}

// One sweep: nine crossovers, each walking the ladder of sizes until splitting stops losing.
template <class F>
SweepSummary sweep(F&& point_at) {
    std::array<uint64_t, SWEEPS> crossovers{};
    for (auto& c : crossovers) {
        std::optional<SweepPoint> previous;
        // The walk ends at BUFFER_ITEMS at the latest, because crossover_at gives a value for the
        // last size in any case.
        for (uint64_t n = FIRST_SIZE;; n *= 2) {
            SweepPoint p = point_at(n);
            if (auto x = crossover_at(previous, p, n == BUFFER_ITEMS)) {
                c = *x;
                break;
            }
            previous = p;
        }
    }
    SweepSummary s = summarize_sweep(crossovers);
    if (levers::profile_samples()) {
        // summarize_sweep sorted its own copy, so this array is still in measuring order.
        std::sort(crossovers.begin(), crossovers.end());
        notice::emit(notice::format("profile sweep: min {} median {} max {} spread {} iqr {} per mille samples {}",
                                    crossovers[0], crossovers[4], crossovers[8], s.spread_per_mille, s.iqr_per_mille,
                                    sample_list({crossovers.begin(), crossovers.end()})));
    }
    return s;
}

uint32_t per_mille_of(uint64_t span, uint64_t median) {
    return uint32_t(std::min<uint64_t>(sat_mul(span, 1000) / std::max<uint64_t>(1, median), UINT32_MAX));
}

// Marks the thread that draws, so that its own questions about the profile get zeros instead
// of waiting on itself.
thread_local bool DRAWING = false;

}  // namespace

bool drawing_on_this_thread() { return DRAWING; }

std::string sample_list(const std::vector<uint64_t>& sorted) {
    std::string out = "[";
    for (size_t i = 0; i < sorted.size(); ++i) {
        if (i) out += ", ";
        out += std::to_string(sorted[i]);
    }
    return out + "]";
}

// Gives the base time at which the other way stops losing, or nothing while it still loses and
// larger sizes remain. Between two sizes it interpolates: after base 1000 and other 1600, a point
// with base 2000 and other 1800 moves the gap from 600 to -200, so the crossing lies 600 / 800 of
// the way, at 1750. A win at the first size gives that size's base time.
std::optional<uint64_t> crossover_at(const std::optional<SweepPoint>& previous, const SweepPoint& p, bool last) {
    int64_t d = int64_t(p.other_ns) - int64_t(p.base_ns);
    if (d <= 0) {
        if (previous && p.base_ns > previous->base_ns) {
            int64_t d_prev = int64_t(previous->other_ns) - int64_t(previous->base_ns);
            double along = double(d_prev) / double(d_prev - d) * double(p.base_ns - previous->base_ns);
            uint64_t step;
            // Converting a double outside the range of uint64_t is undefined, so both ends are
            // handled before the cast.
            if (!(along > 0)) step = 0;  // negative and NaN
            else if (along >= 18446744073709551616.0) step = UINT64_MAX;
            else step = uint64_t(along);
            return previous->base_ns + step;  // wraps, as the figure's definition says
        }
        return p.base_ns;
    }
    if (last) return p.base_ns;
    return std::nullopt;
}

SweepSummary summarize_sweep(std::array<uint64_t, 9> c) {
    std::sort(c.begin(), c.end());
    // Both spreads are relative to the median: with c[4] = 2000, c[2] = 1800 and c[6] = 2300 the
    // inner one is 500 * 1000 / 2000 = 250.
    return SweepSummary{c[4], per_mille_of(c[8] - c[0], c[4]), per_mille_of(c[6] - c[2], c[4])};
}

// Per mille of wall time spent on the CPU, at most 1000: 900 ms of 1200 ms gives 750. No elapsed
// wall time counts as full occupancy, and a failed CPU clock gives no figure.
std::optional<uint32_t> occupancy_of(bool cpu_ok, uint64_t cpu0, uint64_t cpu1, uint64_t wall0, uint64_t wall1) {
    if (!cpu_ok) return std::nullopt;
    uint64_t wall = interval(wall0, wall1);
    if (wall == 0) return 1000;
    return uint32_t(std::min<uint64_t>(1000, sat_mul(interval(cpu0, cpu1), 1000) / wall));
}

Measurement measure_host_dispatch() {
    // The arena is fetched, the buffer filled and some untimed joins run before the first sample,
    // so that first-use costs stay out of the figures.
    arena_numa::NumaArena::global();
    std::vector<uint64_t> buffer(BUFFER_ITEMS);
    std::iota(buffer.begin(), buffer.end(), uint64_t{0});
    std::span<uint64_t> items(buffer);

    plan::JobPlan warm = plan::JobPlan::make(1024);
    for (int i = 0; i < 16; ++i) split_join(warm, items.first(1024));
    work_step(items);

    // A join of two single items: through the worker's own join on a pool thread, through the
    // external dispatch anywhere else (join_core picks), never collapsed into an inline pass.
    plan::JobPlan pair = plan::JobPlan::make(2);
    std::vector<uint64_t> dispatch(DISPATCH_SAMPLES);
    for (auto& s : dispatch)
        s = timed([&] {
            arena::local_join_context(
                pair, [&] { work_step(items.first(1)); }, [&] { work_step(items.subspan(1, 1)); });
        });
    std::sort(dispatch.begin(), dispatch.end());
    uint64_t d = dispatch[DISPATCH_SAMPLES / 2];

    // The base is the inline pass and the other the split, so the median is the inline time from
    // which splitting pays.
    SweepSummary first = sweep([&](uint64_t n) {
        plan::JobPlan plan = plan::JobPlan::make(uint32_t(n));
        auto slice = items.first(n);
        uint64_t inline_ns = point([&] { return timed([&] { work_step(slice); }); });
        uint64_t split_ns = point([&] { return timed([&] { split_join(plan, slice); }); });
        return SweepPoint{inline_ns, split_ns};
    });
    // The same ladder compares two splits, with the wake switch off as the base and on as the
    // other.
    SweepSummary second = sweep([&](uint64_t n) {
        plan::JobPlan plan = plan::JobPlan::make(uint32_t(n));
        auto slice = items.first(n);
        auto with_wake = [&](bool on) {
            return timed([&] {
                WakeSwitch s(on);
                split_join(plan, slice);
            });
        };
        uint64_t off = point([&] { return with_wake(false); });
        uint64_t on = point([&] { return with_wake(true); });
        return SweepPoint{off, on};
    });
    uint64_t dispatch_ns = std::max<uint64_t>(1, d);
    // The collapse threshold is kept from falling below the cost of one dispatch; the wake
    // threshold is passed on as measured.
    return Measurement{dispatch_ns, std::max(first.median, dispatch_ns), second.median,
                       std::max(first.spread_per_mille, second.spread_per_mille)};
}

Draw draw_on_this_thread() {
    // Puts the old mark back on every way out, including a throw from the measurement.
    struct Mark {
        bool previous = DRAWING;
        Mark() { DRAWING = true; }
        ~Mark() { DRAWING = previous; }
    } mark;
    // The CPU clock covers this thread only, so time it spends blocked or descheduled during the
    // draw lowers the occupancy.
    auto before = occupancy::clock_pair();
    Measurement m = measure_host_dispatch();
    auto after = occupancy::clock_pair();
    Draw d;
    d.occupancy_per_mille = occupancy_of(!before.cpu_failed && !after.cpu_failed, before.cpu_ns, after.cpu_ns,
                                         before.wall_ns, after.wall_ns);
    d.dispatch_ns = m.dispatch_ns;
    d.collapse_ns = m.collapse_ns;
    d.wake_ns = m.wake_ns;
    d.spread_per_mille = m.spread_per_mille;
    d.storable = true;
    return d;
}

namespace {

// Lives on the stack of draw_host_dispatch, which must join the thread before it returns. done is
// stored last with release, so whoever sees it set also sees result and error.
struct CalibrationThread {
    Draw result;
    std::exception_ptr error;
    std::atomic<bool> done{false};
};

void* calibration_main(void* arg) {
    auto* c = static_cast<CalibrationThread*>(arg);
    try {
        c->result = draw_on_this_thread();
    } catch (...) {
        // An exception that left the thread's start function would end the process, so it is
        // handed to the waiting worker.
        c->error = std::current_exception();
    }
    c->done.store(true, std::memory_order_release);
    return nullptr;
}

}  // namespace

Draw draw_host_dispatch(arena_local::WorkerCtx* ctx) {
    if (!ctx || !ctx->pool_thread) return draw_on_this_thread();
    // A worker's own joins would take their B halves back and time an inline pass, so the draw
    // runs on a thread outside the pool while this worker keeps serving it.
    CalibrationThread c;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 8u << 20);
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, calibration_main, &c);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        notice::emit(notice::format(
            "vantrel: could not start a thread to calibrate outside the pool ({}); this worker draws on itself, so "
            "its dispatch cost times its own inline pass, and the draw is not stored",
            notice::format("{} (os error {})", std::string(std::strerror(rc)), rc)));
        Draw d = draw_on_this_thread();
        // The caller still gets figures, but they are marked as not fit to keep.
        d.storable = false;
        return d;
    }
    // Linux keeps 15 bytes of a thread name.
    pthread_setname_np(thread, std::string("vantrel-calibration").substr(0, 15).c_str());
    uint32_t idle = 0;
    while (!c.done.load(std::memory_order_acquire)) {
        // The draw's joins are dispatched into the pool, so this worker keeps running jobs. If it
        // only blocked, a pool with no other worker could leave those joins waiting.
        if (auto job = ctx->find_work()) {
            idle = 0;
            try {
                job->job.run();
            } catch (...) {
                // A throw from here would unwind c while the calibration thread still uses it, so
                // the failure is counted and the loop goes on.
                ctx->arena->panicked.fetch_add(1);
            }
            continue;
        }
        // Yields only after 1000 empty looks in a row; a job found resets the count.
        if (idle < 1000) ++idle;
        else sched_yield();
    }
    pthread_join(thread, nullptr);
    if (c.error) std::rethrow_exception(c.error);
    return c.result;
}

}  // namespace vantrel::sched::par_iter
