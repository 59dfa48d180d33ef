// Lexing throughput of a large real log, serially and in parallel pieces. The pieces run on
// every core the process may use: time it at 1, 2, 4 and 8 cores with
//   taskset -c 0-3 ./build/bench_parallel_lex ~/.cache/vesk-bench
// (the folder make_corpus.py wrote; logs-100M.log is read from it).
//   serial:      lexer::lex, one token array (the road below the threshold);
//   tokens:      parallel_lex::lex_parallel_into, one stitched token array with partners;
//   significant: parallel_lex::fill_significant_parts, the significant parts the streams read.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "accel/parallel_lex.h"
#include "base/threads.h"
#include "token/lexer.h"

namespace {

std::filesystem::path g_folder;

const std::string& corpus() {
    static const std::string s = [] {
        std::ifstream in(g_folder / "logs-100M.log", std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }();
    return s;
}

void report(benchmark::State& state, size_t tokens) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpus().size()));
    state.counters["tokens"] = static_cast<double>(tokens);
    state.counters["cores"] = static_cast<double>(vesk::threads::available());
}

void serial(benchmark::State& state) {
    size_t tokens = 0;
    for (auto _ : state) {
        auto t = vesk::lexer::lex(corpus());
        tokens = t.size();
        benchmark::DoNotOptimize(t.data());
    }
    report(state, tokens);
}

void tokens(benchmark::State& state) {
    vesk::parallel_lex::TokenWorkspace ws;
    for (auto _ : state) {
        vesk::parallel_lex::lex_parallel_into(corpus(), ws);
        benchmark::DoNotOptimize(ws.tokens.data());
    }
    report(state, ws.tokens.size());
}

void significant(benchmark::State& state) {
    std::vector<vesk::lexer::Significant> parts;
    size_t total = 0;
    for (auto _ : state) {
        const size_t n = vesk::parallel_lex::fill_significant_parts(corpus(), parts);
        total = 0;
        for (size_t i = 0; i < n; ++i) total += parts[i].codes.size();
        benchmark::DoNotOptimize(parts.data());
    }
    report(state, total);
}

}  // namespace

BENCHMARK(serial)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(tokens)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(significant)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    // The first argument that is not a flag names the corpus folder.
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (i > 0 && g_folder.empty() && argv[i][0] != '-') {
            g_folder = argv[i];
        } else {
            rest.push_back(argv[i]);
        }
    }
    if (g_folder.empty()) {
        std::fprintf(stderr, "usage: bench_parallel_lex FOLDER (from make_corpus.py) [benchmark flags]\n");
        return 2;
    }
    if (corpus().empty()) {
        std::fprintf(stderr, "no logs-100M.log in %s\n", g_folder.c_str());
        return 2;
    }
    int rest_argc = static_cast<int>(rest.size());
    benchmark::Initialize(&rest_argc, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
