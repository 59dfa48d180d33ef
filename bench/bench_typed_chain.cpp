// Lexing throughput with the typed-token chain on, over three kinds of log text, the cost of
// the chain alone (its calls at every token start the lexer found, with the loop's W and D), and
// the lex of a one-line call: each line of every bundled sample log on its own, whole or stopped
// at its first number as a one-line `\N` call stops.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "token/lexer.h"
#include "token/run_memo.h"
#include "token/typed_chain.h"

namespace {

// 4 << 20 is 4194304 bytes (4 MiB). The builders below stop after the first whole unit that
// reaches it, so a text may run a little past the target but never ends in the middle of a unit.
constexpr size_t kTarget = 4 << 20;

std::string repeat_to_size(const std::string& unit) {
    std::string out;
    // An empty unit would never make out grow, and the loop below would not end.
    if (unit.empty()) return out;
    while (out.size() < kTarget) out += unit;
    return out;
}

std::string sample_log() {
    // The path is relative to the working directory, so which text is measured depends on where
    // the benchmark is started.
    std::ifstream in("examples/data/sample.log", std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    std::string text = s.str();
    // A file that is empty or cannot be opened leaves text empty. This one line is then repeated
    // instead, and the resulting rates do not compare with those taken from the real file.
    if (text.empty()) text = "Dec 12 09:37:16 host sshd[123]: Accepted password for root from 10.0.0.1 port 22\n";
    return repeat_to_size(text);
}

std::string access_log() {
    // The fixed seed makes each run of one build lex the same text. Several draws share one
    // expression below and C++ leaves their order open, so another compiler may place the numbers
    // differently.
    std::mt19937 rng(1);
    const char* paths[] = {"/index.html", "/api/v2/orders?id=42&sort=desc", "/static/app.3f2a9c.js",
                           "/img/logo.png", "/login"};
    const char* agents[] = {"Mozilla/5.0 (X11; Linux x86_64) Firefox/120.0", "curl/8.4.0",
                            "Go-http-client/1.1"};
    std::string out;
    while (out.size() < kTarget) {
        out += std::to_string(rng() % 223 + 1) + "." + std::to_string(rng() % 256) + "." +
               std::to_string(rng() % 256) + "." + std::to_string(rng() % 256);
        // Minutes and seconds are 10 + 0..49, so they have two digits without padding. % and *
        // bind equally from the left, so the status is 200 + (0, 1 or 2) * 100, giving 200, 300 or
        // 400.
        out += " - - [12/Dec/2026:09:" + std::to_string(10 + rng() % 50) + ":" + std::to_string(10 + rng() % 50) +
               " +0000] \"GET " + paths[rng() % 5] + " HTTP/1.1\" " + std::to_string(200 + rng() % 3 * 100) +
               " " + std::to_string(rng() % 100000) + " \"https://example.com/\" \"" + agents[rng() % 3] + "\"\n";
    }
    return out;
}

std::string json_lines() {
    std::mt19937 rng(2);
    std::string out;
    while (out.size() < kTarget) {
        // The ratio's digits are not padded: a draw of 7 gives 0.7, not 0.007, so the number's
        // length varies from one to three decimals.
        out += "{\"ts\":\"2024-01-15T10:" + std::to_string(10 + rng() % 50) + ":" + std::to_string(10 + rng() % 50) +
               ".123Z\",\"level\":\"info\",\"user\":\"u" + std::to_string(rng() % 1000) +
               "@example.com\",\"latency\":\"" + std::to_string(rng() % 900) + "ms\",\"bytes\":" +
               std::to_string(rng() % 65536) + ",\"ratio\":0." + std::to_string(rng() % 1000) +
               ",\"msg\":\"request served\"}\n";
    }
    return out;
}

void lex_bench(benchmark::State& state, const std::string& text) {
    for (auto _ : state) benchmark::DoNotOptimize(vesk::lexer::lex(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// ASCII only: a byte of a multi-byte UTF-8 character is not a word byte and ends the run.
bool word_byte(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// The chain at every token start of a lex of `text` (more calls than the loop makes, which asks
// only under its own gates: an upper bound of the chain's share).
void chain_bench(benchmark::State& state, const std::string& text) {
    // s is the token start, w the end of the word run from it and d the end of its leading digits,
    // so s <= d <= w <= text.size(). For "123abc" at 0, d is 3 and w is 6; at a punctuation byte
    // all three are equal.
    struct Call { size_t s, w, d; };
    // The calls are collected before the timed loop, so neither the lex nor the two scans count
    // towards the chain's time.
    std::vector<Call> calls;
    for (const auto& t : vesk::lexer::lex(text)) {
        size_t w = t.start;
        while (w < text.size() && word_byte(text[w])) ++w;
        size_t d = t.start;
        while (d < w && text[d] >= '0' && text[d] <= '9') ++d;
        calls.push_back({t.start, w, d});
    }
    for (auto _ : state) {
        // One pass object spans all calls of an iteration and a new one is made for the next, so
        // its setup and teardown are timed too.
        vesk::lexer::ChainPass pass;
        size_t found = 0;
        for (const Call& c : calls) found += vesk::lexer::try_typed_token_chain(text, c.s, c.w, c.d).has_value();
        benchmark::DoNotOptimize(found);
    }
    // The whole text is counted, not just the bytes the chain looked at, so the rate can be set
    // against lex_bench on the same text: 100 MB/s for the lex and 400 MB/s here would put the
    // chain at a quarter of the lex time at most.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// The lines of every bundled sample log (../shared/data/loghub/*/*.log beside the checkout).
const std::vector<std::string>& sample_lines() {
    static const std::vector<std::string> lines = [] {
        std::vector<std::string> out;
        const std::filesystem::path root = "../shared/data/loghub";
        // Without the directory the list stays empty, which line_bench turns into a skipped
        // benchmark.
        if (!std::filesystem::is_directory(root)) return out;
        // Each entry of the root must itself be a directory, since opening an iterator on a plain
        // file throws. The order of entries is unspecified, so the lines may come in another order
        // on another host.
        for (const auto& dir : std::filesystem::directory_iterator(root))
            for (const auto& file : std::filesystem::directory_iterator(dir.path())) {
                if (file.path().extension() != ".log") continue;
                std::ifstream in(file.path(), std::ios::binary);
                // getline drops the newline but keeps a carriage return, and blank lines stay in
                // as empty strings.
                for (std::string line; std::getline(in, line);) out.push_back(line);
            }
        return out;
    }();
    return lines;
}

// Returns 0 to stop, or the code count at which to look again: with 3 codes and no number last, 4.
// Checking just the last code is enough because it looks after every one. It needs at least one
// code, hence next_look = 1 in line_bench.
size_t look_for_a_number(void*, const vesk::lexer::Significant& sig) {
    if (sig.codes.back() == vesk::token::TokenKind::Number.code()) return 0;
    return sig.codes.size() + 1;
}
// No line reaches this count, so after the first look the lexer runs to the line's end. Both line
// benchmarks thus share one path and differ only in the look.
size_t look_never(void*, const vesk::lexer::Significant&) { return SIZE_MAX; }

// Items are lines, so the rate reads as lines per second.
void line_bench(benchmark::State& state, size_t (*look)(void*, const vesk::lexer::Significant&)) {
    const auto& lines = sample_lines();
    if (lines.empty()) {
        state.SkipWithError("no sample logs at ../shared/data/loghub");
        return;
    }
    // One sink serves all lines, so storage grown for earlier lines can be reused.
    vesk::lexer::StoppingSignificant sink;
    for (auto _ : state) {
        for (const std::string& line : lines) {
            // Everything a previous line may have changed is reset here; a leftover stopped flag
            // or next_look would carry over into the next line.
            sink.sig.codes.clear();
            sink.sig.spans.clear();
            sink.stopped = false;
            sink.next_look = 1;
            sink.look = look;
            vesk::lexer::lex_significant_until(line, sink);
            benchmark::DoNotOptimize(sink.sig.codes.data());
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * lines.size()));
}

// Each text is built on first use and then kept, because the library may call a benchmark function
// several times while it settles the iteration count. The build happens before the timed loop
// starts.
const std::string& sample() { static const std::string t = sample_log(); return t; }
const std::string& access() { static const std::string t = access_log(); return t; }
const std::string& json() { static const std::string t = json_lines(); return t; }

void BM_LexSampleLog(benchmark::State& s) { lex_bench(s, sample()); }
void BM_LexAccessLog(benchmark::State& s) { lex_bench(s, access()); }
void BM_LexJsonLines(benchmark::State& s) { lex_bench(s, json()); }
void BM_ChainAtEveryStartSampleLog(benchmark::State& s) { chain_bench(s, sample()); }
void BM_ChainAtEveryStartAccessLog(benchmark::State& s) { chain_bench(s, access()); }
void BM_ChainAtEveryStartJsonLines(benchmark::State& s) { chain_bench(s, json()); }
void BM_LexEachSampleLine(benchmark::State& s) { line_bench(s, look_never); }
void BM_LexEachSampleLineToItsFirstNumber(benchmark::State& s) { line_bench(s, look_for_a_number); }

}  // namespace

// One iteration is a pass over every line or over megabytes of text, hence milliseconds.
BENCHMARK(BM_LexEachSampleLine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LexEachSampleLineToItsFirstNumber)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LexSampleLog)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LexAccessLog)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LexJsonLines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChainAtEveryStartSampleLog)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChainAtEveryStartAccessLog)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChainAtEveryStartJsonLines)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
