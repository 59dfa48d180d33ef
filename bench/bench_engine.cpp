// Single-pass engine throughput over a pre-lexed log (examples/data/sample.log repeated to about
// 8 MB): the sweep runs one attempt from the stream's start, then one from each match's end,
// as a serial scan does. Items are significant tokens stepped over, so items_per_second is
// token-steps per second; the goal for a three-atom pattern is 100 M/s on one core.
//
// The scan benchmarks time a whole single-pass scan of a 100 MB log, lexing included, for the
// patterns bench_scan_re.py times with Python's re (goal: at least three times re's MB/s).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "nfa/nfa_program.h"
#include "nfa/nfa_scan.h"
#include "nfa/nfa_sim.h"
#include "lang/parser.h"
#include "shapes/custom.h"
#include "token/lexer.h"

namespace {

using namespace vesk;

std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct Log {
    std::string text;
    lexer::TokenList tokens;
    std::vector<size_t> sig;
};

const Log& log_input() {
    static const Log l = [] {
        const auto root = std::filesystem::path(__FILE__).parent_path().parent_path();
        const std::string unit = read_file(root / "examples/data/sample.log");
        Log out;
        while (!unit.empty() && out.text.size() < 8'000'000) out.text += unit;
        out.tokens = lexer::lex(out.text);
        out.sig = nfa::Stitched::significant_of(out.tokens);
        return out;
    }();
    return l;
}

void sweep(benchmark::State& state, const char* pattern) {
    const Log& in = log_input();
    const auto prog = *nfa::compile_unless(parser::parse(pattern).value(), false);
    auto a = nfa::ThreadList::make(prog.insts.size(), prog.reads_registers, vesk::typed::read_clock());
    auto b = nfa::ThreadList::make(prog.insts.size(), prog.reads_registers, vesk::typed::read_clock());
    nfa::Stitched st{in.tokens, in.sig};
    const nfa::AbsentLiterals absent;
    size_t matches = 0;
    size_t attempts = 0;
    for (auto _ : state) {
        size_t from = 0;
        matches = 0;
        attempts = 0;
        while (from <= st.len()) {
            ++attempts;
            auto r = nfa::find_leftmost_ending(prog, in.text, st, from, absent, st.len() + 1, a, b);
            if (!r) break;
            ++matches;
            from = r->regs[1] > r->regs[0] ? r->regs[1] : r->regs[0] + 1;
        }
        benchmark::DoNotOptimize(matches);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * st.len()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.text.size()));
    state.counters["matches"] = static_cast<double>(matches);
    state.counters["attempts"] = static_cast<double>(attempts);
    state.counters["ns_per_token"] = benchmark::Counter(static_cast<double>(st.len()),
                                                        benchmark::Counter::kIsIterationInvariantRate |
                                                            benchmark::Counter::kInvert);
}

void BM_three_kinds(benchmark::State& s) { sweep(s, "\\W \\N \\W"); }
void BM_literal_then_kinds(benchmark::State& s) { sweep(s, "\"error\" \\N \\W"); }
void BM_number_word(benchmark::State& s) { sweep(s, "\\W \\N"); }
void BM_three_way_alternation(benchmark::State& s) { sweep(s, "\"GET\" | \"POST\" | \"DELETE\""); }
void BM_capture_backref(benchmark::State& s) { sweep(s, "(\\W:k) \"=\" =k"); }
void BM_counted(benchmark::State& s) { sweep(s, "\\W{2,4} \\N"); }

const std::string& big_log() {
    static const std::string s = [] {
        const std::string& unit = log_input().text;
        std::string out;
        out.reserve(100'000'000 + unit.size());
        while (out.size() < 100'000'000) out += unit;
        out.resize(100'000'000);
        return out;
    }();
    return s;
}

void scan_big(benchmark::State& state, const char* pattern) {
    const std::string& text = big_log();
    const auto pat = parser::parse(pattern).value();
    size_t spans = 0;
    for (auto _ : state) {
        const auto tokens = lexer::lex(text);
        spans = nfa::scan_nfa_over(pat, text, tokens)->size();
        benchmark::DoNotOptimize(spans);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    state.counters["spans"] = static_cast<double>(spans);
}

// The capture pass over the sample log (0.35 MB) beside the scan that found its spans: the
// pass runs on the parallel-for, so what it costs over the scan is mostly the pool's dispatch.
struct SampleRun {
    std::string text;
    lexer::TokenList tokens;
};

const SampleRun& sample_run() {
    static const SampleRun r = [] {
        const auto root = std::filesystem::path(__FILE__).parent_path().parent_path();
        SampleRun out;
        out.text = read_file(root / "examples/data/sample.log");
        out.tokens = lexer::lex(out.text);
        return out;
    }();
    return r;
}

constexpr const char* CAPTURE_PATTERN = "(\\W:word) (\\N:number)";

void BM_sample_scan(benchmark::State& state) {
    const SampleRun& in = sample_run();
    const auto pat = parser::parse(CAPTURE_PATTERN).value();
    size_t spans = nfa::scan_nfa_over(pat, in.text, in.tokens)->size();  // the profile is chosen here
    for (auto _ : state) {
        spans = nfa::scan_nfa_over(pat, in.text, in.tokens)->size();
        benchmark::DoNotOptimize(spans);
    }
    state.counters["spans"] = static_cast<double>(spans);
}

void BM_sample_capture_pass(benchmark::State& state) {
    const SampleRun& in = sample_run();
    const auto pat = parser::parse(CAPTURE_PATTERN).value();
    const auto spans = *nfa::scan_nfa_over(pat, in.text, in.tokens);
    // The first parallel call of the process chooses the host profile; keep it out of the timing.
    benchmark::DoNotOptimize(nfa::captures_over(pat, in.text, in.tokens, spans));
    for (auto _ : state) {
        auto matches = nfa::captures_over(pat, in.text, in.tokens, spans);
        benchmark::DoNotOptimize(matches);
    }
    state.counters["spans"] = static_cast<double>(spans.size());
}

void BM_scan_word_number(benchmark::State& s) { scan_big(s, "\\W \\N"); }
void BM_scan_error_number_word(benchmark::State& s) { scan_big(s, "\"error\" \\N \\W"); }
void BM_scan_alternation(benchmark::State& s) { scan_big(s, "\"GET\" | \"POST\" | \"DELETE\""); }

BENCHMARK(BM_sample_scan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_sample_capture_pass)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_scan_word_number)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_scan_error_number_word)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_scan_alternation)->Unit(benchmark::kMillisecond)->Iterations(2);

BENCHMARK(BM_three_kinds)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_literal_then_kinds)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_number_word)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_three_way_alternation)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_capture_backref)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_counted)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
