// Single-pass scans and the capture pass: the choice of path, the serial sweep with \G chaining,
// a differential test against a backtracking reference, and the per-span capture step.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "support/backtrack_reference.h"
#include "support/engine_fixtures.h"
#include "ast_build.h"
#include "engine/analyses.h"
#include "nfa/nfa_scan.h"
#include "lang/parser.h"
#include "scan/scan.h"
#include "scan/set_road.h"
#include "set_engine/set_state.h"
#include "set_engine/set_walk.h"
#include "shapes/custom.h"
#include "token/lexer.h"

namespace test_engine_scan {

namespace {

using fixtures::parsed;
using fixtures::panic_of;

using namespace vesk;
using namespace astb;
using engine::Span;

std::vector<Span> scan(const ast::Pattern& p, const std::string& text) {
    const auto tokens = lexer::lex(text);
    auto r = nfa::scan_nfa_over(p, text, tokens);
    if (!r) {
        ADD_FAILURE() << "refused: " << ast::debug(p);
        return {};
    }
    return *r;
}

// Byte spans as the texts they cover, for readable expectations.
std::vector<std::string> texts(const std::string& text, const std::vector<Span>& spans) {
    std::vector<std::string> out;
    for (const Span& s : spans) out.push_back(text.substr(s.start, s.end - s.start));
    return out;
}

using Texts = std::vector<std::string>;

TEST(EngineScan, SerialSweepTable) {
    struct Case {
        const char* pattern;
        const char* text;
        Texts want;
    };
    const Case cases[] = {
        {"\\W \\W", "one two three four five", {"one two", "three four"}},  // never the overlapping candidates
        {"a b?", "a b a c a", {"a b", "a", "a"}},                          // the non-empty option preferred
        {"b?", "a b c", {"b"}},                                            // empty matches move one token on
        {"\\G \\W", "ab cd 12 ef", {"ab", "cd"}},                          // chained: the gap ends the walk
        {"\\G \\W", "12 ab", {}},                                          // the first must start at 0
        {"\\G x?", "x x y x", {"x", "x", "x"}},  // an empty match at p chains on to p + 1
        {"x \\K y", "x y x y y", {"y", "y"}},
        {"", "a b", {}},
        {"q", "", {}},
        {"\\N+", "1 2 a 3", {"1 2", "3"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(texts(c.text, scan(parsed(c.pattern), c.text)), c.want) << c.pattern << " over " << c.text;
    }
    // Four registers: compiled but not run.
    EXPECT_FALSE(nfa::scan_nfa_over(parsed("(a:w) (a:x) (a:y) (a:z)"), "a a a a", lexer::lex("a a a a")));
    EXPECT_FALSE(nfa::scan_nfa_over(field(1, lit("a")), "a", lexer::lex("a")));
}

TEST(EngineScan, SerialFromATokenIndex) {
    const std::string text = "a b a b";
    const auto tokens = lexer::lex(text);
    auto from2 = nfa::scan_nfa_over_serial_from(parsed("a"), text, tokens, 2);
    ASSERT_TRUE(from2);
    EXPECT_EQ(*from2, (std::vector<Span>{{4, 5}}));
    auto past = nfa::scan_nfa_over_serial_from(parsed("a"), text, tokens, 100);
    ASSERT_TRUE(past);
    EXPECT_TRUE(past->empty());
    // \G chains from the first significant token at or after the index.
    auto chained = nfa::scan_nfa_over_serial_from(parsed("\\G \\W"), text, tokens, 3);
    ASSERT_TRUE(chained);
    EXPECT_EQ(chained->size(), 2u);
}

TEST(EngineScan, CompiledProgramsTypedComparisonsFollowTheClock) {
    // One program, shared by calls made at different clocks, in either order: each answers at its own.
    const std::string text = "at 2026-01-01T00:00:00Z";
    const auto tokens = lexer::lex(text);
    const auto pattern = parsed("\\T{age>1h}");
    const nfa::Program prog = *nfa::compile_unless(pattern, false);
    const typed::ClockReading two_hours_later{1767225600 + 7200, 0};
    const typed::ClockReading half_an_hour_later{1767225600 + 1800, 0};
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(nfa::scan_nfa_over_compiled(prog, two_hours_later, pattern, text, tokens).size(), 1u);
        EXPECT_TRUE(nfa::scan_nfa_over_compiled(prog, half_an_hour_later, pattern, text, tokens).empty());
    }
}

TEST(EngineScan, ChoiceOfPath) {
    auto words = [](size_t n, size_t run_of_numbers) {
        std::string text;
        for (size_t i = 0; i < run_of_numbers; ++i) text += "1 ";
        for (size_t i = run_of_numbers; i < n; ++i) text += "w ";
        return text;
    };
    struct Lex {
        std::string text;
        lexer::TokenList tokens;
        std::vector<size_t> sig;
        nfa::Stitched stream() const { return nfa::Stitched{tokens, sig}; }
    };
    auto lex = [](std::string text) {
        Lex l{std::move(text), {}, {}};
        l.tokens = lexer::lex(l.text);
        l.sig = nfa::Stitched::significant_of(l.tokens);
        return l;
    };
    auto parallel = [](const ast::Pattern& p, const Lex& in) {
        return nfa::takes_parallel_path(p, in.stream(), nfa::chained(p), nfa::match_bound(p, in.stream()));
    };
    const Lex small = lex(words(8191, 0));
    const Lex big = lex(words(8192, 0));
    ASSERT_EQ(big.sig.size(), 8192u);
    EXPECT_FALSE(parallel(parsed("w w"), small));
    EXPECT_TRUE(parallel(parsed("w w"), big));
    EXPECT_FALSE(parallel(parsed("^"), big));  // every match empty: bound 0
    EXPECT_TRUE(parallel(repeat(any(), 64, 64), big));
    EXPECT_FALSE(parallel(repeat(any(), 65, 65), big));
    EXPECT_FALSE(parallel(parsed("w \\K w"), big));
    EXPECT_FALSE(parallel(parsed("\\G w"), big));
    // One open repetition of a kind plus two tokens: eligible while runs stay within 62.
    const auto open = parsed("\\N* w w");
    EXPECT_TRUE(parallel(open, lex(words(8300, 62))));
    EXPECT_FALSE(parallel(open, lex(words(8300, 63))));
    EXPECT_EQ(nfa::match_bound(open, big.stream()), 2u);
    // Both paths return the same spans: the scan over the eligible input is the sweep's.
    EXPECT_EQ(scan(parsed("w w"), big.text).size(), 4096u);
}

// ---- Differential test against a backtracking reference ---------------------------------------

using fixtures::reference_scan;

struct Gen {
    std::mt19937 rng;
    uint32_t pick(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng); }
    ast::Greediness greed() { return pick(3) == 0 ? ast::Greediness::Lazy : ast::Greediness::Greedy; }

    Pattern leaf() {
        switch (pick(6)) {
            case 0: return any();
            case 1: return kind(TokenKind::Number);
            case 2: return lit("a");
            case 3: return lit("b");
            case 4: return lit("c");
            default: return kind(TokenKind::Word);
        }
    }
    // A body that never matches empty.
    Pattern solid(int depth) {
        if (depth <= 0 || pick(3) == 0) return leaf();
        if (pick(2) == 0) return seq({leaf(), solid(depth - 1)});
        return alt({solid(depth - 1), leaf()});
    }
    Pattern any_pattern(int depth) {
        if (depth <= 0) return leaf();
        switch (pick(9)) {
            case 0: return seq({any_pattern(depth - 1), any_pattern(depth - 1)});
            case 1: return alt({any_pattern(depth - 1), any_pattern(depth - 1)});
            case 2: return star(solid(depth - 1), greed());
            case 3: return plus(solid(depth - 1), greed());
            case 4: return opt(any_pattern(depth - 1), greed());
            case 5: {
                const uint64_t lo = pick(3);
                std::optional<uint64_t> hi;
                if (pick(3) != 0) hi = pick(4);  // sometimes below the bottom: read as the bottom
                return repeat(solid(depth - 1), lo, hi, greed());
            }
            case 6: return bind(pick(2) == 0 ? "x" : "y", any_pattern(depth - 1));
            case 7: return seq({leaf(), any_pattern(depth - 1), leaf()});
            default: return leaf();
        }
    }
    // Like any_pattern, but repetition bodies may match empty.
    Pattern loose(int depth) {
        if (depth <= 0) return pick(4) == 0 ? opt(leaf(), greed()) : leaf();
        switch (pick(8)) {
            case 0: return seq({loose(depth - 1), loose(depth - 1)});
            case 1: return alt({loose(depth - 1), loose(depth - 1)});
            case 2: return star(loose(depth - 1), greed());
            case 3: return plus(loose(depth - 1), greed());
            case 4: return opt(loose(depth - 1), greed());
            case 5: return repeat(loose(depth - 1), pick(3), pick(2) == 0 ? std::optional<uint64_t>{} : pick(4), greed());
            case 6: return bind(pick(2) == 0 ? "x" : "y", loose(depth - 1));
            default: return leaf();
        }
    }
    std::string input() {
        static const char* words[] = {"a", "b", "c", "1", "22", ",", "a"};
        std::string s;
        const uint32_t n = pick(11);
        for (uint32_t i = 0; i < n; ++i) {
            if (i > 0) s += pick(4) == 0 ? "  " : " ";
            s += words[pick(7)];
        }
        return s;
    }
};

TEST(EngineScan, AgreesWithBacktrackingReferenceAndCapturesWithTheAttempt) {
    Gen g{std::mt19937(20261212)};
    size_t spans_seen = 0;
    for (int round = 0; round < 2500; ++round) {
        const Pattern pattern = g.any_pattern(3);
        const std::string text = g.input();
        const auto tokens = lexer::lex(text);
        const auto sig = nfa::Stitched::significant_of(tokens);
        const std::vector<Span> want = reference_scan(pattern, text, tokens, sig);
        const auto got = nfa::scan_nfa_over(pattern, text, tokens);
        ASSERT_TRUE(got) << ast::debug(pattern);
        ASSERT_EQ(*got, want) << ast::debug(pattern) << " over \"" << text << "\"";
        spans_seen += got->size();

        // Captures: each match's registers are those of the anchored attempt at its first token.
        const auto matches = nfa::captures_over(pattern, text, tokens, *got);
        ASSERT_TRUE(matches);
        ASSERT_EQ(matches->size(), got->size());
        const auto prog = *nfa::compile_unless(pattern, false);
        const nfa::Stitched st{tokens, sig};
        auto la = nfa::ThreadList::make(prog.insts.size(), prog.reads_registers, typed::read_clock());
        auto lb = nfa::ThreadList::make(prog.insts.size(), prog.reads_registers, typed::read_clock());
        for (size_t i = 0; i < got->size(); ++i) {
            const engine::Match& m = (*matches)[i];
            EXPECT_EQ(m.start, (*got)[i].start);
            EXPECT_EQ(m.end, (*got)[i].end);
            size_t anchor = 0;
            while (tokens[sig[anchor]].start < m.start) ++anchor;
            const auto r = nfa::find_leftmost_ending(prog, text, st, anchor, {}, anchor + 1, la, lb);
            ASSERT_TRUE(r);
            const engine::Regs regs = nfa::resolve_captures(prog, r->regs.data(), r->count, st);
            EXPECT_TRUE(std::equal(regs.as_slice().begin(), regs.as_slice().end(), m.regs.as_slice().begin(),
                                   m.regs.as_slice().end()));
            EXPECT_EQ(m.names == nullptr, prog.names->empty());
        }
    }
    EXPECT_GT(spans_seen, 1000u);  // the generator reaches matches, not only empty scans
}

TEST(EngineScan, LoopsOverBodiesThatMatchEmptyAgreeWithTheReferenceOnEveryRoad) {
    // The scan ladder picks the engine; the set engine's road, and the capture pass over what the
    // ladder found, must agree with it and with backtracking.
    Gen g{std::mt19937(4812)};
    size_t looping = 0;
    for (int round = 0; round < 2500; ++round) {
        const Pattern pattern = g.loose(3);
        const std::string text = g.input();
        const auto tokens = lexer::lex(text);
        const std::vector<Span> want = reference_scan(pattern, text, tokens, nfa::Stitched::significant_of(tokens));
        looping += nfa::repeats_a_nullable_body(pattern);
        const std::vector<Span> got = engine::scan(pattern, text);
        ASSERT_EQ(got, want) << ast::debug(pattern) << " over \"" << text << "\"";
        ASSERT_EQ(engine::set_road::scan_whole(pattern, text), want) << ast::debug(pattern);
        for (const auto& matches : {engine::captures(pattern, text, got), engine::captures_with_lists(pattern, text, got)}) {
            ASSERT_EQ(matches.size(), got.size());
            for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ((Span{static_cast<uint32_t>(matches[i].start), static_cast<uint32_t>(matches[i].end)}), got[i]);
        }
    }
    EXPECT_GT(looping, 200u);  // the generator reaches the loops in question
}

// ---- Capture pass ------------------------------------------------------------------------------

// The roads into the set engine over a lex they are handed (a lex under declared shapes, a set's
// or a stream's member, given starts) attempt only the starts their selection reads, with the
// sweep's start filters and one memo for the call: the spans are the sweep's, and the work grows
// with the input as the sweep's does, not by an attempt that walks the rest of the input a start.
TEST(EngineScan, EveryRoadIntoTheSetEngineAttemptsOnlyTheStartsItSelects) {
    std::string nested = "a";
    for (int k = 0; k < 8; ++k) nested = "(\\s? (\\W " + nested + ")?)*";
    const std::string sources[] = {nested,        "\\W+ || \\W",    "\\W* \\N | \\W", "\\W+ \\N",
                                   "\\W \\K \\N", "\\N (\\W \\W)?", "(?>\\W+) \\N?"};
    auto work = [] {
        return set_engine::LENT.borrowed + set_engine::WALK_PLACES_ENTERED + set_engine::UNROLLED.iterations;
    };
    for (const std::string& source : sources) {
        SCOPED_TRACE(source);
        const auto p = parsed(source);
        const engine::AnalysisNeeds needs = engine::AnalysisNeeds::of(p);
        uint64_t done[2] = {0, 0};
        for (size_t run = 0; run < 2; ++run) {
            std::string text;
            for (size_t k = 0; k < (run == 0 ? 300u : 3000u); ++k) text += k % 100 == 99 ? "7 " : "a ";
            const auto tokens = lexer::lex(text);
            const std::vector<Span> want = engine::set_road::scan_whole(p, text);
            set_engine::LENT = {};
            set_engine::WALK_PLACES_ENTERED = 0;
            set_engine::UNROLLED = {};
            EXPECT_EQ(engine::scan_tokens_from(p, text, tokens, 0), want);
            done[run] = work();
            EXPECT_GT(done[run], 0u);
            EXPECT_EQ(engine::scan_tokens_from(p, text, tokens, 0, &needs), want);
            if (p.mentions_reset_start()) continue;
            // At the starts of the sweep's matches, given alone, the same ends.
            std::vector<size_t> starts;
            std::vector<std::optional<size_t>> ends;
            for (const Span& s : want) {
                size_t t = 0;
                while (tokens[t].start != s.start) ++t;
                size_t e = t;
                while (tokens[e].end != s.end) ++e;
                starts.push_back(t);
                ends.push_back(e + 1);
            }
            EXPECT_EQ(engine::set_road::ends_at(p, text, tokens, starts, needs), ends);
        }
        EXPECT_LE(done[1], 12 * done[0]);
    }
}

TEST(EngineCaptures, RegistersNamesAndLayouts) {
    const std::string text = "k1 = v1 ; k2 = v2";
    const auto tokens = lexer::lex(text);
    const auto two = parsed("(\\W:key) \"=\" (\\W:val)");
    const auto spans = scan(two, text);
    auto m = nfa::captures_over(two, text, tokens, spans);
    ASSERT_TRUE(m);
    ASSERT_EQ(m->size(), 2u);
    EXPECT_TRUE((*m)[0].regs.is_inline());
    EXPECT_EQ(*(*m)[0].names, (std::vector<std::string>{"key", "val"}));
    EXPECT_EQ((*m)[0].names, (*m)[1].names);  // one shared list
    EXPECT_EQ(texts(text, {(*m)[1].regs.as_slice().begin(), (*m)[1].regs.as_slice().end()}), (Texts{"k2", "v2"}));
    EXPECT_FALSE((*m)[0].lists);

    const auto three = parsed("(\\W:c) (\"=\":b) (\\W:a)");
    auto s3 = nfa::captures_over(three, text, tokens, scan(three, text));
    ASSERT_TRUE(s3);
    EXPECT_TRUE((*s3)[0].regs.is_shared());
    EXPECT_EQ(texts(text, {(*s3)[0].regs.as_slice().begin(), (*s3)[0].regs.as_slice().end()}),
              (Texts{"v1", "=", "k1"}));

    const auto plain = parsed("\\W \"=\"");
    auto none = nfa::captures_over(plain, text, tokens, scan(plain, text));
    ASSERT_TRUE(none);
    EXPECT_TRUE((*none)[0].regs.is_inline());
    EXPECT_TRUE((*none)[0].regs.as_slice().empty());
    EXPECT_EQ((*none)[0].names, nullptr);

    EXPECT_TRUE(nfa::captures_over(two, text, tokens, {})->empty());
}

TEST(EngineCaptures, ResetStartResweepsAndForeignSpansAreFatal) {
    const std::string text = "x y x q y x y";
    const auto tokens = lexer::lex(text);
    const auto reset = parsed("x \\K (y:r)");
    const auto spans = scan(reset, text);
    ASSERT_EQ(texts(text, spans), (Texts{"y", "y"}));
    auto m = nfa::captures_over(reset, text, tokens, spans);
    ASSERT_TRUE(m);
    ASSERT_EQ(m->size(), 2u);
    EXPECT_EQ((*m)[1].start, 12u);
    EXPECT_EQ((*m)[1].regs.as_slice()[0], (Span{12, 13}));
    const std::vector<Span> foreign = {{8, 9}};
    EXPECT_EQ(panic_of([&] { (void)nfa::captures_over(reset, text, tokens, foreign); }), nfa::EVERY_SPAN_MSG);

    const auto pair = parsed("x y");
    std::vector<Span> moved = scan(pair, text);
    ASSERT_FALSE(moved.empty());
    moved[0].end += 2;
    EXPECT_EQ(panic_of([&] { (void)nfa::captures_over(pair, text, tokens, moved); }), nfa::SPAN_REPRODUCED_MSG);
}

// \K on the set engine (which takes it when a pattern has four registers or a program over the
// single-pass budget) against the single-pass engine: the same spans, from the whole-input sweep
// and from a given token on, and the same registers from both capture passes.
TEST(EngineCaptures, ResetStartAgreesOnTheSetEngine) {
    const std::string text = "w x y z 1 v 2 q 3 r s";
    const char* const patterns[] = {
        "\\W \\K \\N",
        "(\\W):a (\\W):b \\K (\\N):c",
        "(\\W \\K \\W):a \\N",
        "(\\W \\K)? \\N",
        "\\W (\\K \\W | \\N)",
        "\\W+ \\K \\N",
        "\\W \\K",  // an empty stretch after \K is no match
    };
    const auto tokens = lexer::lex(text);
    for (const char* source : patterns) {
        const auto p = parsed(source);
        const std::vector<Span> want = scan(p, text);
        EXPECT_EQ(engine::set_road::scan_whole(p, text), want) << source;
        EXPECT_EQ(engine::set_road::reset_spans_from(p, text, tokens, 0), want) << source;
        const auto single = nfa::captures_over(p, text, tokens, want);
        ASSERT_TRUE(single) << source;
        const auto set = engine::set_road::captures(p, text, tokens, want, false);
        ASSERT_EQ(set.size(), single->size()) << source;
        for (size_t k = 0; k < set.size(); ++k) {
            EXPECT_EQ(set[k].start, (*single)[k].start) << source;
            EXPECT_EQ(set[k].regs.as_slice().size(), (*single)[k].regs.as_slice().size()) << source;
            for (size_t r = 0; r < set[k].regs.as_slice().size(); ++r)
                EXPECT_EQ(set[k].regs.as_slice()[r], (*single)[k].regs.as_slice()[r]) << source;
        }
    }
    // Four registers take the pattern off the single-pass engine: the ladder's answer is the set
    // engine's, reported from where \K stood, with every register bound.
    const auto four = parsed("(\\W):a (\\W):b (\\W):c (\\W):d \\K (\\N):e");
    ASSERT_EQ(texts(text, engine::scan(four, text)), (Texts{"1"}));
    const auto m = engine::captures(four, text, engine::scan(four, text));
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].start, 8u);
    EXPECT_EQ(m[0].regs.as_slice().size(), 5u);
    EXPECT_EQ(m[0].regs.as_slice()[0], (Span{0, 1}));
}

}  // namespace

}  // namespace test_engine_scan
