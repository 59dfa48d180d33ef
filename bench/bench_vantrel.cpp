// The scheduler against a serial loop, std::thread, OpenMP and oneTBB: join latency, and the
// indexed parallel-for over items of 10 ns, 100 ns and 10 us on 1, 2 and all cores.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <span>
#include <thread>
#include <vector>

#ifdef VESK_HAVE_TBB
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#endif

#include "vantrel/arena.h"
#include "vantrel/join.h"
#include "vantrel/par_iter.h"
#include "vantrel/plan.h"

using namespace vantrel::sched;

namespace {

// A dependent arithmetic chain whose length is calibrated to nanoseconds once.
inline uint64_t chain(uint64_t iters, uint64_t seed) {
    uint64_t x = seed | 1;
    for (uint64_t i = 0; i < iters; ++i) x = x * 6364136223846793005ull + 1442695040888963407ull;
    return x;
}

double iters_per_ns() {
    static const double v = [] {
        auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(chain(50'000'000, 3));
        double ns = double(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count());
        return 50'000'000.0 / ns;
    }();
    return v;
}

uint64_t iters_for(int64_t ns) { return std::max<uint64_t>(1, uint64_t(double(ns) * iters_per_ns())); }

int all_cores() { return int(arena_numa::NumaArena::global().width()); }

void serial_loop(benchmark::State& st) {
    uint64_t iters = iters_for(st.range(0));
    std::vector<uint64_t> out(size_t(st.range(1)));
    for (auto _ : st) {
        for (size_t i = 0; i < out.size(); ++i) out[i] = chain(iters, i);
        benchmark::ClobberMemory();
    }
    st.SetItemsProcessed(int64_t(st.iterations()) * st.range(1));
}

void vantrel_fill(benchmark::State& st) {
    uint64_t iters = iters_for(st.range(0));
    std::vector<uint64_t> out(size_t(st.range(1)));
    int cores = st.range(2) == 0 ? all_cores() : int(st.range(2));
    for (auto _ : st) {
        auto plan = plan::JobPlan::make(uint32_t(out.size()));
        plan.width_cap = uint32_t(cores);
        par_iter::fill_indexed(plan, std::span<uint64_t>(out), 1, [&](uint64_t first, std::span<uint64_t> sub) {
            for (size_t k = 0; k < sub.size(); ++k) sub[k] = chain(iters, first + k);
        });
        benchmark::ClobberMemory();
    }
    st.SetItemsProcessed(int64_t(st.iterations()) * st.range(1));
}

void openmp_for(benchmark::State& st) {
    uint64_t iters = iters_for(st.range(0));
    std::vector<uint64_t> out(size_t(st.range(1)));
    int cores = st.range(2) == 0 ? all_cores() : int(st.range(2));
    omp_set_num_threads(cores);
    for (auto _ : st) {
        int64_t n = int64_t(out.size());
#pragma omp parallel for schedule(static)
        for (int64_t i = 0; i < n; ++i) out[size_t(i)] = chain(iters, uint64_t(i));
        benchmark::ClobberMemory();
    }
    st.SetItemsProcessed(int64_t(st.iterations()) * st.range(1));
}

#ifdef VESK_HAVE_TBB
void tbb_for(benchmark::State& st) {
    uint64_t iters = iters_for(st.range(0));
    std::vector<uint64_t> out(size_t(st.range(1)));
    int cores = st.range(2) == 0 ? all_cores() : int(st.range(2));
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, size_t(cores));
    for (auto _ : st) {
        tbb::parallel_for(tbb::blocked_range<size_t>(0, out.size()), [&](const tbb::blocked_range<size_t>& r) {
            for (size_t i = r.begin(); i < r.end(); ++i) out[i] = chain(iters, i);
        });
        benchmark::ClobberMemory();
    }
    st.SetItemsProcessed(int64_t(st.iterations()) * st.range(1));
}
#endif

// Item costs in ns and counts, keeping one pass under about 0.1 s.
void work_grid(benchmark::internal::Benchmark* b, bool with_cores) {
    for (int64_t cost : {10, 100, 10000})
        for (int64_t n : {1000, 100000, 10000000}) {
            if (cost * n > 200'000'000) continue;
            if (!with_cores) {
                b->Args({cost, n});
                continue;
            }
            for (int64_t cores : {1, 2, 0}) b->Args({cost, n, cores});
        }
}

void external_join(benchmark::State& st) {
    auto plan = plan::JobPlan::make(1000);
    for (auto _ : st) {
        auto r = arena::local_join_context(plan, [] { return 1; }, [] { return 2; });
        benchmark::DoNotOptimize(r);
    }
}

// Joins issued from inside a worker: a round trip with the B half offered to thieves.
void worker_join(benchmark::State& st) {
    auto plan = plan::JobPlan::make(1000);
    constexpr int INNER = 1000;
    for (auto _ : st) {
        arena::local_join_context(
            plan,
            [&] {
                for (int i = 0; i < INNER; ++i) {
                    auto r = arena::local_join_context(plan, [] { return 1; }, [] { return 2; });
                    benchmark::DoNotOptimize(r);
                }
            },
            [] {});
    }
    st.SetItemsProcessed(int64_t(st.iterations()) * INNER);
}

void thread_spawn(benchmark::State& st) {
    for (auto _ : st) {
        std::thread t([] {});
        t.join();
    }
}

void openmp_task(benchmark::State& st) {
    omp_set_num_threads(all_cores());
    for (auto _ : st) {
        int r = 0;
#pragma omp parallel
#pragma omp single
        {
#pragma omp task shared(r)
            r = 1;
#pragma omp taskwait
        }
        benchmark::DoNotOptimize(r);
    }
}

}  // namespace

BENCHMARK(external_join)->UseRealTime();
BENCHMARK(worker_join)->UseRealTime();
BENCHMARK(thread_spawn)->UseRealTime();
BENCHMARK(openmp_task)->UseRealTime();
BENCHMARK(serial_loop)->Apply([](benchmark::internal::Benchmark* b) { work_grid(b, false); })->UseRealTime();
BENCHMARK(vantrel_fill)->Apply([](benchmark::internal::Benchmark* b) { work_grid(b, true); })->UseRealTime();
BENCHMARK(openmp_for)->Apply([](benchmark::internal::Benchmark* b) { work_grid(b, true); })->UseRealTime();
#ifdef VESK_HAVE_TBB
BENCHMARK(tbb_for)->Apply([](benchmark::internal::Benchmark* b) { work_grid(b, true); })->UseRealTime();
#endif

BENCHMARK_MAIN();
