// Set-engine scan speed: the worst case of an unbounded repetition before a literal the input
// never holds (how time grows with the token count), and MB/s over a log for committed and
// longest alternations, a lookaround and a balanced group, serial and parallel.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "engine/set_scan.h"
#include "lang/parser.h"
#include "token/lexer.h"

namespace {

using namespace vesk;

ast::Pattern parsed(const char* text) {
    auto r = parser::parse(text);
    if (!r.is_ok()) std::abort();
    return std::move(r).value();
}

std::string words(size_t n) {
    static const char* w[] = {"alpha", "beta", "gamma", "delta", "omega"};
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += w[i % 5];
        s += i % 12 == 11 ? '\n' : ' ';
    }
    return s;
}

// \W* "z" over n words without "z".
void BM_WordRunBeforeAbsentLiteral(benchmark::State& state) {
    const std::string text = words(static_cast<size_t>(state.range(0)));
    const auto tokens = lexer::lex(text);
    const auto pattern = parsed("\\W* \"z\"");
    for (auto _ : state) benchmark::DoNotOptimize(engine::scan_set_over(pattern, text, tokens, false));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WordRunBeforeAbsentLiteral)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

// \W* \N over n words and no number: no literal to rule the match out.
void BM_WordRunBeforeAbsentKind(benchmark::State& state) {
    const std::string text = words(static_cast<size_t>(state.range(0)));
    const auto tokens = lexer::lex(text);
    const auto pattern = parsed("\\W* \\N");
    for (auto _ : state) benchmark::DoNotOptimize(engine::scan_set_over(pattern, text, tokens, false));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WordRunBeforeAbsentKind)->Arg(1'000)->Arg(3'000)->Arg(10'000)->Unit(benchmark::kMillisecond);

std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

const std::string& log_text() {
    static const std::string text = [] {
        const auto root = std::filesystem::path(__FILE__).parent_path().parent_path();
        const std::string unit = read_file(root / "examples/data/sample.log");
        std::string out;
        while (!unit.empty() && out.size() < 10'000'000) out += unit;
        return out;
    }();
    return text;
}

const char* const LOG_PATTERNS[] = {
    "(\\W:a) (\\N:b) (\\W:c) (\\N:d)",  // four registers: past the single-pass slots
    "\\W (\\N |> \\W) \\P",             // committed alternation
    "\\W (\\N || \\N \\P) \\W",           // longest alternation
    "\\B",                              // any balanced bracket group
    "\\W ~(\\N) \\N",                     // lookahead
    "~<(\\P) \\W \\N",                    // lookbehind
};

void BM_LogSerial(benchmark::State& state) {
    const std::string& text = log_text();
    const auto tokens = lexer::lex(text);
    auto r = parser::parse(LOG_PATTERNS[state.range(0)]);
    if (!r.is_ok()) {
        state.SkipWithError("pattern does not parse");
        return;
    }
    const auto pattern = std::move(r).value();
    for (auto _ : state) benchmark::DoNotOptimize(engine::scan_set_over(pattern, text, tokens, false));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    state.SetLabel(LOG_PATTERNS[state.range(0)]);
}
BENCHMARK(BM_LogSerial)->DenseRange(0, 5)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_LogParallel(benchmark::State& state) {
    const std::string& text = log_text();
    const auto tokens = lexer::lex(text);
    auto r = parser::parse(LOG_PATTERNS[state.range(0)]);
    if (!r.is_ok()) {
        state.SkipWithError("pattern does not parse");
        return;
    }
    const auto pattern = std::move(r).value();
    for (auto _ : state) benchmark::DoNotOptimize(engine::scan_set_over(pattern, text, tokens, true));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    state.SetLabel(LOG_PATTERNS[state.range(0)]);
}
BENCHMARK(BM_LogParallel)->DenseRange(0, 5)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
