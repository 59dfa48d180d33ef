/*
 * Measures how many input bytes per second lossy decoding handles on text that mixes ASCII, a
 * valid two-byte sequence and an invalid byte.
 */
#include <benchmark/benchmark.h>

#include <string>

#include "base/utf8.h"

static void BM_DecodeLossy(benchmark::State& state) {
    std::string text;
    // FF cannot occur in valid UTF-8, so each 25-byte repeat holds one byte to replace; 4096
    // repeats make 102,400 bytes.
    for (int i = 0; i < 4096; ++i) text += "caf\xC3\xA9 \xFF plain ascii text ";
    for (auto _ : state) benchmark::DoNotOptimize(vesk::utf8::decode_lossy(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_DecodeLossy);

BENCHMARK_MAIN();
