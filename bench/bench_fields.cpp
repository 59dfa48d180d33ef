// Text-structure fields on real logs: the spectral field (one core, and independent texts on
// every core), the blob runs serial and on the parallel fill over 100 MB, and log-template
// mining over 1M lines (the public log samples cycled). Usage:
//   bench_fields [corpus folder]   (the folder make_corpus.py fills; default ~/.cache/vesk-bench)
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <vantrel/par_iter.h>

#include "base/threads.h"
#include "fields/blob_runs_parallel.h"
#include "fields/byte_frames.h"
#include "fields/templates.h"
#include "scan/records.h"
#include "token/blob_runs.h"
#include "token/lexer.h"

namespace {

// The whole file is read before the cut, so `limit` bounds the result and not the reading. A file
// that cannot be opened gives an empty string.
std::string read_file(const std::filesystem::path& p, size_t limit = SIZE_MAX) {
    std::ifstream in(p, std::ios::binary);
    std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (s.size() > limit) s.resize(limit);
    return s;
}

// Set in `main` before the benchmarks run. `hundred_mb` reads it once, on its first call, so a
// later change has no effect.
std::filesystem::path corpus_folder;

// The public log samples, one after another.
const std::string& loghub() {
    static const std::string s = [] {
        std::string out;
        // The path is relative to the working directory, and the iterator throws if the folder is
        // absent. Directory order is unspecified, so the samples may be joined in a different
        // order on another machine.
        for (const auto& entry : std::filesystem::directory_iterator("../shared/data/loghub")) {
            for (const auto& f : std::filesystem::directory_iterator(entry.path()))
                if (f.path().extension() == ".log") out += read_file(f.path());
        }
        return out;
    }();
    return s;
}

// The samples cycled to a million lines.
const std::string& million_lines() {
    static const std::string s = [] {
        const std::string& unit = loghub();
        std::string out;
        size_t lines = 0;
        while (lines < 1'000'000) {
            // The line count is tested here too, so the last cycle stops partway through the
            // samples at exactly a million. The samples must not be empty, as `lines` grows only
            // in this loop.
            for (size_t i = 0; i < unit.size() && lines < 1'000'000;) {
                size_t j = unit.find('\n', i);
                // A last line without a newline ends at the final byte: for "a\nb" the second pass
                // starts at 2, sets j to 2, copies one byte and leaves with i at 3.
                if (j == std::string::npos) j = unit.size() - 1;
                out.append(unit, i, j + 1 - i);
                ++lines;
                i = j + 1;
            }
        }
        return out;
    }();
    return s;
}

// Takes the first .log file of at least 100,000,000 bytes whose path does not contain "utf16", cut
// to that size; the order of the folder decides between several.
const std::string& hundred_mb() {
    static const std::string s = [] {
        for (const auto& f : std::filesystem::directory_iterator(corpus_folder))
            if (f.path().extension() == ".log" && f.file_size() >= 100'000'000 && f.path().string().find("utf16") == std::string::npos)
                return read_file(f.path(), 100'000'000);
        std::string out;  // without a corpus: the samples cycled
        while (out.size() < 100'000'000) out += loghub();
        // Whole samples overshoot the target, so the cut gives this road the same length as the
        // corpus road.
        out.resize(100'000'000);
        return out;
    }();
    return s;
}

void BM_SpectralOneCore(benchmark::State& state) {
    // Copied once, outside the timing. Samples shorter than 8 MB give a shorter text, and the byte
    // rate stays right because it uses the real size.
    const std::string text = loghub().substr(0, 8'000'000);
    for (auto _ : state) benchmark::DoNotOptimize(vesk::spectral::analyze(text, vesk::spectral::SpectralNeeds::all()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SpectralOneCore)->Unit(benchmark::kMillisecond);

void BM_SpectralOneCoreNoPeriod(benchmark::State& state) {
    const std::string text = loghub().substr(0, 8'000'000);
    // The flags are positional, and only the second is off. Set against BM_SpectralOneCore on the
    // same text, the difference is the cost of that part.
    const vesk::spectral::SpectralNeeds needs{true, false, true, true, true};
    for (auto _ : state) benchmark::DoNotOptimize(vesk::spectral::analyze(text, needs));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SpectralOneCoreNoPeriod)->Unit(benchmark::kMillisecond);

// Independent 1 MB texts, one field each, on every core.
void BM_SpectralEveryCore(benchmark::State& state) {
    const std::string& all = hundred_mb();
    // 64 pieces of 1,000,000 bytes need the first 64 MB of the text, which `hundred_mb` covers
    // with its 100 MB.
    const size_t pieces = 64, piece = 1'000'000;
    for (auto _ : state) {
        std::vector<size_t> frames(pieces);
        vantrel::sched::par_iter::fill_indexed(
            vantrel::sched::plan::JobPlan::make(pieces), std::span<size_t>(frames), 1,
            [&](uint64_t first, std::span<size_t> out) {
                // `out` is one job's slice of `frames`, and `first` is the index of its first
                // slot, so the piece is `first + i`: with first 10 and i 2, the text starts at
                // byte 12,000,000. Only the frame count is kept.
                for (size_t i = 0; i < out.size(); ++i)
                    out[i] = vesk::spectral::analyze(std::string_view(all).substr((first + i) * piece, piece),
                                                     vesk::spectral::SpectralNeeds::all())
                                 .frames.size();
            });
        benchmark::DoNotOptimize(frames);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * pieces * piece));
}
// Wall time is needed because the default CPU time counts the main thread alone and would leave
// out work done on the others.
BENCHMARK(BM_SpectralEveryCore)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BlobRunsSerial(benchmark::State& state) {
    const std::string& text = hundred_mb();
    for (auto _ : state) benchmark::DoNotOptimize(vesk::spectral::high_entropy_runs(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
// The serial run uses wall time as well, so its figure can be set directly beside the parallel
// one.
BENCHMARK(BM_BlobRunsSerial)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BlobRunsParallel(benchmark::State& state) {
    const std::string& text = hundred_mb();
    for (auto _ : state) benchmark::DoNotOptimize(vesk::spectral::high_entropy_runs_parallel(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_BlobRunsParallel)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TemplatesMineOnly(benchmark::State& state) {
    const std::string& text = million_lines();
    // Lexed once before the loop, so only mining is timed; BM_TemplatesLexAndMine lexes inside its
    // loop, and the gap between the two is the lexing.
    const auto tokens = vesk::lexer::lex(text);
    for (auto _ : state) benchmark::DoNotOptimize(vesk::templates::Mining::mine_tokens(tokens, text));
    // The 1e6 is the line count that `million_lines` builds, so the two must change together.
    state.counters["lines/s"] = benchmark::Counter(1e6 * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TemplatesMineOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TemplatesLexAndMine(benchmark::State& state) {
    const std::string& text = million_lines();
    for (auto _ : state) {
        const auto tokens = vesk::lexer::lex(text);
        benchmark::DoNotOptimize(vesk::templates::Mining::mine_tokens(tokens, text));
    }
    state.counters["lines/s"] = benchmark::Counter(1e6 * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TemplatesLexAndMine)->Unit(benchmark::kMillisecond)->UseRealTime();

// 10^4 calls of the bind record unit on 1 KB texts: the gravity tables are sized by the types a
// text holds, not by all 256 byte values.
void BM_BindRecordsSmallTexts(benchmark::State& state) {
    const std::string& all = loghub();
    const auto unit = *vesk::records::RecordUnit::parse("bind");
    for (auto _ : state) {
        size_t records = 0;
        // The modulus keeps every start below size - 1024, so each window is a full 1024 bytes.
        // With 5000 bytes of samples, i = 4 gives 4096 % 3976 = 120. The samples must be longer
        // than 1024 bytes.
        for (size_t i = 0; i < 10'000; ++i)
            records += vesk::records::records(unit, std::string_view(all).substr((i * 1024) % (all.size() - 1024), 1024)).size();
        benchmark::DoNotOptimize(records);
    }
    // The 1e4 matches the 10'000 calls of the inner loop, so the rate counts calls and not
    // iterations.
    state.counters["calls/s"] = benchmark::Counter(1e4 * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BindRecordsSmallTexts)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // Must come before `argv[1]` is read: it removes the library's own flags from the arguments,
    // which leaves the folder, if given, in first place.
    benchmark::Initialize(&argc, argv);
    const char* home = std::getenv("HOME");
    corpus_folder = argc > 1 ? std::filesystem::path(argv[1]) : std::filesystem::path(home ? home : ".") / ".cache/vesk-bench";
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
