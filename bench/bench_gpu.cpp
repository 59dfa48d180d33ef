// The device backend on the host. AnchorEnds times the split's road with every anchor on the
// host's pool (flat lex, one end per anchor, selection) beside the host engine's scan of the same
// pattern over the 10 MB log of the corpus (folder given as the first argument, default
// ~/.cache/vesk-bench). Decline times a short line's scan through the backend, which declines
// without a device, beside the compiled pattern's own road: what every Python scan pays for it.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "accel/parallel_lex.h"
#include "gpu/backend.h"
#include "gpu/cuda/cuda.h"
#include "lang/parser.h"
#include "scan/compiled.h"
#include "scan/scan.h"

namespace {

using namespace vesk;

std::filesystem::path corpus_folder;

const std::string& corpus() {
    static const std::string text = [] {
        std::ifstream in(corpus_folder / "logs-10M.log", std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }();
    return text;
}

const char* const PATTERNS[] = {"\\W \\N", "\\W? \\N \\P", "\\I . \\N?"};

void host_engine(benchmark::State& state) {
    const ast::Pattern tree = parser::parse(PATTERNS[state.range(0)]).value();
    const std::string& text = corpus();
    size_t found = 0;
    for (auto _ : state) found = engine::scan(tree, text).size();
    state.SetBytesProcessed(int64_t(state.iterations() * text.size()));
    state.counters["matches"] = double(found);
    state.SetLabel(PATTERNS[state.range(0)]);
}

void anchor_ends(benchmark::State& state) {
    const ast::Pattern tree = parser::parse(PATTERNS[state.range(0)]).value();
    const nfa::GpuNfa form = *gpu::form_of(*nfa::compile_unless(tree, true));
    const std::string& text = corpus();
    parallel_lex::SignificantWorkspace ws;
    std::vector<int32_t> ends;
    size_t found = 0;
    for (auto _ : state) {
        parallel_lex::lex_significant_chunks_into(text, ws);
        ends.assign(ws.flat_codes.size(), -1);
        gpu::cuda::host_anchor_ends(form, ws.flat_codes, 0, ends);
        found = gpu::cuda::select(ws.flat_spans, ends).size();
    }
    state.SetBytesProcessed(int64_t(state.iterations() * text.size()));
    state.counters["matches"] = double(found);
    state.SetLabel(PATTERNS[state.range(0)]);
}

const char* const LINE = "081109 203615 148 INFO dfs.DataNode$PacketResponder: PacketResponder 1 for block 38";

void decline_backend(benchmark::State& state) {
    const auto p = compiled::compile(parser::parse(PATTERNS[state.range(0)]).value(), custom::ShapeSet{});
    for (auto _ : state) benchmark::DoNotOptimize(gpu::all(*p, LINE));
    state.SetLabel(PATTERNS[state.range(0)]);
}

void decline_compiled(benchmark::State& state) {
    const auto p = compiled::compile(parser::parse(PATTERNS[state.range(0)]).value(), custom::ShapeSet{});
    for (auto _ : state) benchmark::DoNotOptimize(compiled::all(*p, LINE));
    state.SetLabel(PATTERNS[state.range(0)]);
}

BENCHMARK(host_engine)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(anchor_ends)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(decline_backend)->DenseRange(0, 2);
BENCHMARK(decline_compiled)->DenseRange(0, 2);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const char* home = std::getenv("HOME");
    corpus_folder = argc > 1 ? std::filesystem::path(argv[1]) : std::filesystem::path(home ? home : ".") / ".cache/vesk-bench";
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
