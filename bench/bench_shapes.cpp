// The longest-shape search with all 21 library shapes, at the token starts the lexer meets: a
// miss (punctuation, the common case while lexing), a word start, a digit run, a hit, and the
// head of a megabyte run of digits.
#include <benchmark/benchmark.h>

#include <string>

#include "shapes/custom.h"
#include "shapes/library.h"

namespace {

const vesk::custom::ShapeSet& all_library_shapes() {
    static const vesk::custom::ShapeSet set = [] {
        std::vector<uint8_t> ids;
        for (const auto& s : vesk::library::standard().shapes) ids.push_back(s.id);
        return vesk::custom::ShapeSet{}.with_library_shapes(ids);
    }();
    return set;
}

void run_at(benchmark::State& state, const std::string& text) {
    const auto& shapes = all_library_shapes().shapes;
    for (auto _ : state) {
        auto hit = vesk::custom::ShapeSet::longest_at(shapes, text, 0, false);
        benchmark::DoNotOptimize(hit);
    }
}

void BM_LongestAtMiss(benchmark::State& state) { run_at(state, "= value, next"); }
void BM_LongestAtSpace(benchmark::State& state) { run_at(state, " value"); }
void BM_LongestAtWordStart(benchmark::State& state) { run_at(state, "connection reset by peer"); }
void BM_LongestAtUpperWordStart(benchmark::State& state) { run_at(state, "ERROR connection reset"); }
void BM_LongestAtDigitRun(benchmark::State& state) { run_at(state, "20240517 12:00:01 done"); }
void BM_LongestAtHitIban(benchmark::State& state) { run_at(state, "GB82 WEST 1234 5698 7654 32 sent"); }
void BM_LongestAtMegabyteDigits(benchmark::State& state) { run_at(state, std::string(1 << 20, '7')); }

BENCHMARK(BM_LongestAtMiss);
BENCHMARK(BM_LongestAtSpace);
BENCHMARK(BM_LongestAtWordStart);
BENCHMARK(BM_LongestAtUpperWordStart);
BENCHMARK(BM_LongestAtDigitRun);
BENCHMARK(BM_LongestAtHitIban);
BENCHMARK(BM_LongestAtMegabyteDigits);

}  // namespace

BENCHMARK_MAIN();
