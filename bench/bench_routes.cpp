// The whole-input routes over the 100 MB log corpus (VESK_BENCH_CORPUS names its folder, else
// ~/.cache/vesk-bench): the route alone, without the capture pass or Python objects, in bytes
// per second. A rare and a frequent word literal, a literal alternation, a word then
// punctuation, and a kind sequence over a parallel lex for scale.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "bench_corpus.h"
#include "lang/parser.h"
#include "shapes/custom.h"
#include "scan/routes.h"

namespace {

using namespace vesk;

const std::string& corpus() { return bench_corpus(); }

void route(benchmark::State& state, const char* source) {
    const std::string& text = corpus();
    if (text.empty()) {
        state.SkipWithError("no corpus: build it with make_corpus.py");
        return;
    }
    const auto plan = engine::routes::plan_of(parser::parse(source).value());
    size_t matches = 0;
    for (auto _ : state) {
        auto spans = engine::routes::routed_spans(plan, text);
        if (!spans) {
            state.SkipWithError("the route declined");
            return;
        }
        matches = spans->size();
        benchmark::DoNotOptimize(spans);
    }
    state.counters["matches"] = static_cast<double>(matches);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

BENCHMARK_CAPTURE(route, rare_literal, R"("denied")")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(route, frequent_literal, R"("INFO")")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(route, literal_alternation, R"("ERROR" | "WARN" | "FATAL")")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(route, word_then_punct, R"(\W "=")")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(route, kind_sequence, R"(\W \N)")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
