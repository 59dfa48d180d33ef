// Clause evaluation per token: `clause_holds` for each operator on each kind of value, and the
// whole predicate test the engines run per token (`matches_as`). The figure that matters: a
// kind predicate on a Number token, which must stay well under 50 ns.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "lang/parser.h"
#include "shapes/custom.h"
#include "typed/eval.h"

using namespace vesk;

namespace {

// Every clock in the file starts from this one reading, so clauses on `now` and `age` do not
// depend on the day of the run.
constexpr int64_t kNow = 1767225600;

// The pattern must be a single kind atom with a predicate: only the parse itself is checked here.
// The predicate is returned by value because the parse result ends with this call.
ast::Atom::KindPred pred_of(const std::string& pattern) {
    auto r = parser::parse(pattern);
    if (!r) fatal("bench pattern does not parse: " + r.error().msg);
    return *r->as<ast::Pattern::Atom>()->atom.as<ast::Atom::KindPred>();
}

// One clause of `pattern` against a rotation of token texts.
void clause_bench(benchmark::State& state, const std::string& pattern, const std::vector<std::string>& tokens) {
    const auto kp = pred_of(pattern);
    // Only the first clause is timed, so a pattern given here should have exactly one. The
    // reference points into `kp`, which has to outlive the loop.
    const typed::Clause& clause = kp.pred.clauses.front();
    size_t i = 0;
    for (auto _ : state) {
        // Clock and decode cache are rebuilt for each token inside the timed region, so nothing
        // decoded from one token can speed up the next.
        typed::ClockProvider clock(typed::ClockReading{kNow, 0});
        typed::Decode decode;
        benchmark::DoNotOptimize(typed::clause_holds(kp.kind, kp.kind, clause, tokens[i], clock, decode));
        // Wraps by comparison, which keeps a division out of the timing. The list must not be
        // empty, since `tokens[i]` is read before this test.
        if (++i == tokens.size()) i = 0;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// Values on both sides of 5 and 5 itself, so the operators see both outcomes: `<5` holds for -3
// and 0.001, `<=5` also for 5.
const std::vector<std::string> NUMBERS = {"6", "12.5", "-3", "1048576", "5", "0.001", "42", "7"};
const std::vector<std::string> TIMES = {"2025-06-01T10:00:00Z", "2026-01-01 00:00:00", "2024-02-29T23:59:59.5+01:00"};
const std::vector<std::string> CLOCKS = {"12:30", "23:30-02:00", "08:15:00"};
const std::vector<std::string> ADDRESSES = {"10.1.2.3", "192.168.1.10", "172.16.254.3", "8.8.8.8"};
const std::vector<std::string> BLOCKS = {"10.1.0.0/16", "192.168.0.0/24", "10.0.0.0/8"};
const std::vector<std::string> VERSIONS = {"1.2.3", "2.0.0-rc.1", "0.9.12", "3.11.4"};
const std::vector<std::string> URLS = {"http://db01.example/a", "https://api.example.com/v1/users?id=3"};
const std::vector<std::string> SIZES = {"1.5 GiB", "512kb", "10MB", "3b"};

}  // namespace

// BENCHMARK registers a plain function under its own name, so each case needs a named wrapper to
// bind its pattern and token list.
#define CLAUSE_BENCH(name, pattern, tokens) \
    static void name(benchmark::State& s) { clause_bench(s, pattern, tokens); } \
    BENCHMARK(name)

CLAUSE_BENCH(BM_Number_Lt, R"(\N{<5})", NUMBERS);
CLAUSE_BENCH(BM_Number_Le, R"(\N{<=5})", NUMBERS);
CLAUSE_BENCH(BM_Number_Gt, R"(\N{>5})", NUMBERS);
CLAUSE_BENCH(BM_Number_Ge, R"(\N{>=5})", NUMBERS);
CLAUSE_BENCH(BM_Number_Eq, R"(\N{=5})", NUMBERS);
CLAUSE_BENCH(BM_Number_Ne, R"(\N{!=5})", NUMBERS);
CLAUSE_BENCH(BM_Instant_Gt_Date, R"(\T{>2025-01-01})", TIMES);
CLAUSE_BENCH(BM_Instant_Lt_Now, R"(\T{<now})", TIMES);
CLAUSE_BENCH(BM_Instant_Age_Gt, R"(\T{age>1h})", TIMES);
CLAUSE_BENCH(BM_Instant_TimeOfDay_Ge, R"(\T{>=11:00})", CLOCKS);
CLAUSE_BENCH(BM_Ip_Lt_Ip, R"(\I{<10.0.0.9})", ADDRESSES);
CLAUSE_BENCH(BM_Ip_In_Cidr, R"(\I{in:10.0.0.0/8})", ADDRESSES);
CLAUSE_BENCH(BM_Ip_Family_Eq, R"(\I{v4})", ADDRESSES);
CLAUSE_BENCH(BM_Cidr_In_Cidr, R"(\C{in:10.0.0.0/8})", BLOCKS);
CLAUSE_BENCH(BM_Version_Ge, R"(\V{>=1.2})", VERSIONS);
CLAUSE_BENCH(BM_Version_Major_Eq, R"(\V{major:1})", VERSIONS);
CLAUSE_BENCH(BM_Text_Host_Glob, R"(\U{host:DB*})", URLS);
CLAUSE_BENCH(BM_Text_Host_Eq, R"(\U{host=db01.example})", URLS);
CLAUSE_BENCH(BM_Text_Path_Ne, R"(\U{path!=/a})", URLS);
CLAUSE_BENCH(BM_Bytes_Gt, R"(\Z{>1kb})", SIZES);

// The engines' per-token test: kind check, UTF-8 check, a fresh decode cache, every clause.
static void BM_MatchesAs_NumberKindPredicate(benchmark::State& state) {
    const auto kp = pred_of(R"(\N{>5})");
    size_t i = 0;
    for (auto _ : state) {
        typed::ClockProvider clock(typed::ClockReading{kNow, 0});
        benchmark::DoNotOptimize(typed::matches_as(kp.pred, kp.kind, token::TokenKind::Number, NUMBERS[i], clock));
        if (++i == NUMBERS.size()) i = 0;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_MatchesAs_NumberKindPredicate);

static void BM_MatchesAs_NumberRange(benchmark::State& state) {
    // Five of the eight numbers fall in the range (6, 12.5, 5, 42, 7); -3 and 0.001 miss the lower
    // bound and 1048576 the upper.
    const auto kp = pred_of(R"(\N{1..100})");
    size_t i = 0;
    for (auto _ : state) {
        typed::ClockProvider clock(typed::ClockReading{kNow, 0});
        benchmark::DoNotOptimize(typed::matches_as(kp.pred, kp.kind, token::TokenKind::Number, NUMBERS[i], clock));
        if (++i == NUMBERS.size()) i = 0;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_MatchesAs_NumberRange);

static void BM_Glob(benchmark::State& state) {
    const std::vector<std::string> texts = {"db01.example", "axxxxxxxxb", "api.example.com", "abx"};
    size_t i = 0;
    for (auto _ : state) {
        // Two texts match (`axxxxxxxxb`, `abx`) and two fail: `db01.example` has its b before the
        // a, and `api.example.com` has none.
        benchmark::DoNotOptimize(typed::glob_match("*a*b*", texts[i], true));
        if (++i == texts.size()) i = 0;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_Glob);

BENCHMARK_MAIN();
