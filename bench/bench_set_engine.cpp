// The set engine's advance over a whole input from one state: a plain repetition, nested
// repetitions with a bind (the fixpoint keeps one state per identity), an alternation inside a
// repetition (paths grow a byte per pass), and an edit group tried at every token. Then the
// set-engine scan: the worst case of an unbounded repetition before something the input lacks
// (how time grows with the token count), and wall-clock MB/s over a log for committed and
// longest alternations, lookarounds and a balanced group, serial and parallel.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "set_engine/set_engine.h"
#include "set_engine/set_scan.h"
#include "set_engine/set_walk.h"
#include "lang/ast.h"
#include "lang/parser.h"
#include "shapes/custom.h"
#include "token/lexer.h"

namespace {

using namespace vesk;
using ast::Atom;
using ast::Pattern;

Pattern lit(std::string s) {
    return Pattern(Pattern::Atom{Atom(Atom::Literal{std::move(s), orbit::OrbitGroup::of(orbit::OrbitGroup::Tag::Identity)})});
}
Pattern star(Pattern p) { return Pattern(Pattern::Star{std::move(p), ast::Greediness::Greedy}); }

struct Input {
    std::string text;
    std::vector<token::Token> tokens;
    std::vector<std::string> names{"x"};
    engine::AnalysisFields fields;
    set_engine::Ctx ctx;
    explicit Input(size_t words) {
        for (size_t i = 0; i < words; ++i) text += (i % 3 == 2) ? "b " : "a ";
        tokens = lexer::lex(text);
        ctx.bytes = text;
        ctx.tokens = tokens;
        ctx.limit = tokens.size();
        ctx.names = names;
        ctx.fields = &fields;
    }
    size_t run(const Pattern& p, size_t from = 0) const {
        std::vector<set_engine::State> in(1);
        in[0].pos = from;
        std::vector<set_engine::State> out;
        set_engine::advance(out, p, ctx, std::move(in));
        return out.size();
    }
};

void BM_SetStar(benchmark::State& state) {
    Input in(static_cast<size_t>(state.range(0)));
    const Pattern p = star(Pattern(Pattern::Alt{{lit("a"), lit("b")}, ast::AltMode::Longest}));
    for (auto _ : state) benchmark::DoNotOptimize(in.run(p));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SetStar)->Arg(1000)->Arg(10000);

void BM_SetNestedStarsWithBind(benchmark::State& state) {
    Input in(static_cast<size_t>(state.range(0)));
    const Pattern any = Pattern(Pattern::Atom{Atom(Atom::Any{})});
    const Pattern p = star(star(star(Pattern(Pattern::Bind{"x", false, any}))));
    for (auto _ : state) benchmark::DoNotOptimize(in.run(p));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SetNestedStarsWithBind)->Arg(1000);

void BM_SetStarOfFirstMatchAlternation(benchmark::State& state) {
    Input in(static_cast<size_t>(state.range(0)));
    const Pattern p = star(Pattern(Pattern::Alt{{lit("a"), lit("b")}, ast::AltMode::First}));
    for (auto _ : state) benchmark::DoNotOptimize(in.run(p));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SetStarOfFirstMatchAlternation)->Arg(1000);

void BM_SetEditGroupAtEveryToken(benchmark::State& state) {
    Input in(2000);
    const auto id = orbit::OrbitGroup::of(orbit::OrbitGroup::Tag::Identity);
    std::vector<ast::EditAtom> members;
    for (const char* w : {"a", "a", "b", "a"}) members.push_back(ast::EditAtom{Atom(Atom::Literal{w, id}), std::nullopt});
    const Pattern p = Pattern(Pattern::Within{members, 2});
    for (auto _ : state) {
        size_t total = 0;
        for (size_t i = 0; i < in.tokens.size(); i += 2) total += in.run(p, i);
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_SetEditGroupAtEveryToken);

}  // namespace

namespace {

using namespace vesk;

ast::Pattern parsed(const char* text) {
    auto r = parser::parse(text);
    if (!r.is_ok()) std::abort();
    return std::move(r).value();
}

std::string words(size_t n) {
    static const char* w[] = {"alpha", "beta", "gamma", "delta", "omega"};
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += w[i % 5];
        s += i % 12 == 11 ? '\n' : ' ';
    }
    return s;
}

// \W* "z" over n words without "z".
void BM_WordRunBeforeAbsentLiteral(benchmark::State& state) {
    const std::string text = words(static_cast<size_t>(state.range(0)));
    const auto tokens = lexer::lex(text);
    const auto pattern = parsed("\\W* \"z\"");
    for (auto _ : state) benchmark::DoNotOptimize(set_engine::scan_set_over(pattern, text, tokens, false));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WordRunBeforeAbsentLiteral)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

// \W* \N over n words and no number: no literal to rule the match out.
void BM_WordRunBeforeAbsentKind(benchmark::State& state) {
    const std::string text = words(static_cast<size_t>(state.range(0)));
    const auto tokens = lexer::lex(text);
    const auto pattern = parsed("\\W* \\N");
    for (auto _ : state) benchmark::DoNotOptimize(set_engine::scan_set_over(pattern, text, tokens, false));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WordRunBeforeAbsentKind)->Arg(1'000)->Arg(3'000)->Arg(10'000)->Unit(benchmark::kMillisecond);

std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

const std::string& log_text() {
    static const std::string text = [] {
        const auto root = std::filesystem::path(__FILE__).parent_path().parent_path();
        const std::string unit = read_file(root / "examples/data/sample.log");
        std::string out;
        while (!unit.empty() && out.size() < 10'000'000) out += unit;
        return out;
    }();
    return text;
}

const char* const LOG_PATTERNS[] = {
    "(\\W:a) (\\N:b) (\\W:c) (\\N:d)",  // four registers: past the single-pass slots
    "\\W (\\N |> \\W) \\P",             // committed alternation
    "\\W (\\N || \\N \\P) \\W",           // longest alternation
    "\\B",                              // any balanced bracket group
    "\\W ~(\\N) \\N",                     // lookahead
    "~<(\\P) \\W \\N",                    // lookbehind
};

void BM_LogSerial(benchmark::State& state) {
    const std::string& text = log_text();
    const auto tokens = lexer::lex(text);
    auto r = parser::parse(LOG_PATTERNS[state.range(0)]);
    if (!r.is_ok()) {
        state.SkipWithError("pattern does not parse");
        return;
    }
    const auto pattern = std::move(r).value();
    for (auto _ : state) benchmark::DoNotOptimize(set_engine::scan_set_over(pattern, text, tokens, false));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    state.SetLabel(LOG_PATTERNS[state.range(0)]);
}
BENCHMARK(BM_LogSerial)->DenseRange(0, 5)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_LogParallel(benchmark::State& state) {
    const std::string& text = log_text();
    const auto tokens = lexer::lex(text);
    auto r = parser::parse(LOG_PATTERNS[state.range(0)]);
    if (!r.is_ok()) {
        state.SkipWithError("pattern does not parse");
        return;
    }
    const auto pattern = std::move(r).value();
    for (auto _ : state) benchmark::DoNotOptimize(set_engine::scan_set_over(pattern, text, tokens, true));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    state.SetLabel(LOG_PATTERNS[state.range(0)]);
}
BENCHMARK(BM_LogParallel)->DenseRange(0, 5)->UseRealTime()->Unit(benchmark::kMillisecond);

// Nested repetitions over the first megabyte of the log, by the ordered walk (arg 1) and by the
// vectors (arg 0): where both are linear the walk must not cost more per byte.
const char* const NESTED_PATTERNS[] = {
    "((\\W | \\N)+ \\P?)* \\I",  // word and number runs up to an address
    "(\\W (\\s? \\N)*)+",          // words each followed by numbers
    "((\\W:w)+ \\P)+",               // bound word runs closed by punctuation
};

void BM_LogNested(benchmark::State& state) {
    const std::string text = log_text().substr(0, 1'000'000);
    const auto tokens = lexer::lex(text);
    const auto pattern = parser::parse(NESTED_PATTERNS[state.range(0)]).value();
    const bool walk = state.range(1) == 1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            set_engine::scan_set_over(pattern, text, tokens, false, set_engine::TestKnobs{.walk_off = !walk}));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    state.SetLabel(std::string(NESTED_PATTERNS[state.range(0)]) + (walk ? " walk" : " vectors"));
}
BENCHMARK(BM_LogNested)->ArgsProduct({{0, 1, 2}, {0, 1}})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
