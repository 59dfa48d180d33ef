// Single-pass engine throughput over a pre-lexed log (examples/data/sample.log repeated to about
// 8 MB): the sweep runs one attempt from the stream's start, then one from each match's end,
// as a serial scan does. Items are significant tokens stepped over, so items_per_second is
// token-steps per second; the goal for a three-atom pattern is 100 M/s on one core.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "engine/nfa_program.h"
#include "engine/nfa_sim.h"
#include "lang/parser.h"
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
    auto a = nfa::ThreadList::make(prog.insts.size(), prog.reads_registers);
    auto b = nfa::ThreadList::make(prog.insts.size(), prog.reads_registers);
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

BENCHMARK(BM_three_kinds)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_literal_then_kinds)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_number_word)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_three_way_alternation)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_capture_backref)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_counted)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
