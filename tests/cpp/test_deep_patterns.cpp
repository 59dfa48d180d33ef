// Very wide and very deep patterns in bounded stack: alternations of 100,000 branches, sequences
// of 100,000 items and nestings as deep as the parser takes go through the parser, copies and
// equality, the debug text, the analyses, the single-pass compiler, the scan ladder, the set
// engine and both capture passes, on the main thread and again on a thread with a 256 KiB stack
// (a plausible worker's), where one frame per branch or item, or a few per level, would overflow.
#include <gtest/gtest.h>

#include <pthread.h>

#include <functional>
#include <string>
#include <vector>

#include "base/stack.h"
#include "nfa/nfa_program.h"
#include "lang/ast.h"
#include "lang/nfa_analysis.h"
#include "lang/parser.h"
#include "scan/scan.h"
#include "scan/set_road.h"
#include "token/lexer.h"
#include "support/small_stack.h"

namespace test_deep_patterns {

namespace {

using namespace vesk;

constexpr size_t kWide = 100000;

// The wide cases take seconds in a plain build and many minutes under the sanitizers' checks,
// which would hold the checked suite past its time; the plain build runs them in every test run,
// and the deep-nesting cases below, whose frames the sanitizers enlarge most, run in both.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// A plausible worker's stack. The sanitizers make every frame several times larger, so there the
// same walks get a stack scaled to match; the plain build checks the 256 KiB itself.
constexpr size_t kSmallStack = kSanitized ? 1024 * 1024 : 256 * 1024;


std::string joined(size_t n, const std::string& sep, const std::function<std::string(size_t)>& item) {
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        if (i > 0) out += sep;
        out += item(i);
    }
    return out;
}

// Quoted, so that each is one literal token however the lexer would split it.
std::string word(size_t i) { return "\"w" + std::to_string(i) + "\""; }

// What every road answered for one pattern over one input; compared on the calling thread.
struct Outcome {
    bool parsed = false;
    bool copies_equal = false;
    size_t debug_size = 0;
    bool compiled = false;
    bool analysed = false;
    std::vector<engine::Span> ladder;
    std::vector<engine::Span> set_engine;
    std::vector<std::vector<engine::Span>> registers;
    std::vector<std::vector<engine::Span>> set_registers;
    size_t hops = 0;  // hops to fresh stacks over every road
};

// `deep` also asks the analyses (for their recursion) and runs the set engine's capture pass.
Outcome every_road(const std::string& source, const std::string& input, bool deep = false) {
    Outcome o;
    const size_t hops_before = stack::hops();
    auto tree = parser::parse(source);
    if (!tree) return o;
    o.parsed = true;
    {
        const ast::Pattern copy = tree.value();
        o.copies_equal = copy == tree.value();
    }
    o.debug_size = ast::debug(tree.value()).size();
    o.compiled = nfa::compile_unless(tree.value(), false).has_value();
    if (deep) {
        o.analysed = tree->min_tokens() <= input.size() && !nfa::repeats_a_nullable_body(tree.value()) &&
                     nfa::bounded_max_len(tree.value()).value_or(0) <= input.size();
    }
    o.ladder = engine::scan(tree.value(), input);
    o.set_engine = engine::set_road::scan_whole(tree.value(), input);
    for (const engine::Match& m : engine::captures(tree.value(), input, o.ladder)) {
        const auto regs = m.regs.as_slice();
        o.registers.emplace_back(regs.begin(), regs.end());
    }
    o.hops = stack::hops() - hops_before;
    if (deep) {
        const auto tokens = lexer::lex(input);
        for (const engine::Match& m : engine::set_road::captures(tree.value(), input, tokens, o.ladder, false)) {
            const auto regs = m.regs.as_slice();
            o.set_registers.emplace_back(regs.begin(), regs.end());
        }
    }
    return o;
}

struct WideCase {
    const char* name;
    std::string source;
    std::string input;
    bool single_pass;  // whether the single-pass compiler takes it (within its size budget)
    std::vector<engine::Span> want;
    std::vector<std::vector<engine::Span>> want_registers;
    bool slow = false;  // seconds on the set engine, whose paths grow with every optional item
};

std::vector<WideCase> wide_cases() {
    const std::string words = "w1 x w7 w99999";
    const std::vector<engine::Span> word_spans = {{0, 2}, {5, 7}, {8, 14}};
    const auto literals = [&](const char* sep) { return joined(kWide, sep, [](size_t i) { return word(i); }); };
    return {
        {"first-match alternation", literals(" | "), words, false, word_spans, {{}, {}, {}}},  // over the size budget
        {"30,000-branch alternation", joined(30000, " | ", [](size_t i) { return word(i); }), "w1 x w7 w29999", true,
         {{0, 2}, {5, 7}, {8, 14}}, {{}, {}, {}}},
        {"longest-match alternation", literals(" || "), words, false, word_spans, {{}, {}, {}}},
        {"committed alternation", literals(" |> "), words, false, word_spans, {{}, {}, {}}},
        {"bound alternation", "(" + literals(" | ") + "):a", words, false, word_spans,
         {{{0, 2}}, {{5, 7}}, {{8, 14}}}},
        {"alternation the set engine runs", "\\s? (" + literals(" | ") + ")", words, false, word_spans, {{}, {}, {}}},
        {"alternation of bound branches", joined(kWide, " | ", [](size_t i) { return "(" + word(i) + "):a"; }), words,
         false, word_spans, {{{0, 2}}, {{5, 7}}, {{8, 14}}}},
        {"sequence of optional words", joined(kWide, " ", [](size_t) { return std::string("\\W?"); }), "a b 1 c", false,
         {{0, 3}, {6, 7}}, {{}, {}}, true},
        {"bound sequence", "(" + joined(kWide, " ", [](size_t) { return std::string("\\W?"); }) + "):s", "a b 1", false,
         {{0, 3}}, {{{0, 3}}}, true},
        {"30,000-item sequence", joined(30000, " ", [](size_t) { return std::string("\\W?"); }), "a b 1 c", true,
         {{0, 3}, {6, 7}}, {{}, {}}},
        {"sequence of literals", joined(kWide, " ", [](size_t) { return std::string("w"); }), "w w w", true, {}, {}},
    };
}

void check(const WideCase& c, const Outcome& o) {
    ASSERT_TRUE(o.parsed) << c.name;
    EXPECT_TRUE(o.copies_equal) << c.name;
    EXPECT_GT(o.debug_size, kWide) << c.name;
    EXPECT_EQ(o.compiled, c.single_pass) << c.name;
    EXPECT_EQ(o.ladder, c.want) << c.name;
    EXPECT_EQ(o.set_engine, c.want) << c.name;
    EXPECT_EQ(o.registers, c.want_registers) << c.name;
}

TEST(DeepPatterns, WideAlternationsAndSequencesOnTheMainThread) {
    if (kSanitized) GTEST_SKIP() << "run by the plain build";
    // The slow case runs on the small stack alone, which asks more of it.
    for (const WideCase& c : wide_cases()) {
        if (!c.slow) check(c, every_road(c.source, c.input));
    }
}

TEST(DeepPatterns, WideAlternationsAndSequencesOnA256KiBStack) {
    if (kSanitized) GTEST_SKIP() << "run by the plain build";
    for (const WideCase& c : wide_cases()) {
        Outcome o;
        fixtures::on_stack_of(kSmallStack, [&] { o = every_road(c.source, c.input); });
        check(c, o);
    }
}

// ---- Wide patterns where the stack runs low ------------------------------------------------------

// Runs `work` on this thread with about `bytes` of stack left below it (a little less).
void with_stack_left(size_t bytes, const std::function<void()>& work) {
    if (stack::remaining() <= bytes) {
        work();
        return;
    }
    volatile char pad[256];
    pad[0] = 1;
    with_stack_left(bytes, work);
    pad[1] = pad[0];  // used after the call: the frame stays
}

// Sweeps the stack left from the reserve up to `span` bytes above it in steps of `step`: at each
// point every road must hop a bounded number of times (a few dozen walks, each hopping at most a
// few times; one hop per item would be hundreds or thousands) and answer as it does with room.
void expect_roads_where_the_stack_runs_low(const std::string& source, const std::string& input, size_t span,
                                           size_t step) {
    const Outcome roomy = every_road(source, input);
    for (size_t above = 0; above < span; above += step) {
        Outcome low;
        with_stack_left(stack::RESERVE + above, [&] { low = every_road(source, input); });
        const std::string where = source.substr(0, 24) + " at the reserve + " + std::to_string(above);
        ASSERT_LE(low.hops, 500u) << where;
        EXPECT_EQ(low.parsed, roomy.parsed) << where;
        EXPECT_EQ(low.debug_size, roomy.debug_size) << where;
        EXPECT_EQ(low.compiled, roomy.compiled) << where;
        EXPECT_EQ(low.ladder, roomy.ladder) << where;
        EXPECT_EQ(low.set_engine, roomy.set_engine) << where;
        EXPECT_EQ(low.registers, roomy.registers) << where;
    }
}

// A long list met just above the reserve used to hop once per item, each hop a new thread: a
// walk whose loop over the list sits where the stack is low hops once, however long the list; and
// every road answers there as it does with room to spare. The stack left is swept in small steps,
// since the walks' checks fall at different depths below the caller.
TEST(DeepPatterns, WideListsWhereTheStackRunsLowHopOnce) {
    if (kSanitized) GTEST_SKIP() << "run by the plain build";
    constexpr size_t kItems = 5000;
    const std::string words = "w1 x w7 w4999";
    const std::vector<std::string> sources = {
        joined(kItems, " | ", [](size_t i) { return word(i); }),
        "(" + joined(kItems, " | ", [](size_t i) { return word(i); }) + "):a",
        joined(kItems, " ", [](size_t) { return std::string("w"); }),
    };
    for (const std::string& source : sources) expect_roads_where_the_stack_runs_low(source, words, 12 * 1024, 96);
}

// A list of groups sits one level deeper than its loop's check: there each group may hop, at the
// cost of a switch of stacks, and the answers stay those found with room to spare.
TEST(DeepPatterns, ListsOfGroupsWhereTheStackRunsLow) {
    if (kSanitized) GTEST_SKIP() << "run by the plain build";
    const std::string source = joined(20000, " | ", [](size_t i) { return "(a " + word(i) + ")"; });
    const std::string input = "a w1 x a w7 a w19999";
    const Outcome roomy = every_road(source, input, true);
    ASSERT_EQ(roomy.ladder.size(), 3u);
    for (size_t above : {size_t{512}, size_t{4096}, size_t{16384}, size_t{32768}}) {
        Outcome low;
        with_stack_left(stack::RESERVE + above, [&] { low = every_road(source, input, true); });
        EXPECT_EQ(low.ladder, roomy.ladder) << above;
        EXPECT_EQ(low.set_engine, roomy.set_engine) << above;
        EXPECT_EQ(low.registers, roomy.registers) << above;
        EXPECT_EQ(low.set_registers, roomy.set_registers) << above;
    }
}

// Where a loop over a list of groups sits just above the groups' reserve, each group's own check,
// a frame or more below the loop, finds the stack short: once one has hopped the rest of the list
// runs on the fresh stack, so every walk hops a bounded number of times. The stack left is swept
// across the range where the roads' loops over the list sit, in steps finer than the band where
// the groups alone fall short.
TEST(DeepPatterns, ListsOfGroupsHopABoundedNumberOfTimes) {
    if (kSanitized) GTEST_SKIP() << "run by the plain build";
    constexpr size_t kItems = 1000;
    const std::string input = "a w1 x a w7 a w999";
    const std::vector<std::string> sources = {
        joined(kItems, " | ", [](size_t i) { return "(a " + word(i) + ")"; }),
        joined(kItems, " ", [](size_t) { return std::string("(a? \\W?)"); }),
    };
    for (const std::string& source : sources) expect_roads_where_the_stack_runs_low(source, input, 64 * 1024, 320);
}

// ---- Deep nesting ----------------------------------------------------------------------------

constexpr size_t kDeep = 250;  // the parser's nesting limit: the deepest pattern it takes

// `core` wrapped `levels` times in `wrap`, whose "%" marks where the inner pattern goes.
std::string nested(size_t levels, const std::string& wrap, const std::string& core) {
    std::string out = core;
    const size_t hole = wrap.find('%');
    for (size_t i = 0; i < levels; ++i) out = wrap.substr(0, hole) + out + wrap.substr(hole + 1);
    return out;
}

struct DeepCase {
    const char* name;
    std::string source;
    std::string input;
    std::vector<engine::Span> want;
};

std::vector<DeepCase> deep_cases() {
    // 249 words and a number: the deepest concatenations consume one word per level.
    const std::string words = joined(kDeep - 1, " ", [](size_t) { return std::string("w"); }) + " 1";
    const engine::Span whole{0, static_cast<uint32_t>(words.size())};
    const size_t levels = kDeep - 1;  // the whole pattern is one level too
    return {
        {"sequence in groups", nested(levels, "(\\W %)", "\\N"), words, {whole}},
        {"first-match alternation", nested(levels, "(\\W | %)", "\\N"), "a 1", {{0, 1}, {2, 3}}},
        {"longest-match alternation", nested(levels, "(\\W || %)", "\\N"), "a 1", {{0, 1}, {2, 3}}},
        {"committed alternation", nested(levels, "(\\W |> %)", "\\N"), "a 1", {{0, 1}, {2, 3}}},
        {"optional groups", nested(levels, "(\\W %)?", "\\N"), words, {whole}},
        {"repeated groups", nested(levels, "(\\W %)*", "\\N"), "a b 1", {{0, 3}}},
        {"bound groups", nested(levels, "(\\W %):a", "\\N"), words, {whole}},
        {"look-ahead assertions", nested(levels, "\\W ~(\\W %)", "\\N"), "a b 1", {}},
        {"atomic groups", nested(levels, "(?>\\W %)", "\\N"), words, {whole}},
        {"token classes", nested(levels, "[%]", "\\N"), "a 1", {{2, 3}}},
        {"groups the set engine runs", nested(levels, "(\\s? \\W %)", "\\N"), words, {whole}},
        {"counts followed pass by pass", nested(levels - 1, "(%){0,4294967295}", "\\W?"), "a b 1", {{0, 3}}},
    };
}

void check(const DeepCase& c, const Outcome& o) {
    ASSERT_TRUE(o.parsed) << c.name;
    EXPECT_TRUE(o.copies_equal) << c.name;
    EXPECT_GT(o.debug_size, kDeep) << c.name;
    EXPECT_TRUE(o.analysed) << c.name;
    EXPECT_EQ(o.ladder, c.want) << c.name;
    EXPECT_EQ(o.set_engine, c.want) << c.name;
    EXPECT_EQ(o.registers, o.set_registers) << c.name;
}

TEST(DeepPatterns, NestingAsDeepAsTheParserTakesOnTheMainThread) {
    for (const DeepCase& c : deep_cases()) check(c, every_road(c.source, c.input, true));
}

TEST(DeepPatterns, NestingAsDeepAsTheParserTakesOnA256KiBStack) {
    for (const DeepCase& c : deep_cases()) {
        Outcome o;
        fixtures::on_stack_of(kSmallStack, [&] { o = every_road(c.source, c.input, true); });
        check(c, o);
    }
}

// A sweep over a deep nest on a low stack hops once for all its attempts: the walk and the ends
// by position check the stack at every level of every attempt, and a hop at each check was a
// context switch apiece, many per attempt.
TEST(DeepPatterns, ASweepOnALowStackHopsOnceForItsAttempts) {
    std::string source = "a";
    for (int d = 0; d < 200; ++d) source = d % 3 == 0 ? "(" + source + " |> b)" : "(" + source + ")?";
    std::string words;
    for (int i = 0; i < 300; ++i) words += i % 5 == 4 ? "b " : "a ";
    const auto tree = parser::parse(source);
    ASSERT_TRUE(tree.is_ok());
    std::vector<engine::Span> got;
    size_t hops = 0;
    fixtures::on_stack_of(kSmallStack, [&] {
        const size_t before = stack::hops();
        got = engine::set_road::scan_whole(tree.value(), words);
        hops = stack::hops() - before;
    });
    EXPECT_EQ(got.size(), 300u);  // each word, as `(a |> b)` finds
    EXPECT_LE(hops, 20u);
}

}  // namespace

}  // namespace test_deep_patterns
