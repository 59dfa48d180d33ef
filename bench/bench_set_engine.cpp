// The set engine's advance over a whole input from one state: a plain repetition, nested
// repetitions with a bind (the fixpoint keeps one state per identity), an alternation inside a
// repetition (paths grow a byte per pass), and an edit group tried at every token.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "engine/set_engine.h"
#include "lang/ast.h"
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
    engine::Ctx ctx;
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
        std::vector<engine::State> in(1);
        in[0].pos = from;
        std::vector<engine::State> out;
        engine::advance(out, p, ctx, std::move(in));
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

BENCHMARK_MAIN();
