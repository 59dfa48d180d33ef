// One call per short line: compiled::any and compiled::first over the lines of every bundled
// sample log, for the per-line bench's patterns. The Python bench (bench_compiled_calls.py) adds
// the binding's cost and the re peer; this one shows what the core alone costs a call.
// Lines from $VESK_LOGHUB (default: ../shared/data/loghub from the working folder).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "lang/parser.h"
#include "scan/compiled.h"
#include "token/lexer.h"

using namespace vesk;

namespace {

const std::vector<std::string>& sample_lines() {
    static const std::vector<std::string> lines = [] {
        const char* dir = std::getenv("VESK_LOGHUB");
        const std::filesystem::path root = dir ? dir : "../shared/data/loghub";
        std::vector<std::filesystem::path> files;
        if (std::filesystem::is_directory(root))
            for (const auto& system : std::filesystem::directory_iterator(root))
                for (const auto& f : std::filesystem::directory_iterator(system.path()))
                    if (f.path().filename().string().ends_with("_2k.log")) files.push_back(f.path());
        std::sort(files.begin(), files.end());
        std::vector<std::string> out;
        for (const auto& f : files) {
            std::ifstream in(f);
            std::string line;
            for (size_t n = 0; n < 2000 && std::getline(in, line); ++n) {
                if (!line.empty() && line.back() == '\r') line.pop_back();
                out.push_back(line);
            }
        }
        return out;
    }();
    return lines;
}

const char* const PATTERNS[] = {
    R"(\I)",
    R"(\N)",
    R"(\T)",
    R"(\W \N)",
    R"(\{uuid})",
    R"(\{qty})",
    R"("sshd" "[" \N "]")",
    R"(\I (!~($) .)*? \N{400..599})",
};

void per_line(benchmark::State& state, bool first) {
    const auto& lines = sample_lines();
    if (lines.empty()) {
        state.SkipWithError("no sample lines: set VESK_LOGHUB");
        return;
    }
    const auto p = compiled::compile(parser::parse(PATTERNS[state.range(0)]).value(), {});
    state.SetLabel(PATTERNS[state.range(0)]);
    size_t found = 0;
    for (auto _ : state) {
        for (const std::string& line : lines)
            found += first ? compiled::first(*p, line).has_value() : compiled::any(*p, line);
    }
    benchmark::DoNotOptimize(found);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * lines.size()));
}

// The lex alone: each line lexed on its own, then all of them as one text, per line; the gap
// between the two is what a lex costs a call before its first token.
void BM_LexEachLine(benchmark::State& state) {
    const auto& lines = sample_lines();
    size_t tokens = 0;
    for (auto _ : state)
        for (const std::string& line : lines) tokens += lexer::lex(line).size();
    benchmark::DoNotOptimize(tokens);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * lines.size()));
}

void BM_LexJoined(benchmark::State& state) {
    const auto& lines = sample_lines();
    std::string joined;
    for (const std::string& line : lines) joined += line + "\n";
    size_t tokens = 0;
    for (auto _ : state) tokens += lexer::lex(joined).size();
    benchmark::DoNotOptimize(tokens);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * lines.size()));
}

void BM_Any(benchmark::State& state) { per_line(state, false); }
void BM_First(benchmark::State& state) { per_line(state, true); }

}  // namespace

BENCHMARK(BM_LexEachLine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LexJoined)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Any)->DenseRange(0, 7)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_First)->DenseRange(0, 7)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
