// Patterns parsed per second: parsing must never dominate the scan of a short line.
#include <benchmark/benchmark.h>

#include <string_view>

#include "lang/bytepat.h"
#include "lang/parser.h"
#include "shapes/custom.h"

namespace {

// One-line patterns of the kinds users write.
constexpr std::string_view kPatterns[] = {
    "\\I",
    "\\T \\W \\I",
    "\"error\" .* \\N",
    "\\W:key \"=\" \\N:value",
    "(\\I | \\{url}) \\N",
    "^ \\T \"[\" \\W \"]\" .*? $",
    "\\{email}:from \"->\" \\{email}:to",
    "\"GET\" \\L:path \"HTTP/1.1\" \\N{3}",
    "[\\N \\{percent}]+",
    "\\V:v (\"-\" \\W)?",
    "(\\W \":\" \\N)+:pairs",
    "\\B( (\\W \",\")* \\W )",
    "`[A-Z]{2}\\d{2}[A-Z0-9]{4,30}`",
    "\\{uuid} | \\{mac} | \\{hexcolor}",
    "#\"N.N.N.N\"",
    "=case name",
    "\\W:a \"=\" =a",
    "\"user\"~1 \\W:user \"logged in\"",
    "\\A \\T (\\W || \\N) \\z",
    "\\F{entropy>0.8} \\{b64}",
};

// Each timed iteration parses the whole table, so the reported time covers 20 patterns; the
// counter gives the per-pattern figure.
void BM_ParseRealisticPatterns(benchmark::State& state) {
    size_t parsed = 0;
    for (auto _ : state) {
        for (std::string_view p : kPatterns) {
            auto r = vesk::parser::parse(p);
            benchmark::DoNotOptimize(r);
            // One pattern that fails to parse marks the whole benchmark as an error, so a grammar
            // change can't pass unnoticed as a faster run.
            if (!r) state.SkipWithError(r.error().msg.c_str());
            ++parsed;
        }
    }
    // The count runs across all iterations because kIsRate divides the total by the measured time;
    // resetting it per iteration would understate the rate.
    state.counters["patterns/s"] = benchmark::Counter(static_cast<double>(parsed), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ParseRealisticPatterns);

void BM_BytePatWholeToken(benchmark::State& state) {
    // Parsed before the loop, so only matching is timed.
    const auto pat = vesk::bytepat::parse("[A-Z]{2}\\d{2}[A-Z0-9]{4,30}").value();
    // Splits as GB, 82, then 18 more characters, inside the {4,30} range, so the match has to
    // consume all 22 bytes.
    const std::string_view token = "GB82WEST12345698765432";
    for (auto _ : state) benchmark::DoNotOptimize(pat.matches_whole(token));
}
BENCHMARK(BM_BytePatWholeToken);

}  // namespace

BENCHMARK_MAIN();
