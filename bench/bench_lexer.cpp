// Lexing throughput on three inputs, the same bytes bench_re_tokenize.py times with Python's re:
//   sample: examples/data/sample.log (mixed log formats);
//   prose:  bench/data/prose.txt repeated to at least 4 MB;
//   line:   the sample log with every line feed made a space, repeated and cut to 10,000,000 bytes;
//   corpus: the 100 MB log corpus of make_corpus.py ($VESK_BENCH_CORPUS or ~/.cache/vesk-bench),
//           skipped when it has not been built.
// `lex` is the whole-text entry (blob runs included); `loop` is the lexing loop alone.
// The `line_*` rows lex the corpus one line at a time into a sink reused from line to line, as a
// per-line call does: no fresh memory is touched, so they show the loop's own cost per core
// (`line_list` the token list with blob runs, `line_significant` a significant part, `line_stopping`
// the stopping lex of one-match calls, never told to stop).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "bench_corpus.h"
#include "token/lexer.h"

namespace {

std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

const std::filesystem::path& root() {
    static const std::filesystem::path r = std::filesystem::path(__FILE__).parent_path().parent_path();
    return r;
}

const std::string& sample() {
    static const std::string s = read_file(root() / "examples/data/sample.log");
    return s;
}

const std::string& prose() {
    static const std::string s = [] {
        const std::string unit = read_file(root() / "bench/data/prose.txt");
        std::string out;
        while (!unit.empty() && out.size() < 4'000'000) out += unit;
        return out;
    }();
    return s;
}

const std::string& one_line() {
    static const std::string s = [] {
        std::string unit = sample();
        for (char& c : unit) {
            if (c == '\n') c = ' ';
        }
        std::string out;
        while (!unit.empty() && out.size() < 10'000'000) out += unit;
        out.resize(std::min<size_t>(out.size(), 10'000'000));
        return out;
    }();
    return s;
}

void report(benchmark::State& state, const std::string& text, size_t tokens) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    state.counters["tokens/s"] = benchmark::Counter(static_cast<double>(tokens) * static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate);
}

bool missing(benchmark::State& state, const std::string& text) {
    if (!text.empty()) return false;
    state.SkipWithError("no corpus: build it with make_corpus.py");
    return true;
}

void lex_whole(benchmark::State& state, const std::string& text) {
    if (missing(state, text)) return;
    size_t tokens = 0;
    for (auto _ : state) {
        auto t = vesk::lexer::lex(text);
        tokens = t.size();
        benchmark::DoNotOptimize(t.data());
    }
    report(state, text, tokens);
}

void lex_loop(benchmark::State& state, const std::string& text) {
    if (missing(state, text)) return;
    const vesk::lexer::ShapeView none;
    size_t tokens = 0;
    for (auto _ : state) {
        auto t = vesk::lexer::lex_with_shapes(text, {}, none, 0);
        tokens = t.size();
        benchmark::DoNotOptimize(t.data());
    }
    report(state, text, tokens);
}

void lex_significant(benchmark::State& state, const std::string& text) {
    if (missing(state, text)) return;
    size_t tokens = 0;
    for (auto _ : state) {
        vesk::lexer::Significant part;
        part.codes.reserve(text.size() / 3);
        part.spans.reserve(text.size() / 3);
        vesk::lexer::lex_chunk_significant_into(text, {}, part);
        tokens = part.codes.size();
        benchmark::DoNotOptimize(part.codes.data());
    }
    report(state, text, tokens);
}

// Calls `lex_line` on every line (line feed excluded) of the text; returns the tokens made.
template <class LexLine>
size_t each_line(const std::string& text, LexLine&& lex_line) {
    size_t tokens = 0;
    size_t a = 0;
    while (a < text.size()) {
        size_t b = text.find('\n', a);
        if (b == std::string::npos) b = text.size();
        tokens += lex_line(std::string_view(text.data() + a, b - a));
        a = b + 1;
    }
    return tokens;
}

void line_list(benchmark::State& state, const std::string& text) {
    if (missing(state, text)) return;
    size_t tokens = 0;
    vesk::lexer::TokenList list;
    for (auto _ : state) {
        tokens = each_line(text, [&](std::string_view line) {
            const std::vector<vesk::spectral::Span> runs = vesk::lexer::blob_runs_of(line);
            list.clear();
            vesk::lexer::LooseBrackets loose;
            vesk::lexer::lex_inner(line, runs, vesk::lexer::ShapeView{}, list, loose);
            benchmark::DoNotOptimize(list.data());
            return list.size();
        });
    }
    report(state, text, tokens);
}

void line_significant(benchmark::State& state, const std::string& text) {
    if (missing(state, text)) return;
    size_t tokens = 0;
    vesk::lexer::Significant part;
    for (auto _ : state) {
        tokens = each_line(text, [&](std::string_view line) {
            part.codes.clear();
            part.spans.clear();
            vesk::lexer::lex_chunk_significant_into(line, {}, part);
            benchmark::DoNotOptimize(part.codes.data());
            return part.codes.size();
        });
    }
    report(state, text, tokens);
}

size_t look_on(void*, const vesk::lexer::Significant& sig) { return sig.codes.size() + 64; }

void line_stopping(benchmark::State& state, const std::string& text) {
    if (missing(state, text)) return;
    size_t tokens = 0;
    vesk::lexer::StoppingSignificant sink;
    for (auto _ : state) {
        tokens = each_line(text, [&](std::string_view line) {
            sink.sig.codes.clear();
            sink.sig.spans.clear();
            sink.stopped = false;
            sink.next_look = 64;
            sink.look = look_on;
            vesk::lexer::lex_significant_until(line, sink);
            benchmark::DoNotOptimize(sink.sig.codes.data());
            return sink.sig.codes.size();
        });
    }
    report(state, text, tokens);
}

}  // namespace

BENCHMARK_CAPTURE(lex_whole, sample, sample())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(lex_whole, prose, prose())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(lex_whole, line, one_line())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(lex_loop, sample, sample())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(lex_loop, prose, prose())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(lex_loop, line, one_line())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(lex_significant, sample, sample())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(lex_whole, corpus, bench_corpus())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(lex_loop, corpus, bench_corpus())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(lex_significant, corpus, bench_corpus())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(line_list, corpus, bench_corpus())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(line_significant, corpus, bench_corpus())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(line_stopping, corpus, bench_corpus())->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
