// Parse throughput of the value readers on realistic token texts (values per second). The same
// texts are timed with Python's decimal, datetime and ipaddress by bench/bench_values_reference.py.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "token/quantity.h"
#include "values/civil.h"
#include "values/decimal.h"
#include "values/duration.h"
#include "values/ip.h"
#include "values/version.h"

namespace {

// Each rate is an average over its list, so adding or removing a text shifts the figure, and the
// Python reference has to be changed along with it.
const std::vector<std::string> DECIMALS = {"12.50", "-0.001", "1048576", "3.14159265358979", "99.9", "0", "+42", "7.25"};
const std::vector<std::string> LENIENT = {"1,000", "$1_234.50", "1.5e3", "0xff_ff", "12%", "2E-2", "-7", "3.5"};
const std::vector<std::string> INSTANTS = {"2021-03-04T05:06:07.123456Z", "2021-03-04 05:06:07+01:00", "2020-02-29",
                                           "2023-11-30T23:59:59", "1999-12-31T00:00:00.5-05:00", "2021-03-04T05:06"};
// Half of these are IPv4 and half IPv6, both compressed and written out in full, so the rate
// blends the two forms.
const std::vector<std::string> ADDRESSES = {"192.168.1.10", "10.0.0.1", "2001:db8::1", "fe80::1ff:fe23:4567:890a",
                                            "::1", "172.16.254.3", "2001:0db8:85a3:0000:0000:8a2e:0370:7334", "8.8.8.8"};
const std::vector<std::string> VERSIONS = {"1.2.3", "v2.0.0-rc.1+build.5", "10.4", "0.9.12-alpha.beta", "3.11.4"};
const std::vector<std::string> DURATIONS = {"1h30m", "250ms", "1.5s", "2d", "90s", "1w2d3h"};
// The degree sign is written as an escape; in UTF-8 it takes two bytes, so that text has 7 bytes,
// not 6.
const std::vector<std::string> QUANTITIES = {"5 kg", "3.5GHz", "100 \u00b0C", "1.5 GiB", "12 mbar", "60 km/h"};

// The reader is a template parameter, so its call can be inlined and adds no indirect call to the
// timing. texts must not be empty: texts[0] is read before any bounds check.
template <class F>
void run(benchmark::State& state, const std::vector<std::string>& texts, F read) {
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(read(texts[i]));
        // Wraps by comparison, which keeps a division out of a loop whose body may be very short.
        // With 8 texts, i runs from 0 to 7 and starts over.
        if (++i == texts.size()) i = 0;
    }
    // One iteration reads one text, so items per second are values per second.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

}  // namespace

static void BM_DecimalParse(benchmark::State& s) { run(s, DECIMALS, [](const std::string& t) { return vesk::typed::Decimal::parse(t); }); }
static void BM_LenientDecimal(benchmark::State& s) { run(s, LENIENT, [](const std::string& t) { return vesk::typed::lenient_decimal(t); }); }
static void BM_ParseCivil(benchmark::State& s) { run(s, INSTANTS, [](const std::string& t) { return vesk::typed::parse_civil(t); }); }
// The parse is timed along with the conversion; the difference from BM_ParseCivil is the cost of
// epoch. Its arguments are constants, so the work does not depend on the clock.
static void BM_CivilEpoch(benchmark::State& s) {
    run(s, INSTANTS, [](const std::string& t) {
        auto c = vesk::typed::parse_civil(t);
        // A text that does not parse yields an empty result and skips the conversion.
        return c ? c->epoch(1700000000, 0) : std::nullopt;
    });
}
static void BM_ParseIp(benchmark::State& s) { run(s, ADDRESSES, [](const std::string& t) { return vesk::typed::parse_ip(t); }); }
static void BM_VersionParse(benchmark::State& s) { run(s, VERSIONS, [](const std::string& t) { return vesk::typed::Version::parse(t); }); }
static void BM_ParseDuration(benchmark::State& s) { run(s, DURATIONS, [](const std::string& t) { return vesk::typed::parse_duration(t); }); }
static void BM_QuantityParse(benchmark::State& s) { run(s, QUANTITIES, [](const std::string& t) { return vesk::quantity::parse(t); }); }
// Starts at offset 0 of the same texts as BM_QuantityParse, so the two rates compare directly.
static void BM_QuantityRecognize(benchmark::State& s) { run(s, QUANTITIES, [](const std::string& t) { return vesk::quantity::recognize(t, 0); }); }

BENCHMARK(BM_DecimalParse);
BENCHMARK(BM_LenientDecimal);
BENCHMARK(BM_ParseCivil);
BENCHMARK(BM_CivilEpoch);
BENCHMARK(BM_ParseIp);
BENCHMARK(BM_VersionParse);
BENCHMARK(BM_ParseDuration);
BENCHMARK(BM_QuantityParse);
BENCHMARK(BM_QuantityRecognize);

// Defines main, so it has to stay at global scope.
BENCHMARK_MAIN();
