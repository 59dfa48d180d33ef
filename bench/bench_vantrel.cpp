// The scheduler against a serial loop, std::thread, OpenMP and oneTBB: join latency, and the
// indexed parallel-for over items of 10 ns, 100 ns and 10 us on 1, 2 and all cores.
//
// The host profile: small parallel calls under the host's profile (served from this host's
// calibration table, or drawn by this process) against the same calls with an uncalibrated one
// (every join forks) and a serial loop; and the first parallel call of a fresh process, which
// draws the profile, or serves it from a table a previous process filled.
#include <benchmark/benchmark.h>
#include <omp.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <thread>
#include <vector>

#ifdef VESK_HAVE_TBB
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#endif

#include "vantrel/arena.h"
#include "vantrel/clock.h"
#include "vantrel/join.h"
#include "vantrel/par_iter.h"
#include "vantrel/plan.h"

extern char** environ;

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

// ---- the host profile ------------------------------------------------------------------------

par_iter::HostProfile& host_profile() {
    static par_iter::HostProfile p;
    return p;
}

// A handful of small items (about 100 ns each): serial, then the parallel-for under an
// uncalibrated profile (arm 0, every join forks) and under the host's (arm 1), with the plan's
// cost measured by the call's probe (stated 0) or stated by the caller (stated 1).
constexpr int64_t SMALL_ITEM_NS = 100;

void small_serial(benchmark::State& st) {
    uint64_t iters = iters_for(SMALL_ITEM_NS);
    std::vector<uint64_t> out(size_t(st.range(0)));
    for (auto _ : st) {
        for (size_t i = 0; i < out.size(); ++i) out[i] = chain(iters, i);
        benchmark::ClobberMemory();
    }
}

void small_fill(benchmark::State& st) {
    uint64_t iters = iters_for(SMALL_ITEM_NS);
    std::vector<uint64_t> out(size_t(st.range(0)));
    par_iter::publish_host_profile(st.range(1) == 0 ? par_iter::HostProfile{1, 1, 1} : host_profile());
    auto plan = plan::JobPlan::make(uint32_t(out.size()));
    if (st.range(2) == 1) plan = plan.with_estimated_per_item_ns(uint32_t(SMALL_ITEM_NS));
    for (auto _ : st) {
        par_iter::fill_indexed(plan, std::span<uint64_t>(out), 1, [&](uint64_t first, std::span<uint64_t> sub) {
            for (size_t k = 0; k < sub.size(); ++k) sub[k] = chain(iters, first + k);
        });
        benchmark::ClobberMemory();
    }
    par_iter::publish_host_profile(host_profile());
}

// The child's side: time the first parallel call of this process and print it in ns.
int first_call_child() {
    auto t0 = std::chrono::steady_clock::now();
    std::vector<uint64_t> out(4096);
    par_iter::fill_indexed(plan::JobPlan::make(uint32_t(out.size())), std::span<uint64_t>(out), 1,
                           [&](uint64_t first, std::span<uint64_t> sub) {
                               for (size_t k = 0; k < sub.size(); ++k) sub[k] = chain(16, first + k);
                           });
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count();
    std::printf("%lld\n", static_cast<long long>(ns));
    return 0;
}

// Starts this benchmark again as a fresh process whose table lives in `dir`; returns the ns its
// first parallel call took, or -1.
double run_first_call(const std::string& dir, bool serve_any) {
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::vector<std::string> vars;
    for (char** e = environ; *e; ++e) {
        std::string kv = *e;
        if (kv.rfind("VANTREL_", 0) == 0 || kv.rfind("VESK_BENCH_ROLE=", 0) == 0) continue;
        vars.push_back(kv);
    }
    vars.push_back("VESK_BENCH_ROLE=first-call");
    vars.push_back("VANTREL_CALIBRATION_DIR=" + dir);
    if (serve_any) vars.push_back("VANTREL_SERVE_POLICY=any");
    std::vector<char*> envp;
    for (auto& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);
    int fds[2];
    if (pipe(fds) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    char* argv[] = {self.data(), nullptr};
    pid_t pid;
    int rc = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return -1;
    }
    char buf[64] = {};
    ssize_t n = read(fds[0], buf, sizeof buf - 1);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return n > 0 ? std::atof(buf) : -1;
}

struct BenchDir {
    std::string path;
    BenchDir() {
        std::string tpl = (std::filesystem::temp_directory_path() / "vantrel-bench-XXXXXX").string();
        path = mkdtemp(tpl.data());
    }
    ~BenchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

// Arm 0: an empty table, so the process draws. Arm 1: a table a previous process filled, served.
void first_parallel_call(benchmark::State& st) {
    for (auto _ : st) {
        st.PauseTiming();
        BenchDir dir;
        if (st.range(0) == 1) run_first_call(dir.path, true);
        st.ResumeTiming();
        double ns = run_first_call(dir.path, st.range(0) == 1);
        if (ns < 0) {
            st.SkipWithError("the child process failed");
            break;
        }
        st.SetIterationTime(ns / 1e9);
    }
}

}  // namespace

BENCHMARK(small_serial)->Arg(8)->Arg(32)->Arg(128);
BENCHMARK(small_fill)->ArgsProduct({{8, 32, 128}, {0, 1}, {0, 1}})->UseRealTime();
BENCHMARK(first_parallel_call)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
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

int main(int argc, char** argv) {
    if (const char* role = std::getenv("VESK_BENCH_ROLE"); role && std::string(role) == "first-call")
        return first_call_child();
    // The host's profile is chosen before anything is timed, and said.
    host_profile() = par_iter::host_dispatch_profile();
    std::fprintf(stderr, "host profile: dispatch %llu ns, collapse %llu ns, wake %llu ns\n",
                 static_cast<unsigned long long>(host_profile().dispatch_ns),
                 static_cast<unsigned long long>(host_profile().collapse_ns),
                 static_cast<unsigned long long>(host_profile().wake_ns));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
