// Latency of unfielded inference over real log lines: OpenSSH "Failed password" lines as examples
// and "Accepted password" lines as counter-examples, at 10, 100 and 1,000 examples and 0, 10 and
// 100 counter-examples. The log comes from VESK_INFER_LOG, else the shared loghub sample.
//
// Latency of fielded inference against the number of shapes: 100 marked lines drawn round-robin
// from the k largest groups of like lines (one sequence of token kinds each) of several loghub
// samples, each line's first token marked as a field, k from 1 to 20. Such shapes rarely differ by
// a literal alone, so the near merge tries few pairs; the second family makes every pair a
// candidate: shape j is "task {id} done" followed by the words w1 to wj, and the counter-examples
// "task 5 done wj" for j >= 2 block every merge that would make a word optional before another,
// so about half of the k(k-1)/2 trial finishes fail.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "infer/build_finish.h"
#include "infer/infer.h"
#include "token/lexer.h"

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

// Groups of like lines of the shared samples, largest first.
const std::vector<std::vector<std::string>>& line_groups() {
    static const std::vector<std::vector<std::string>> groups = [] {
        std::map<std::vector<uint16_t>, std::vector<std::string>> by_kinds;
        for (const char* system : {"OpenSSH", "Linux", "Apache", "Zookeeper"}) {
            std::ifstream in(std::string("../shared/data/loghub/") + system + "/" + system + "_2k.log");
            for (std::string line; std::getline(in, line);) {
                if (line.find('{') != std::string::npos || line.find('}') != std::string::npos ||
                    line.find('\\') != std::string::npos)
                    continue;  // braces and backslashes would read as marks
                std::vector<uint16_t> kinds;
                for (const vesk::token::Token& t : vesk::lexer::lex(line))
                    if (!t.kind.is(vesk::token::KindTag::Whitespace)) kinds.push_back(static_cast<uint16_t>(t.kind.code()));
                if (!kinds.empty()) by_kinds[kinds].push_back(line);
            }
        }
        std::vector<std::vector<std::string>> out;
        for (auto& [kinds, lines] : by_kinds)
            if (lines.size() >= 5) out.push_back(std::move(lines));
        std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
        return out;
    }();
    return groups;
}

// The first token of a line marked as the field `first`.
vesk::infer::marks::Marked marked_first(const std::string& line) {
    vesk::infer::marks::Marked m{line, {}};
    for (const vesk::token::Token& t : vesk::lexer::lex(line)) {
        if (t.kind.is(vesk::token::KindTag::Whitespace)) continue;
        m.marks.push_back(vesk::infer::marks::Mark{std::nullopt, "first", std::nullopt, t.start, t.end});
        break;
    }
    return m;
}

// Times the build of the request; the counter `shapes` is how many shapes the last build kept.
void run_build(benchmark::State& state, const vesk::infer::build::Request& request) {
    size_t shapes = 0;
    for (auto _ : state) {
        auto built = vesk::infer::build::build(request);
        if (!built) {
            state.SkipWithError(built.error().display().c_str());
            return;
        }
        shapes = built->shapes.size();
        benchmark::DoNotOptimize(built);
    }
    state.counters["shapes"] = static_cast<double>(shapes);
}

void BM_InferFields(benchmark::State& state) {
    const auto& groups = line_groups();
    const size_t k = static_cast<size_t>(state.range(0));
    if (groups.size() < k) {
        state.SkipWithError("the shared loghub samples give too few groups of like lines");
        return;
    }
    vesk::infer::build::Request request;
    for (size_t i = 0; request.marked.size() < 100; ++i) {
        const auto& g = groups[i % k];
        request.marked.push_back(marked_first(g[(i / k) % g.size()]));
    }
    run_build(state, request);
}
BENCHMARK(BM_InferFields)->DenseRange(1, 4)->Arg(6)->Arg(8)->Arg(10)->Arg(15)->Arg(20)->Unit(benchmark::kMillisecond);

void BM_InferNearFields(benchmark::State& state) {
    const size_t k = static_cast<size_t>(state.range(0));
    vesk::infer::build::Request request;
    for (size_t i = 0; request.marked.size() < 100; ++i) {
        std::string line = fmt::format("task {{id:{}}} done", 1000 + i);
        for (size_t w = 1; w <= i % k; ++w) line += fmt::format(" w{}", w);
        request.marked.push_back(*vesk::infer::marks::parse(line));
    }
    for (size_t j = 2; j < k; ++j) request.against.push_back(fmt::format("task 1005 done w{}", j));
    run_build(state, request);
}
BENCHMARK(BM_InferNearFields)->DenseRange(1, 4)->Arg(6)->Arg(8)->Arg(10)->Arg(15)->Arg(20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
