// Canonical forms per group per second on token texts, and set membership at 10^5 members. The
// Fold and Case texts are timed against Python's unicodedata.normalize("NFKD", s).lower() by
// bench/bench_orbit_reference.py on the same texts.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "typed/orbit.h"
#include "typed/pred.h"
#include "typed/set_data.h"
#include "typed/values.h"

namespace {

using vesk::orbit::OrbitGroup;
using Tag = OrbitGroup::Tag;

// Token texts of a mixed log line: words (some accented), numbers, addresses, URLs, instants, paths.
const std::vector<std::string> TOKENS = {
    "Connection", "refused", "Café", "ÄRGER", "naïve", "ﬁle", "ＡＢＣ", "Straße", "status", "ERROR",
    "1,000.50", "0x1F", "42", "10.0.0.1", "2001:DB8:0:0:0:0:0:1", "HTTP://User@Host:80/a%7eb?q=%3d",
    "2021-01-01T01:00:00+01:00", "10:00:00.5", "C:\\Users\\x\\a.txt", "\\alpha", "α", "user@Example.com",
};
// Texts for the Fold and Case comparison: the same list as the Python reference script.
const std::vector<std::string> WORDS = {
    "Connection", "refused", "Café", "ÄRGER", "naïve", "ﬁle", "ＡＢＣ", "Straße", "Ελληνικά", "status",
    "ERROR", "Zürich", "résumé", "ОШИБКА", "timeout", "Ångström",
};

void canonical_rate(benchmark::State& state, OrbitGroup group, const std::vector<std::string>& texts) {
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(vesk::orbit::canonical(texts[i], group));
        if (++i == texts.size()) i = 0;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_Canonical(benchmark::State& state) {
    canonical_rate(state, OrbitGroup::of(static_cast<Tag>(state.range(0))), TOKENS);
    state.SetLabel(vesk::orbit::debug(OrbitGroup::of(static_cast<Tag>(state.range(0)))));
}
BENCHMARK(BM_Canonical)->DenseRange(0, 10);

void BM_CanonicalTypedSubnet(benchmark::State& state) {
    canonical_rate(state, OrbitGroup::typed(vesk::typed::Relation::subnet(16)), TOKENS);
}
BENCHMARK(BM_CanonicalTypedSubnet);

void BM_CanonicalTypedHost(benchmark::State& state) {
    canonical_rate(state, OrbitGroup::typed(vesk::typed::Relation::of(vesk::typed::Relation::Tag::Host)), TOKENS);
}
BENCHMARK(BM_CanonicalTypedHost);

void BM_FoldWords(benchmark::State& state) { canonical_rate(state, OrbitGroup::of(Tag::Fold), WORDS); }
BENCHMARK(BM_FoldWords);

void BM_CaseWords(benchmark::State& state) { canonical_rate(state, OrbitGroup::of(Tag::Case), WORDS); }
BENCHMARK(BM_CaseWords);

// Membership in sets of 10^5 members: a hash lookup (texts) and a binary search (numbers).
void BM_TextSetMembership(benchmark::State& state) {
    vesk::typed::SetData::Text text;
    for (int i = 0; i < 100000; ++i) text.members.insert("host" + std::to_string(i) + ".example.com");
    text.fold = true;
    const vesk::typed::SetRef set{"@hosts", std::make_shared<const vesk::typed::SetData>(std::move(text))};
    const std::vector<std::string> probes = {"HOST77.example.com", "host99999.example.com", "nothere.example.com"};
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(set.holds_text(probes[i]));
        if (++i == probes.size()) i = 0;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_TextSetMembership);

void BM_NumberSetMembership(benchmark::State& state) {
    vesk::typed::SetData::Nums nums;
    for (int i = 0; i < 100000; ++i) nums.values.push_back(vesk::typed::Decimal::from_i64(i * 7));
    const vesk::typed::SetRef set{"@nums", std::make_shared<const vesk::typed::SetData>(std::move(nums))};
    const std::vector<vesk::typed::Decimal> probes = {vesk::typed::Decimal::from_i64(700),
                                                      vesk::typed::Decimal::from_i64(699999),
                                                      vesk::typed::Decimal::from_i64(12345)};
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(set.holds_num(probes[i]));
        if (++i == probes.size()) i = 0;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_NumberSetMembership);

}  // namespace

BENCHMARK_MAIN();
