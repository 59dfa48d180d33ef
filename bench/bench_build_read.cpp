// Reading fields out of matches, beside the scan that finds them: the OpenSSH sample's "Failed
// password" lines read through a let with a `fields` line (one with an accessor), and a line of
// repeated key=value records cut into one record per pair. The log comes from VESK_READ_LOG, else
// the shared loghub sample.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "infer/build_read.h"
#include "lang/parser.h"
#include "scan/compiled.h"
#include "shapes/custom.h"
#include "shapes/marks.h"

namespace {

using namespace vesk;

const std::string& sample() {
    static const std::string text = [] {
        const char* env = std::getenv("VESK_READ_LOG");
        std::ifstream in(env ? env : "../shared/data/loghub/OpenSSH/OpenSSH_2k.log");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }();
    return text;
}

struct Reader {
    std::shared_ptr<const compiled::CompiledPattern> pattern;
    std::vector<infer::build::Field> fields;

    Reader(std::string_view let, std::string_view line) {
        custom::ShapeSet set;
        (void)set.declare_let("rec = " + std::string(let));
        set.fields.emplace_back("rec", infer::marks::read_field_marks(line).value());
        pattern = compiled::compile(parser::parse_full("\\{rec}", set).value(), set);
        fields = infer::build::fields_for("\\{rec}", pattern->tree, pattern->declared);
    }
};

const Reader& failed() {
    static const Reader r("\"Failed\" \"password\" \"for\" (\\W:user) \"from\" (\\I:ip) \"port\" (\\N:port)",
                          "{user} {ip:octet1} {port}");
    return r;
}

void BM_ScanOnly(benchmark::State& state) {
    const std::string& text = sample();
    size_t n = 0;
    for (auto _ : state) {
        auto found = compiled::all(*failed().pattern, text);
        n = found.size();
        benchmark::DoNotOptimize(found);
    }
    state.counters["matches"] = static_cast<double>(n);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ScanOnly)->Unit(benchmark::kMicrosecond);

// The reading alone, over the matches of one scan.
void BM_RecordParts(benchmark::State& state) {
    const std::string& text = sample();
    const auto found = compiled::all(*failed().pattern, text);
    if (found.empty()) {
        state.SkipWithError("no OpenSSH sample log (set VESK_READ_LOG)");
        return;
    }
    for (auto _ : state)
        for (const auto& m : found) benchmark::DoNotOptimize(infer::build::record_parts(failed().fields, m, text));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * found.size()));
}
BENCHMARK(BM_RecordParts)->Unit(benchmark::kMicrosecond);

// One match holding `range(0)` records: the cut is by sorted starts, so it grows with the
// bindings, not with bindings times records.
void BM_RepeatedRecords(benchmark::State& state) {
    static const Reader r("(\\W:host) ((\\W:key) \"=\" (\\N:val))+", "{host} {key*} {val}");
    std::string line = "srv";
    for (int64_t i = 0; i < state.range(0); ++i) line += " k" + std::to_string(i) + "=" + std::to_string(i);
    const auto found = compiled::all(*r.pattern, line);
    for (auto _ : state)
        for (const auto& m : found) benchmark::DoNotOptimize(infer::build::record_parts(r.fields, m, line));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * state.range(0)));
}
BENCHMARK(BM_RepeatedRecords)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
