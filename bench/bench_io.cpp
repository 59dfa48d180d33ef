// Text decoding and line windows over large texts.
#include <benchmark/benchmark.h>

#include <string>

#include "io/encoding.h"
#include "io/window.h"

namespace {

// Times text decoding and line-window lookup on repeated copies of one 64-byte ASCII log line. The
// inputs are built before the timed loops, and the decode runs copy theirs afresh with the timer
// paused, because each call is handed its text by move. Rates are in bytes; for the window lookup
// these are the bytes between the window and the end of the text it is counted from.
std::string log_text(size_t bytes) {
    const std::string line = "2026-12-12T09:40:07Z 10.0.0.1 GET /index.html 200 1234 0.003 ok\n";
    std::string out;
    out.reserve(bytes + line.size());
    while (out.size() < bytes) out += line;
    return out;
}

// Puts a zero high byte after each input byte, which is correct UTF-16LE for ASCII only. No byte
// order mark is written.
std::string utf16le(const std::string& ascii) {
    std::string out;
    out.reserve(ascii.size() * 2);
    for (char c : ascii) {
        out.push_back(c);
        out.push_back('\0');
    }
    return out;
}

void BM_DecodeUtf8Unmarked(benchmark::State& state) {
    const std::string text = log_text(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        std::string copy = text;
        state.ResumeTiming();
        benchmark::DoNotOptimize(vesk::encoding::decode(std::move(copy)));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_DecodeUtf8Unmarked)->Arg(1 << 20)->Arg(16 << 20);

void BM_DecodeUtf16Recognised(benchmark::State& state) {
    // Half the characters at two bytes each give the requested size.
    const std::string text = utf16le(log_text(static_cast<size_t>(state.range(0)) / 2));
    for (auto _ : state) {
        state.PauseTiming();
        std::string copy = text;
        state.ResumeTiming();
        benchmark::DoNotOptimize(vesk::encoding::decode(std::move(copy)));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_DecodeUtf16Recognised)->Arg(1 << 20)->Arg(16 << 20);

void BM_LineWindow(benchmark::State& state) {
    const std::string text = log_text(64 << 20);
    // The text has 1,048,576 lines, so the range lies near the middle and the last tail spans
    // about 86% of it.
    const vesk::window::Select selects[] = {
        {vesk::window::Head{10}},
        {vesk::window::Tail{10}},
        {vesk::window::Range{500000, 500010}},
        {vesk::window::Tail{900000}},
    };
    const vesk::window::Select& s = selects[state.range(0)];
    size_t touched = 0;
    for (auto _ : state) {
        auto w = vesk::window::line_range(text, s);
        benchmark::DoNotOptimize(w);
        touched += std::holds_alternative<vesk::window::Tail>(s.part) ? text.size() - w.start : w.end;
    }
    state.SetBytesProcessed(int64_t(touched));
}
BENCHMARK(BM_LineWindow)->DenseRange(0, 3)->ArgNames({"head10_tail10_range_tail900k"});

}  // namespace

BENCHMARK_MAIN();
