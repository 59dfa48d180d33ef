// Latency of unfielded inference over real log lines: OpenSSH "Failed password" lines as examples
// and "Accepted password" lines as counter-examples, at 10, 100 and 1,000 examples and 0, 10 and
// 100 counter-examples. The log comes from VESK_INFER_LOG, else the shared loghub sample.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "infer/infer.h"

namespace {

struct Lines {
    std::vector<std::string> failed, accepted;
};

const Lines& lines() {
    static const Lines read = [] {
        Lines out;
        const char* env = std::getenv("VESK_INFER_LOG");
        std::ifstream in(env ? env : "../shared/data/loghub/OpenSSH/OpenSSH_2k.log");
        for (std::string line; std::getline(in, line);) {
            if (line.find("message repeated") != std::string::npos) continue;
            if (line.find("Failed password for root from") != std::string::npos) out.failed.push_back(line);
            if (line.find("Accepted password for") != std::string::npos) out.accepted.push_back(line);
        }
        return out;
    }();
    return read;
}

// n lines cycled from the pool.
std::vector<std::string> take(const std::vector<std::string>& pool, size_t n) {
    std::vector<std::string> out;
    for (size_t i = 0; i < n && !pool.empty(); ++i) out.push_back(pool[i % pool.size()]);
    return out;
}

void BM_Infer(benchmark::State& state) {
    const Lines& l = lines();
    if (l.failed.size() < 2 || l.accepted.empty()) {
        state.SkipWithError("no OpenSSH sample log (set VESK_INFER_LOG)");
        return;
    }
    const std::vector<std::string> examples = take(l.failed, static_cast<size_t>(state.range(0)));
    const std::vector<std::string> against = take(l.accepted, static_cast<size_t>(state.range(1)));
    for (auto _ : state) {
        auto r = vesk::infer::infer_against(examples, against);
        if (!r) state.SkipWithError(r.error().message().c_str());
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Infer)->ArgsProduct({{10, 100, 1000}, {0, 10, 100}})->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
