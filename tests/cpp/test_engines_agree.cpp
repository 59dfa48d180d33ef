// The two engines give one answer: spans and registers of the single-pass engine against the set
// engine's on generated patterns (binds, back-references, loops over bodies that match empty),
// the set engine against backtracking on the forms only it runs (atomic and possessive groups,
// longest and committed alternations), and serial against parallel sweeps on large inputs.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "support/backtrack_reference.h"
#include "support/engine_fixtures.h"
#include "support/set_knobs_road.h"
#include "engine/analyses.h"
#include "nfa/nfa_scan.h"
#include "set_engine/set_engine.h"
#include "set_engine/set_memo.h"
#include "set_engine/set_owed.h"
#include "set_engine/set_scan.h"
#include "set_engine/set_walk.h"
#include "lang/parser.h"
#include "scan/set_road.h"
#include "token/lexer.h"
#include "token/trace.h"
#include "base/work.h"

namespace test_engines_agree {

namespace {

using namespace vesk;
using engine::Span;

// The set engine's spans; with `knobs`, on the plain road they name.
std::vector<Span> set_scan(const ast::Pattern& p, const std::string& text, const std::vector<token::Token>& tokens,
                           bool parallel = false, const set_engine::TestKnobs& knobs = {}) {
    return set_engine::scan_set_over(p, text, tokens, parallel, knobs);
}

using fixtures::show;

// `n` words of "a", a space after each.
std::string a_words(size_t n) {
    std::string text;
    for (size_t k = 0; k < n; ++k) text += "a ";
    return text;
}

// Backtracking's spans for one generated case, with a failure naming the case where the set
// engine's differ (backtracking keeps every way through, so it is the plain road to agree with).
// With a budget, throws fixtures::ReferenceOverrun where backtracking runs past it. `knobs`: the
// set engine's road.
std::vector<Span> set_engine_against_backtracking(const ast::Pattern& pattern, const std::string& src,
                                                  const std::string& text, size_t budget = 0,
                                                  const set_engine::TestKnobs& knobs = {}) {
    const auto tokens = lexer::lex(text);
    auto want = fixtures::reference_scan(pattern, text, tokens, nfa::Stitched::significant_of(tokens), budget);
    EXPECT_EQ(show(set_scan(pattern, text, tokens, false, knobs)), show(want)) << src << " over \"" << text << "\"";
    return want;
}

// What a generator's rounds against backtracking reached, so a generator change cannot quietly
// stop testing.
struct Tally {
    size_t compared = 0, reading = 0, matched = 0;
};

// `rounds` of a generator's patterns and inputs against backtracking, stopping at the first
// difference (a failure naming it); patterns that do not parse are passed over, and so are those
// backtracking takes more than `budget` steps over (0: no bound).
template <class Generator>
Tally generated_against_backtracking(Generator& g, int rounds, size_t budget = 0,
                                     const set_engine::TestKnobs& knobs = {}) {
    Tally got;
    for (int round = 0; round < rounds && !::testing::Test::HasFailure(); ++round) {
        const std::string src = g.pattern();
        auto parsed = parser::parse(src);
        if (!parsed.is_ok()) continue;
        const ast::Pattern pattern = std::move(parsed).value();
        const std::string text = g.input();
        std::vector<Span> want;
        try {
            want = set_engine_against_backtracking(pattern, src, text, budget, knobs);
        } catch (const fixtures::ReferenceOverrun&) {
            continue;
        }
        ++got.compared;
        got.reading += pattern.reads_registers();
        got.matched += !want.empty();
    }
    return got;
}

// A generator's dice, and inputs of up to `most` words drawn from a list.
struct Dice {
    std::mt19937 rng;

    uint32_t pick(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng); }
    template <size_t N>
    std::string sentence(const char* const (&words)[N], uint32_t most) {
        std::string s;
        const uint32_t n = pick(most + 1);
        for (uint32_t i = 0; i < n; ++i) s += std::string(i ? " " : "") + words[pick(N)];
        return s;
    }
};

// Pattern texts drawn from the forms the issue cases are made of.
struct Gen : Dice {
    bool registers = true;  // binds and back-references
    bool committing = false;  // atomic, possessive, || and |>
    bool chains = false;      // a leading \G, and \K among the leaves and between two parts

    std::string leaf() {
        static const char* plain[] = {"a", "b", "1", "\\W", "\\N", ".", "\\W", "\\N"};
        static const char* reads[] = {"=x", "=y"};
        if (registers && pick(5) == 0) return reads[pick(2)];
        if (chains && pick(8) == 0) return "\\K";
        return plain[pick(8)];
    }
    std::string quant() {
        static const char* q[] = {"*", "+", "?", "*?", "+?", "??", "{2}", "{0,3}", "{1,2}?", "{1}"};
        static const char* poss[] = {"*+", "++", "?+"};
        if (committing && pick(4) == 0) return poss[pick(3)];
        return q[pick(10)];
    }
    std::string node(int depth) {
        const uint32_t r = depth <= 0 ? 0 : pick(10);
        std::string s;
        switch (r) {
            case 0: case 1: case 2: s = leaf(); break;
            case 3: case 4: s = node(depth - 1) + " " + node(depth - 1); break;
            case 5: case 6: {
                std::string sep = " | ";
                if (committing) sep = pick(3) == 0 ? " | " : (pick(2) == 0 ? " || " : " |> ");
                s = "(" + node(depth - 1) + sep + node(depth - 1) + ")";
                break;
            }
            case 7: s = committing ? "(?>" + node(depth - 1) + ")" : "(" + node(depth - 1) + ")"; break;
            default: s = "(" + node(depth - 1) + ")"; break;
        }
        if (pick(3) == 0) s = "(" + s + ")" + quant();
        if (registers && pick(4) == 0) s = "(" + s + "):" + (pick(2) == 0 ? "x" : "y");
        return s;
    }
    std::string pattern(int depth) {
        std::string s = node(depth);
        if (chains && pick(2) == 0) s += " \\K " + node(depth - 1);
        if (chains && pick(2) == 0) s = "\\G " + s;
        return s;
    }
    std::string input(uint32_t most) {
        static const char* const words[] = {"a", "b", "1", "22", "a", "b", "a"};
        return sentence(words, most);
    }
};

std::string show_first(const std::optional<Span>& s) {
    return s ? "[" + std::to_string(s->start) + ", " + std::to_string(s->end) + ")" : "none";
}

std::vector<std::vector<Span>> register_spans(const std::vector<engine::Match>& ms) {
    std::vector<std::vector<Span>> out;
    for (const auto& m : ms) {
        auto r = m.regs.as_slice();
        out.emplace_back(r.begin(), r.end());
    }
    return out;
}

// The set engine's spans and registers for `got` against those for `want` over the text, as a
// failure where they differ; whether `got` matched.
bool answers_alike(const ast::Pattern& got, const ast::Pattern& want, const std::string& text,
                   const std::vector<token::Token>& tokens) {
    const auto want_spans = set_scan(want, text, tokens);
    const auto got_spans = set_scan(got, text, tokens);
    EXPECT_EQ(show(got_spans), show(want_spans));
    EXPECT_EQ(register_spans(engine::set_road::captures(got, text, tokens, got_spans, false)),
              register_spans(engine::set_road::captures(want, text, tokens, want_spans, false)));
    return !got_spans.empty();
}

// Spans and registers of both engines over generated patterns; counts of what the generator
// reached, so that a generator change cannot quietly stop testing.
struct Reached {
    size_t compared = 0, reading = 0, matched = 0, chained = 0, moved = 0;
};

Reached single_pass_against_set_engine(Gen g, int rounds) {
    Reached got;
    for (int round = 0; round < rounds; ++round) {
        const std::string src = g.pattern(3);
        auto parsed = parser::parse(src);
        if (!parsed.is_ok()) continue;
        const ast::Pattern pattern = std::move(parsed).value();
        const std::string text = g.input(9);
        const auto tokens = lexer::lex(text);
        const auto single = nfa::scan_nfa_over(pattern, text, tokens);
        if (!single) continue;
        const auto set = set_scan(pattern, text, tokens);
        EXPECT_EQ(show(*single), show(set)) << src << " over \"" << text << "\"";
        if (show(*single) != show(set)) break;
        ++got.compared;
        got.reading += pattern.reads_registers();
        got.matched += !set.empty();
        got.chained += nfa::chained(pattern) && !set.empty();
        got.moved += pattern.mentions_reset_start() && !set.empty();
        const auto by_single = nfa::captures_over(pattern, text, tokens, set);
        const auto by_set = engine::set_road::captures(pattern, text, tokens, set, false);
        EXPECT_TRUE(by_single);
        if (!by_single) break;
        EXPECT_EQ(register_spans(*by_single), register_spans(by_set)) << src << " over \"" << text << "\"";
        if (register_spans(*by_single) != register_spans(by_set)) break;
    }
    return got;
}

TEST(EnginesAgree, SinglePassAndSetEngineGiveTheSameSpansAndRegisters) {
    const Reached got = single_pass_against_set_engine(Gen{std::mt19937(491)}, 4000);
    EXPECT_GT(got.compared, 1500u);
    EXPECT_GT(got.reading, 200u);
    EXPECT_GT(got.matched, 800u);
}

// A count over a body that takes no token and only tests the place (or moves the match start to
// it) is its body once on the single-pass engine, where a count in the hundred thousands was
// walked copy by copy at every place its test held. Spans and registers as the set engine's, over
// lines, at counts from none to past any input.
TEST(EnginesAgree, ACountOverATestOfThePlaceAnswersAsTheSetEngine) {
    static const char* const bodies[] = {"^", "$", "\\A", "\\z", "\\K", "(^ | $)", "(^ $)", "(\\K ^)", "(^ | \\z)"};
    static const char* const counts[] = {"{0}",      "{1}",        "{3}",  "{0,2}", "{2,5}?",
                                         "{100000}", "{0,100000}", "{3,}", "*?",    "+"};
    static const char* const wraps[] = {"a %", "% a", "(\\W %):x \\N?", "\\W? % \\W", "(% b)+", "(%):x =x? \\W"};
    static const char* const words[] = {"a", "b", "1", "a", "b"};
    Dice g{std::mt19937(7301)};
    size_t compared = 0, matched = 0;
    for (int round = 0; round < 3000 && !HasFailure(); ++round) {
        std::string src = wraps[g.pick(6)];
        src.replace(src.find('%'), 1, std::string("(") + bodies[g.pick(9)] + ")" + counts[g.pick(10)]);
        auto parsed = parser::parse(src);
        if (!parsed.is_ok()) continue;
        std::string text;
        const uint32_t n = g.pick(10);
        for (uint32_t i = 0; i < n; ++i) text += std::string(i ? (g.pick(3) == 0 ? "\n" : " ") : "") + words[g.pick(5)];
        SCOPED_TRACE(src + " over \"" + text + "\"");
        const ast::Pattern pattern = std::move(parsed).value();
        const auto tokens = lexer::lex(text);
        const auto single = nfa::scan_nfa_over(pattern, text, tokens);
        if (!single) continue;
        const auto set = set_scan(pattern, text, tokens);
        EXPECT_EQ(show(*single), show(set));
        const auto by_single = nfa::captures_over(pattern, text, tokens, set);
        ASSERT_TRUE(by_single);
        EXPECT_EQ(register_spans(*by_single),
                  register_spans(engine::set_road::captures(pattern, text, tokens, set, false)));
        ++compared;
        matched += !set.empty();
    }
    EXPECT_GT(compared, 1000u);
    EXPECT_GT(matched, compared / 4);
}

// A thread with fewer tokens left than the fewest its way to a match takes can never match, and
// no start is seeded without room for the fewest a match takes. Around the point where a count
// fits the input the spans are the set engine's, and a count longer than the input costs the
// input alone: each start's thread was carried through every step to the end, the input squared.
TEST(EnginesAgree, SinglePassThreadsWithoutRoomForAMatchAreNotCarried) {
    for (const char* src :
         {".{120}", "(\\W | .{120})", "\\N .{60,} \\N", "(a .{40} | \\W){3}", "(.{0,3} \\W{80})?", "\\W .{5,9}? $"}) {
        SCOPED_TRACE(src);
        const auto pattern = fixtures::parsed(src);
        for (const size_t words : {20u, 59u, 60u, 61u, 119u, 120u, 121u, 400u}) {
            std::string text;
            for (size_t k = 0; k < words; ++k) text += k % 7 == 3 ? "1 " : (k % 5 == 0 ? "a\n" : "b ");
            const auto tokens = lexer::lex(text);
            const auto single = nfa::scan_nfa_over(pattern, text, tokens);
            ASSERT_TRUE(single);
            EXPECT_EQ(show(*single), show(set_scan(pattern, text, tokens))) << words << " words";
        }
    }
    const auto longer = fixtures::parsed(".{100000}");
    uint64_t work[2] = {0, 0};
    for (const size_t words : {500u, 5000u}) {
        const std::string text = a_words(words);
        const auto tokens = lexer::lex(text);
        const uint64_t before = work::total();
        const auto single = nfa::scan_nfa_over(longer, text, tokens);
        work[words == 5000] = work::total() - before;
        ASSERT_TRUE(single);
        EXPECT_TRUE(single->empty());
    }
    EXPECT_LE(work[1], 11 * work[0]);
}

// The threads waiting in a count over one atom step as one block: the answer is the one the
// threads stepped one by one give, and the set engine's. Counts fixed and bounded, lazy and
// greedy, behind and before choices that enter them at different tokens from one start, under
// binds and repetitions that enter them again from their own end; spans and registers.
TEST(EnginesAgree, RunsOfOneAtomAnswerAsTheirThreadsOneByOne) {
    static const char* const atoms[] = {".", "\\w", "a", "\\W", "[a b]", "\\S", "\\N"};
    static const char* const counts[] = {"{4}", "{5}", "{7}", "{4,6}", "{5,}", "{4,9}?", "{6,}?", "{12}"};
    static const char* const wraps[] = {"%",
                                        "(%):x",
                                        "a %",
                                        "(b | a a) %",
                                        "(a a | b) % $",
                                        "(% | \\W{2} b)",
                                        "(\\W | %):x b?",
                                        "(%)+",
                                        "(% b)+?",
                                        "(a):x %:x",
                                        "% (%):y",
                                        "(a | b)? % 1",
                                        "(\\w | a a | \\S{3}) (%):x",
                                        "(%){2}"};
    static const char* const words[] = {"a", "b", "1", "a", ",", "a"};
    Dice g{std::mt19937(8803)};
    size_t compared = 0, matched = 0, bound = 0;
    for (int round = 0; round < 2500 && !HasFailure(); ++round) {
        std::string src = wraps[g.pick(std::size(wraps))];
        for (size_t at; (at = src.find('%')) != std::string::npos;)
            src.replace(at, 1, std::string(atoms[g.pick(std::size(atoms))]) + counts[g.pick(std::size(counts))]);
        auto parsed = parser::parse(src);
        if (!parsed.is_ok()) continue;
        std::string text;
        const uint32_t n = g.pick(40);
        for (uint32_t i = 0; i < n; ++i) text += std::string(i ? (g.pick(9) == 0 ? "\n" : " ") : "") + words[g.pick(6)];
        SCOPED_TRACE(src + " over \"" + text + "\"");
        const ast::Pattern pattern = std::move(parsed).value();
        const auto tokens = lexer::lex(text);
        nfa::set_atom_runs_off(true);
        const auto one_by_one = nfa::scan_nfa_over(pattern, text, tokens);
        nfa::set_atom_runs_off(false);
        const auto single = nfa::scan_nfa_over(pattern, text, tokens);
        if (!single || !one_by_one) continue;
        const auto set = set_scan(pattern, text, tokens);
        EXPECT_EQ(show(*single), show(*one_by_one));
        EXPECT_EQ(show(*single), show(set));
        nfa::set_atom_runs_off(true);
        const auto regs_one_by_one = nfa::captures_over(pattern, text, tokens, set);
        nfa::set_atom_runs_off(false);
        const auto regs = nfa::captures_over(pattern, text, tokens, set);
        ASSERT_TRUE(regs && regs_one_by_one);
        EXPECT_EQ(register_spans(*regs), register_spans(*regs_one_by_one));
        EXPECT_EQ(register_spans(*regs), register_spans(engine::set_road::captures(pattern, text, tokens, set, false)));
        ++compared;
        matched += !set.empty();
        bound += !set.empty() && src.find(':') != std::string::npos;
    }
    nfa::set_atom_runs_off(false);
    EXPECT_GT(compared, 1500u);
    EXPECT_GT(matched, compared / 4);
    EXPECT_GT(bound, compared / 10);
}

// A count over one atom costs each token a step, whatever the count: every start inside the count
// used to be a thread of its own, stepped at every token, so ten times the count cost ten times
// the work over the same input. The work of a count of 200 and of 2,000 over the same words.
TEST(EnginesAgree, ACountOverOneAtomCostsTheSameWhateverItsSize) {
    for (const char* form : {".{%}", "(a):b \\T{%}:b", "(\\W | a a) \\w{%}", "(.{%}):x b?"}) {
        uint64_t work[2] = {0, 0};
        for (const bool large : {false, true}) {
            std::string src = form;
            src.replace(src.find('%'), 1, large ? "2000" : "200");
            SCOPED_TRACE(src);
            const auto pattern = fixtures::parsed(src);
            const std::string text = a_words(3000);
            const auto tokens = lexer::lex(text);
            const uint64_t before = work::total();
            const auto single = nfa::scan_nfa_over(pattern, text, tokens);
            work[large] = work::total() - before;
            ASSERT_TRUE(single);
            EXPECT_EQ(show(*single), show(set_scan(pattern, text, tokens)));
        }
        EXPECT_LE(work[1], 2 * work[0]) << form;
    }
}

// A committed choice whose branch is a run of one atom has a way exactly where the atom takes the
// next token, and an atomic run of one atom in the walk ends where the input's memo of runs says.
// Past a thousand tokens, where the walk stops asking ends by position, both were walked to the
// run's end from every state that met them: the run squared. The spans are the vectors'.
TEST(EnginesAgree, CommittedRunsAndAtomicRunsInTheWalkAnswerFromTheirFirstAtom) {
    const char* const sources[] = {"(\\W+ |> b) \\N",      "(\\W{1,} |> b) =a",    "(\\w++ |> b) \\N",
                                   "(\\W+ \\N? |> b) \\N", "(\\W++:x |> \\N) \\N", "(\\N (?>\\W{2,}) |> \\W) \\N"};
    for (const char* src : sources) {
        SCOPED_TRACE(src);
        const auto pattern = fixtures::parsed(src);
        for (const size_t words : {12u, 700u, 1500u}) {
            std::string text;
            for (size_t k = 0; k < words; ++k) text += k % 11 == 10 ? "7\n" : (k % 4 == 3 ? "b " : "a ");
            const auto tokens = lexer::lex(text);
            EXPECT_EQ(show(set_scan(pattern, text, tokens)),
                      show(set_scan(pattern, text, tokens, false, fixtures::walk_off())))
                << words << " words";
        }
    }
    for (const char* src : {"(\\W+ |> b) \\N", "(\\w++ |> b) \\N"}) {
        uint64_t work[2] = {0, 0};
        for (const size_t words : {2000u, 20000u}) {
            const std::string text = a_words(words);
            const auto tokens = lexer::lex(text);
            const uint64_t before = work::total();
            EXPECT_TRUE(set_scan(fixtures::parsed(src), text, tokens).empty()) << src;
            work[words == 20000] = work::total() - before;
        }
        EXPECT_LE(work[1], 11 * work[0]) << src;
    }
}

// A leading \G chains each match to the previous one's end (one token on past an empty match);
// \K moves the reported start but not where the attempt began.
TEST(EnginesAgree, ChainsAndMovedStartsGiveTheSameSpansAndRegisters) {
    Gen g{std::mt19937(5150)};
    g.chains = true;
    const Reached got = single_pass_against_set_engine(g, 4000);
    EXPECT_GT(got.compared, 1500u);
    EXPECT_GT(got.chained, 200u);
    EXPECT_GT(got.moved, 200u);
}

TEST(EnginesAgree, SetEngineAgreesWithBacktrackingOnTheFormsOnlyItRuns) {
    Gen g{std::mt19937(1207)};
    g.registers = false;
    g.committing = true;
    size_t compared = 0;
    for (int round = 0; round < 4000; ++round) {
        const std::string src = g.node(3);
        auto parsed = parser::parse(src);
        if (!parsed.is_ok()) continue;
        const ast::Pattern pattern = std::move(parsed).value();
        const std::string text = g.input(9);
        const auto want = set_engine_against_backtracking(pattern, src, text);
        ASSERT_FALSE(HasFailure());
        compared += !nfa::compile_unless(pattern, false).has_value();
    }
    EXPECT_GT(compared, 1000u);
}

// Binds and back-references together with the forms only the set engine runs: states that
// differ only in registers no atom reads, or in where a back-referenced word stands, merge, and
// the answer must not move.
TEST(EnginesAgree, SetEngineAgreesWithBacktrackingOnRegisterReadsInTheFormsOnlyItRuns) {
    Gen g{std::mt19937(4848)};
    g.committing = true;
    size_t compared = 0, matched = 0;
    for (int round = 0; round < 3000; ++round) {
        const std::string src = g.node(3);
        auto parsed = parser::parse(src);
        if (!parsed.is_ok()) continue;
        const ast::Pattern pattern = std::move(parsed).value();
        if (!pattern.reads_registers()) continue;
        const std::string text = g.input(16);
        const auto want = set_engine_against_backtracking(pattern, src, text);
        ASSERT_FALSE(HasFailure());
        ++compared;
        matched += !want.empty();
    }
    EXPECT_GT(compared, 500u);
    EXPECT_GT(matched, 200u);
}

// The cases where the engines once answered differently, each with its one answer.
TEST(EnginesAgree, OneAnswerForTheFormsThatOnceSplitThem) {
    struct Case {
        const char* pattern;
        std::string text;
        std::vector<Span> want;
    };
    std::string words300;
    for (int i = 0; i < 300; ++i) words300 += i ? " a" : "a";
    const Span all300{0, static_cast<uint32_t>(words300.size())};
    const std::vector<Case> cases = {
        // An empty pass ends a repetition: \W? takes the word or nothing, and nothing stops it.
        {"(\\W? | \\N)*", "a 1 b 2", {{0, 1}, {4, 5}}},
        {"(\\W? | \\N){0,3}", "a 1 b 2", {{0, 1}, {4, 5}}},
        {"(\\W+? | \\N?"
         "?){0,3} \\W",
         "1 b b",
         {{0, 5}}},
        // The bind's body reads the register's earlier value.
        {"\\W:b =b:b", "x x", {{0, 3}}},
        // A longest alternation prefers the longest branch; {1} and ? over it change nothing.
        {"\\W+ || \\W", "a b c", {{0, 5}}},
        {"(\\N?? || \\W)", "a b c", {{0, 1}, {2, 3}, {4, 5}}},
        {"(\\N?? || \\W){1}", "a b c", {{0, 1}, {2, 3}, {4, 5}}},
        {"(\\N?? || \\W)?", "a b c", {{0, 1}, {2, 3}, {4, 5}}},
        // Preference keeps counting past 255 repetitions.
        {"\\W++", words300, {all300}},
        {"\\W*+", words300, {all300}},
        {"(?>\\W+)", words300, {all300}},
        // A chain follows the attempts, not the starts \K reports; it goes on past an empty
        // match and ends where nothing matches.
        {"\\G \\W \\K \\W", "w x y z", {{2, 3}, {6, 7}}},
        {"\\G \\N?", "a b 1 c", {{4, 5}}},
        {"\\G \\W \\K \\N?", "a b 1 c", {{4, 5}}},
        // After an empty match the next attempt starts where it ends (one token on when that is
        // where its attempt began), not past the start \K reported.
        {".* \\K \\N?", "a b c", {}},
        {"\\W \\K \\N?", "a b 1 c", {{4, 5}}},
        // \K holds at the end of the input: the greedy run keeps the word, the match is empty.
        {"a .* \\K b?", "a b b", {}},
    };
    for (const Case& c : cases) {
        const auto pattern = fixtures::parsed(c.pattern);
        const auto tokens = lexer::lex(c.text);
        EXPECT_EQ(show(set_scan(pattern, c.text, tokens)), show(c.want)) << c.pattern;
        if (auto single = nfa::scan_nfa_over(pattern, c.text, tokens)) {
            EXPECT_EQ(show(*single), show(c.want)) << c.pattern;
        }
    }
    // A register only read, never bound, is listed on neither road.
    const std::string text = "x y";
    const auto tokens = lexer::lex(text);
    const auto pattern = fixtures::parsed("\\W:b =c??");
    const auto spans = set_scan(pattern, text, tokens);
    const auto by_set = engine::set_road::captures(pattern, text, tokens, spans, false);
    const auto by_single = nfa::captures_over(pattern, text, tokens, spans);
    ASSERT_TRUE(by_single);
    ASSERT_EQ(by_set.size(), 2u);
    EXPECT_EQ(*by_set[0].names, (std::vector<std::string>{"b"}));
    EXPECT_EQ(*by_set[0].names, *(*by_single)[0].names);
}

// Many states entering a repetition whose body holds no choice: the set engine runs their
// chains one at a time, from the preferred one, and must agree with backtracking, greedy and
// lazy, with and without a bind around the run.
TEST(EnginesAgree, StatesEnteringARunWithoutChoiceAgreeWithBacktracking) {
    std::mt19937 rng(404);
    static const char* words[] = {"a", "b", "1", "22", "a", "a"};
    const char* patterns[] = {"(\\W | . \\W) .*? \\N",      "(. | . .) (\\W \\W)* \\N",
                              "\\W{1,3} (. \\W)*? 1",          "(.*?:d)*? \\N",
                              "(\\W | \\W \\W | .) (.:x)+ b", "((a | . a) .*:d) \\N",
                              "(\\W+? | \\N) (\\W . )+? \\N"};
    size_t matched = 0;
    for (const char* src : patterns) {
        const auto pattern = fixtures::parsed(src);
        for (int round = 0; round < 60; ++round) {
            std::string text;
            const int n = static_cast<int>(rng() % 12);
            for (int i = 0; i < n; ++i) text += std::string(i ? " " : "") + words[rng() % 6];
            const auto want = set_engine_against_backtracking(pattern, src, text);
            ASSERT_FALSE(HasFailure());
            matched += !want.empty();
        }
    }
    EXPECT_GT(matched, 100u);
}

std::string words(const char* word, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += std::string(i ? " " : "") + word;
    return s;
}

// The set engine's answer against the single-pass engine's (spans and registers) where that one
// runs the pattern, else against backtracking (which reads no register). `knobs`: the set engine's
// road.
void set_engine_agrees(const std::string& src, const std::string& text, const set_engine::TestKnobs& knobs = {}) {
    SCOPED_TRACE(src + " over \"" + text.substr(0, 40) + "\"");
    const auto pattern = fixtures::parsed(src);
    const auto tokens = lexer::lex(text);
    const auto set = set_scan(pattern, text, tokens, false, knobs);
    if (auto single = nfa::scan_nfa_over(pattern, text, tokens)) {
        ASSERT_EQ(show(set), show(*single));
        const auto by_single = nfa::captures_over(pattern, text, tokens, set);
        ASSERT_TRUE(by_single);
        EXPECT_EQ(register_spans(fixtures::set_captures(pattern, text, tokens, set, false, knobs)),
                  register_spans(*by_single));
    } else {
        EXPECT_EQ(show(set), show(fixtures::reference_scan(pattern, text, tokens,
                                                            nfa::Stitched::significant_of(tokens))));
    }
}

// Reduced forms of patterns a fuzzer found the set engine slow on (many seconds on a few hundred
// tokens); each now runs in milliseconds and must keep the engines' one answer.
TEST(EnginesAgree, FormsOnceSlowOnTheSetEngineKeepTheirAnswer) {
    const std::string mixed = "a 1 b a 22 a b 1 a a b 22 1 a b a";
    // Registers bound but never read multiplied the states: one per binding of each.
    for (const char* src : {"(\\H | (((.* | a) | (.):c)+ | (=b)*:b):c)* =b?", "(((. | =b):c)+ | (.):b)* =b",
                            "((\\W | =b):c | (. \\W):b)* (\\N:d)? =b?"}) {
        set_engine_agrees(src, words("a", 120));
        set_engine_agrees(src, mixed);
    }
    // Alternations and look-aheads nested under repetitions, level after level: each level ran
    // the next once per state of its frontier, a cost multiplied at every level.
    auto nest = [](const char* wrap, int depth) {
        std::string p = "a";
        for (int i = 0; i < depth; ++i) {
            const std::string w = wrap;
            p = w.substr(0, w.find('%')) + p + w.substr(w.find('%') + 1);
        }
        return p;
    };
    const std::string many = words("a", 80);
    for (const char* wrap : {"(\\W (% || a))*", "(\\W (% |> a))*", "(\\W ~(%))*", "(\\W (% |> b) || a)*"}) {
        set_engine_agrees(nest(wrap, 3), mixed);
        set_engine_agrees(nest(wrap, 3), "a b a a 1 a b");
        // Every level takes words as long as there are: one match over the whole input.
        const std::string deep = nest(wrap, 40);
        EXPECT_EQ(show(set_scan(fixtures::parsed(deep), many, lexer::lex(many))),
                  show({Span{0, static_cast<uint32_t>(many.size())}}))
            << deep;
    }
    // A count in the billions over a body that can match empty, whose states stood still as a
    // set while their listing rotated by one place a pass: it ran the whole count.
    {
        const std::string text("xhttp://x.io/a\077b=c\0123.2GB\011; 10.0.0.1\012\000 \134 \177  ::1\342\200\250\303\251\011\177\011w7\011] 99999999999999999999999\342\200\250a@b.io $5 {\342\200\250a@b.io,\012x\012\0125ms\015\012GET\302\2405ms +1 555 0100\342\200\250\134 (\015\012v1.2.3-rc1 v1.2.3-rc1 10.0.0.0/8 [\012\000 \134\342\200\250", 184);
        const std::string body = "($ || \\I || \\P?)";
        std::string forty;
        for (int k = 0; k < 40; ++k) forty += (k ? " " : "") + body;
        const auto tokens = lexer::lex(text);
        const auto got = set_scan(fixtures::parsed(body + "{4294967295}"), text, tokens);
        EXPECT_EQ(show(got), show(set_scan(fixtures::parsed(forty), text, tokens)));
        EXPECT_GE(got.size(), 3u);
    }
    // A count over a body that can match empty, reached from a few states at every pass of the
    // repetition around it, each a token further on than the last: never known to the memo, it
    // ran its passes to the input's end from every start.
    for (const char* src : {"((~(b) |> a){100} | a?? | \\s)+", "((b? |> a){150} | a?? | \\s)+"}) {
        set_engine_agrees(src, words("a", 120));
        set_engine_agrees(src, words("a", 160));
    }
    // A lazy plus inside a committed alternation walked to the input's end from each state
    // apart; and a bind inside a count that owes empty passes kept the waiting fixpoint off,
    // though a scan keeps no list of bindings.
    for (const char* src : {"(((\\N{100}:c){0,3} | (a+? |> \\N)){3,5}?)*", "((a+? |> \\N) b?)*"}) {
        set_engine_agrees(src, words("a", 60));
        set_engine_agrees(src, mixed);
    }
    // States entering a bounded repetition of a body without a choice: the one further along
    // its count must not stop one that meets it with passes left.
    for (const char* src : {"((x | x a) a? b || q)", "((x | x a) a{0,2}? b || q)", "((x | x a a) a{1,2} b |> q)"}) {
        set_engine_agrees(src, "x a a b");
        set_engine_agrees(src, "x a a a b x a b");
    }
}

// Generated patterns against backtracking: a leaf inside one to `most_depth` wraps ("%" marks
// where the inner level goes), a third of them followed by `\N`, over texts of fewer than
// `most_words` words. Counts the cases that matched and the matches longer than six bytes.
struct NestTally {
    size_t matched = 0, long_matches = 0;
};
NestTally wrapped_nests_against_backtracking(uint32_t seed, int rounds, std::span<const char* const> leaves,
                                             std::span<const char* const> wraps, int most_depth,
                                             std::span<const char* const> words, int most_words,
                                             const set_engine::TestKnobs& knobs = {}) {
    std::mt19937 rng(seed);
    NestTally tally;
    for (int round = 0; round < rounds && !::testing::Test::HasFailure(); ++round) {
        std::string src = leaves[rng() % leaves.size()];
        const int depth = 1 + static_cast<int>(rng() % most_depth);
        for (int d = 0; d < depth; ++d) {
            const std::string w = wraps[rng() % wraps.size()];
            src = w.substr(0, w.find('%')) + src + w.substr(w.find('%') + 1);
        }
        if (rng() % 3 == 0) src += " \\N";
        const auto pattern = fixtures::parsed(src);
        std::string text;
        const int n = static_cast<int>(rng() % most_words);
        for (int i = 0; i < n; ++i) text += std::string(i ? " " : "") + words[rng() % words.size()];
        const auto want = set_engine_against_backtracking(pattern, src, text, 0, knobs);
        tally.matched += !want.empty();
        for (const Span& m : want) tally.long_matches += m.end - m.start > 6;
    }
    return tally;
}

// Longest and committed alternations, look-aheads and atomic groups wrapped in one another under
// repetitions, a few levels deep, against backtracking: where states go through an alternation
// together and their paths are cut back to the entry and the end, the preferred match must not
// move. The inputs are short enough for backtracking over nested repetitions.
TEST(EnginesAgree, NestedAlternationsAndLooksUnderRepetitionsAgreeWithBacktracking) {
    static const char* const leaves[] = {"a", "\\W", "\\N", ".", "b"};
    static const char* const wraps[] = {"(\\W (% || a))*",   "(\\W (% || a) |> b)*", "(\\W ~(%))*",
                                        "(% || \\W \\W)+", "(. (% | \\N))*?",      "(?>(%)+)",
                                        "(% |> \\N)*",       "((% || .) \\N?)*",     "((\\N | (%)) || . .){0,3}",
                                        "(. ~(% b))*",         "((% \\N |> .) \\W)*"};
    static const char* const words[] = {"a", "b", "1", "a", "22", "a"};
    const NestTally got = wrapped_nests_against_backtracking(4949, 800, leaves, wraps, 3, words, 10);
    EXPECT_GT(got.matched, 400u);
    EXPECT_GT(got.long_matches, 150u);
}

// A repetition over a body with many outcomes per state (a lazy repetition inside) reaches
// every later position at its first pass along a worse way than the one it finds later; the
// states a better one may still reach wait for it instead of being passed again and again. The
// `\W{65}` branch never matches these inputs; with the ordered walk off, the vectors answer. One
// wrap only: backtracking takes exponential time over nested repetitions that match empty.
TEST(EnginesAgree, StatesWaitingForABetterWayAgreeWithBacktracking) {
    static const char* const leaves[] = {"a", "\\W", "\\N", ".", "b", "\\P?"};
    static const char* const wraps[] = {"((%)*?:x | \\W{65})*",    "((% | \\P?)*? | \\W{65})+",
                                        "(% (\\N? | a)*?:y | \\W{65})*", "((%)+? =x? | \\W{65})*",
                                        "(% | . .)*?",               "((% | \\W{65})*:x)?"};
    static const char* const words[] = {"a", "b", "1", "a", ",", "a"};
    set_engine::UNROLLED = {};
    const NestTally got =
        wrapped_nests_against_backtracking(5353, 2000, leaves, wraps, 1, words, 12, fixtures::walk_off());
    EXPECT_GT(got.matched, 700u);
    EXPECT_GT(got.long_matches, 150u);
    // The road under test ran.
    EXPECT_GT(set_engine::UNROLLED.waited, 1500u);
}

// Many states entering one repetition, most of them behind a better one (the ends of a lazy
// repetition, each taking one token more than the last), run one at a time from the preferred
// one: a later one stops at once where an earlier one has been. Where the preferred ones stand
// last (the ends of a greedy one) they run together. Short inputs: backtracking takes
// exponential time over these. With the ordered walk off, the vectors answer.
TEST(EnginesAgree, StatesEnteringARepetitionOneAtATimeAgreeWithBacktracking) {
    static const char* const leaves[] = {"a", "\\W", "\\N", ".", "b", "\\P?"};
    static const char* const wraps[] = {"(((% | \\P?)*? | \\W{65}){2}:x)*+", "(((% | \\P?)* | \\W{65}){2}:x)*",
                                        "((%)*? (a | \\P?)*? | \\W{65})*", "((% | \\P?)*? (\\N | \\W{65}))+?"};
    static const char* const words[] = {"a", "b", "1", "a", ",", "a"};
    const NestTally got =
        wrapped_nests_against_backtracking(5454, 800, leaves, wraps, 1, words, 7, fixtures::walk_off());
    EXPECT_GT(got.matched, 200u);
    EXPECT_GT(got.long_matches, 15u);
}

// Repetitions nested two and three deep, mostly lazy, whose bodies bind registers (plain and
// list binds) that leaves further in read back: the set engine resolves these by merging states
// that differ only in a register nobody reads later, or only in how a lazy pass got there, and a
// merge that keeps the wrong one moves the answer. Against backtracking, which keeps every way.
struct NestedLazyGen : Dice {
    std::string leaf() {
        static const char* leaves[] = {".", "\\W", "a", "b", "\\N", "=x", "=y", "."};
        return leaves[pick(8)];
    }
    std::string item(int depth) { return depth > 0 && pick(2) == 0 ? repeat(depth - 1) : leaf(); }
    std::string body(int depth) {
        std::string s = item(depth);
        if (pick(3) == 0) s += " " + item(depth);
        if (pick(4) == 0) s = "(" + s + " | " + item(depth) + ")";
        return s;
    }
    std::string repeat(int depth) {
        static const char* q[] = {"*?", "*?", "+?", "??", "{0,2}?", "{1,3}?", "*", "+"};
        std::string s = "(" + body(depth) + ")" + q[pick(8)];
        if (pick(3) != 0) s = "(" + s + ")" + (pick(3) == 0 ? "::" : ":") + (pick(2) == 0 ? "x" : "y");
        return s;
    }
    std::string pattern() {
        std::string s = repeat(1 + static_cast<int>(pick(2)));
        if (pick(3) != 0) s += " " + leaf();
        return s;
    }
    std::string input() {
        static const char* const words[] = {"a", "b", "1", "a", "b", "a"};
        return sentence(words, 9);
    }
};

TEST(EnginesAgree, NestedLazyRepetitionsWithBindsAndReadsAgreeWithBacktracking) {
    NestedLazyGen g{std::mt19937(4949)};
    const Tally got = generated_against_backtracking(g, 1500);
    ASSERT_FALSE(HasFailure());
    EXPECT_GT(got.compared, 1400u);
    EXPECT_GT(got.reading, 600u);
    EXPECT_GT(got.matched, 500u);
    // The shapes whose cost once grew far faster than their input, on inputs that take them
    // through many passes.
    const std::vector<std::pair<const char*, std::string>> grown = {
        {"(.*?:d)*? \\I", "10.0.0.1 a b a 10.0.0.1"},
        {"(=b | (.*?):a)*? \\N", "x x b x 1"},
        {"((. | =a)*::a)*?", "a a b a a"},
        {"((. | =a)*::a)*? b", "a a b a a b"},
    };
    for (const auto& [src, text] : grown) set_engine_agrees(src, text);
}

// Greedy repetitions and counts over lazy ones (and ordered alternations and atomic groups around
// them), with or without items after: where every way through the opening prefers to take nothing, an
// attempt settles on that way without walking the nest, and only where the rest holds from the
// start. Shapes that look alike but must take a token (`+?`, `{1,2}?`, a lazy branch placed
// second) sit among them, so a shortcut taken one step too far moves an answer.
struct LazyInsideGreedyGen : Dice {
    std::string leaf() {
        static const char* leaves[] = {"a", "b", "\\W", "\\N", ".", "a b"};
        return leaves[pick(6)];
    }
    std::string body(int depth) {
        std::string s = depth > 0 && pick(2) == 0 ? nest(depth - 1) : leaf();
        if (pick(3) == 0) s = "(" + s + " | " + leaf() + ")";
        return s;
    }
    // Binds (never read) around a lazy group or a nest: a pass that binds and takes nothing.
    std::string bound(std::string s) { return pick(4) == 0 ? "(" + s + "):" + (pick(2) == 0 ? "x" : "y") : s; }
    std::string lazy(int depth) {
        static const char* q[] = {"*?", "*?", "??", "{0,2}?", "+?", "{1,2}?"};
        return bound("(" + body(depth) + ")" + q[pick(6)]);
    }
    std::string wrapped(int depth) {
        switch (pick(6)) {
            case 0: return "(" + lazy(depth) + " | " + leaf() + ")";
            case 1: return "(" + leaf() + " | " + lazy(depth) + ")";
            case 2: return "(?>" + lazy(depth) + ")";
            case 3: return lazy(depth) + " " + lazy(depth);
            default: return lazy(depth);
        }
    }
    std::string nest(int depth) {
        static const char* q[] = {"*", "*", "+", "?", "{0,2}", "{1,2}", "*?", "+?", "{2}", "{3}", "{2,3}?"};
        return bound("(" + wrapped(depth) + ")" + q[pick(11)]);
    }
    std::string pattern() {
        std::string s = nest(static_cast<int>(pick(2)));
        if (pick(4) == 0) s = leaf() + " " + s;
        if (pick(3) == 0) s = "(" + s + ")" + (pick(2) == 0 ? "*" : "+");
        if (pick(2) == 0) s += " " + leaf();
        return s;
    }
    std::string input() {
        static const char* const words[] = {"a", "b", "1", "a", "b", "a"};
        return sentence(words, 8);
    }
};

TEST(EnginesAgree, LazyRepetitionsInsideGreedyOnesAgreeWithBacktracking) {
    // The ordered walk answers most of these attempts before the vectors run, so they are also
    // run on the vectors alone, which is where the shortcut lives.
    for (const bool walk : {true, false}) {
        SCOPED_TRACE(walk ? "with the ordered walk" : "on the vectors alone");
        LazyInsideGreedyGen g{std::mt19937(4950)};
        const Tally got = generated_against_backtracking(g, 1500, 1'000'000, {.walk_off = !walk});
        ASSERT_FALSE(HasFailure());
        EXPECT_GT(got.compared, 1400u);
        EXPECT_GT(got.matched, 500u);
    }
    for (const auto& [src, text] : std::vector<std::pair<const char*, std::string>>{
             {"((a | b)*?)*", "a b a b"},
             {"((a | b)*?)* b", "a a b a"},
             {"((\\W | \\N)*?)+ \\N", "a 1 b 2"},
             {"(?>(a*? | b)*) a", "b a a"},
             {"((a)+?)* b", "a a b"},
             {"(?>((a | b)*? | \\N)*):x", "a b 1"},
             {"(((a | b)*?)*:x)+ =x", "a b a"},
             {"(((a | b)*?)*::x) a =x", "a b a"},
             {"((a | b)*?){3} b", "a a b a"},
             {"(b{0} | a){200}", "a a a"},
             {"(b{0} | a){2,} a", "a a a"},
             {"((a*?){2}:x)+ =x", "a b a"},
             // Ordered alternations at the top: a later branch runs only where the earlier fail.
             {"[a b]? | (a | b)*", "a b a b"},
             {"c | a* b | a", "a a b a c a"},
             {"a b c | a b | a", "a b a b c a"},
             {"(b | a):x | =x", "a b a"},
         }) {
        set_engine_agrees(src, text, fixtures::walk_off());
    }
}

// A start whose attempt fails rules out the next start when one pass of the opening repetition
// takes its token and leaves the registers that steer as the next attempt starts with them: a
// bind of a register that is read does not, as the register bound there can fail what the
// next attempt, with it unbound, passes.
TEST(EnginesAgree, AFailedStartRulesOutTheNextOnlyWhereThePassLeavesItsRegisters) {
    struct Case {
        const char* pattern;
        std::string text;
        std::vector<Span> want;
    };
    const std::vector<Case> cases = {
        {"(.:x)* !~(=x) $ a", "a a", {{2, 3}}},
        {"(.:x)* !~(=x) $ a", "b a a", {{4, 5}}},
        {"(.:x)+? !~(=x) $ a", "a a a", {}},
        {"(.:x)+? !~(=x) $ a", "a b a", {{0, 5}}},
        // Unread binds in the opening repetition: a failed start rules out its whole run.
        {"(.*?:d)*? \\N", "a b c", {}},
        {"(.*?:d)*? \\N", "a b 1 c", {{0, 5}}},
        {"(=b | (.*?):a)*? \\N", "x x 1", {{0, 5}}},
    };
    for (const Case& c : cases) {
        const auto pattern = fixtures::parsed(c.pattern);
        const auto tokens = lexer::lex(c.text);
        EXPECT_EQ(show(set_scan(pattern, c.text, tokens)), show(c.want)) << c.pattern << " over \"" << c.text << "\"";
    }
}

// Large inputs: serial and parallel sweeps of the set engine, and the single-pass engine where it
// runs, over more tokens than the parallel threshold.
// A longest alternation over a run: the run's branch has an outcome at every end, and past 254
// passes each outcome's path holds a wide count, so an attempt holds a block per end at once; on a
// long run more than a thread keeps between attempts. The answers must not depend on how many
// blocks the previous scans left behind: small and large inputs in turns, each large one twice,
// counts the short inputs fall below, and one run broken by a number.
TEST(EnginesAgree, ALongestAlternationOverALongRunAnswersAlikeScanAfterScan) {
    for (const char* src : {"\\W+ || \\W", "\\W{3,} || \\W \\W", "\\W{300,} || \\W"}) {
        for (int n : {1, 2, 4, 254, 255, 299, 300, 301}) {
            set_engine_agrees(src, words("a", n));
            set_engine_agrees(src, words("a", n) + " 1 " + words("b", n / 2 + 1));
        }
    }
    const std::string large = words("a", 70'000);
    const std::string small = words("a", 600);
    const auto large_tokens = lexer::lex(large);
    const auto small_tokens = lexer::lex(small);
    for (const char* src : {"\\W+ || \\W", "\\W{300,} || \\W"}) {
        SCOPED_TRACE(src);
        const auto pattern = fixtures::parsed(src);
        const std::string whole_large = show({Span{0, static_cast<uint32_t>(large.size())}});
        const std::string whole_small = show({Span{0, static_cast<uint32_t>(small.size())}});
        for (int round = 0; round < 2; ++round) {
            EXPECT_EQ(show(set_scan(pattern, large, large_tokens, false)), whole_large);
            EXPECT_EQ(show(set_scan(pattern, large, large_tokens, false)), whole_large);
            EXPECT_EQ(show(set_scan(pattern, small, small_tokens, false)), whole_small);
        }
        if (auto single = nfa::scan_nfa_over(pattern, large, large_tokens)) { EXPECT_EQ(show(*single), whole_large); }
    }
}

// A longest alternation whose first branch ends furthest wherever the alternation ends answers as
// the same alternation taken first-match, which the single-pass engine runs: spans and registers.
// Its outcomes at one end settle by the paths the branches left them (the earlier branch, then its
// own choices), over a handful of ends and over runs of every length past that, where the ends
// are many and lie side by side, and over runs broken by a number.
TEST(EnginesAgree, ALongestAlternationWhoseFirstBranchGoesFurthestAnswersAsTheFirstMatchOne) {
    const std::pair<const char*, const char*> forms[] = {
        {"(\\W+):x || \\W", "(\\W+):x | \\W"},
        {"(\\W+):x || (\\W \\W+):y", "(\\W+):x | (\\W \\W+):y"},
        {"((\\W:x) | (\\W:y))+ || \\W", "((\\W:x) | (\\W:y))+ | \\W"},
        {"(\\W:x)+ || (\\W:y)+", "(\\W:x)+ | (\\W:y)+"},
        {"(\\W (\\W:x)?)+ || \\W \\W", "(\\W (\\W:x)?)+ | \\W \\W"},
        {"(\\W+?:x)+ || (\\W{2,}):y", "(\\W+?:x)+ | (\\W{2,}):y"},
    };
    size_t matched = 0;
    for (const auto& [longest, first] : forms) {
        const auto pattern = fixtures::parsed(longest);
        const auto first_match = fixtures::parsed(first);
        for (int n : {1, 2, 3, 8, 15, 16, 17, 18, 40, 254, 255, 256, 300}) {
            for (const std::string& text : {words("a", n), words("a", n) + " 1 " + words("b", n / 2 + 1)}) {
                SCOPED_TRACE(std::string(longest) + " over " + std::to_string(n) + " words");
                const auto tokens = lexer::lex(text);
                const auto single = nfa::scan_nfa_over(first_match, text, tokens);
                ASSERT_TRUE(single.has_value());
                const auto set = set_scan(pattern, text, tokens);
                ASSERT_EQ(show(set), show(*single));
                const auto by_single = nfa::captures_over(first_match, text, tokens, set);
                ASSERT_TRUE(by_single.has_value());
                EXPECT_EQ(register_spans(fixtures::set_captures(pattern, text, tokens, set, false, {})),
                          register_spans(*by_single));
                matched += set.size();
            }
        }
    }
    EXPECT_GT(matched, 100u);
}

// States that enter a longest alternation at several places: an outcome of a later branch from a
// preferred state meets, at one end, an earlier branch's outcome from a state behind it, and takes
// its place. A lazy run before the choice makes the nearest state the preferred one, whose longer
// branch decides the match: a choice that kept the outcome met first would end it a word early.
// Few states, and a run of them past a handful, with the rest run from every state at once as
// well as from the preferred one first; then the registers of the triples it cuts.
TEST(EnginesAgree, ALongestAlternationKeepsAtEachEndTheOutcomeOfThePreferredState) {
    const set_engine::TestKnobs all_at_once{.preferred_first_off = true};
    for (const char* src : {"(\\W | \\W \\W) (\\W || \\W \\W)", "\\W{1,20}? (\\W || \\W \\W)", "\\W+? (\\W || \\W \\W)",
                            "\\W{2,}? (\\W || \\W \\W || \\W \\W \\W)"}) {
        for (int n : {1, 2, 3, 4, 5, 7, 20, 23, 40, 300}) {
            for (const std::string& text : {words("a", n), words("a", n) + " 1 " + words("b", n / 3 + 1)}) {
                set_engine_agrees(src, text);
                set_engine_agrees(src, text, all_at_once);
            }
        }
    }
    const auto pattern = fixtures::parsed("(\\W+?):x (\\W || \\W \\W):y");
    for (int n : {1, 2, 3, 17, 40, 301}) {
        SCOPED_TRACE(n);
        const std::string text = words("a", n);
        const auto tokens = lexer::lex(text);
        const auto spans = set_scan(pattern, text, tokens);
        // Every match takes one word, then the two after it where there are two.
        std::vector<std::vector<Span>> want;
        for (int i = 0; i + 1 < n; i += 3) {
            const auto at = [](int word) { return static_cast<uint32_t>(2 * word); };
            const int last = std::min(i + 2, n - 1);
            want.push_back({Span{at(i), at(i) + 1}, Span{at(i + 1), at(last) + 1}});
        }
        EXPECT_EQ(register_spans(fixtures::set_captures(pattern, text, tokens, spans, false, {})), want);
    }
}

TEST(EnginesAgree, LargeInputsGiveOneAnswerOnEveryRoad) {
    std::mt19937 rng(77);
    static const char* words[] = {"a", "b", "1", "22", "a", "b", "a", "(", ")"};
    std::string text;
    for (int i = 0; i < 32'000; ++i) {
        if (i > 0) text += (rng() % 50 == 0) ? "\n" : " ";
        text += words[rng() % 9];
    }
    const auto tokens = lexer::lex(text);
    ASSERT_GE(tokens.size(), 30'000u);
    for (const char* src : {"(\\W:x) =x", "\\W+ || \\W", "(?>\\W+) \\N", "\\W* \\N | \\W", "(a | b)*+ 1",
                            "(\\W || \\W \\W) \\N", "(a b |> a) \\N?", "\\B", "\\W{2,3}? (\\N)?", "^ \\W",
                            // One attempt across the whole input: preference paths tens of
                            // thousands of bytes long, a choice byte or a wide end count per pass.
                            "(\\W | \\N | .)* a", "((\\W | .):x)* =x", "(\\W || \\N || . .)+ \\N"}) {
        const auto pattern = fixtures::parsed(src);
        const auto serial = set_scan(pattern, text, tokens, false);
        EXPECT_EQ(show(set_scan(pattern, text, tokens, true)), show(serial)) << src;
        if (auto single = nfa::scan_nfa_over(pattern, text, tokens)) {
            EXPECT_EQ(show(*single), show(serial)) << src;
        }
        EXPECT_FALSE(serial.empty()) << src;
    }
}

// The set engine's first match, its attempts stopped at the first start that matches, is the first
// span of its whole scan: with and without the needs read off the tree once, over generated
// patterns with committing forms, chains from a leading \G (which an empty match carries on) and
// \K, and over an input long enough for the sweep across the cores.
TEST(EnginesAgree, TheFirstMatchIsTheWholeScansFirstSpan) {
    Gen g{std::mt19937(7301)};
    g.committing = true;
    g.chains = true;
    size_t compared = 0, matched = 0;
    for (int round = 0; round < 5000 && !HasFailure(); ++round) {
        const std::string src = g.pattern(3);
        auto parsed = parser::parse(src);
        if (!parsed.is_ok()) continue;
        const ast::Pattern pattern = std::move(parsed).value();
        const engine::AnalysisNeeds needs = engine::AnalysisNeeds::of(pattern);
        const std::string text = g.input(8);
        const std::vector<Span> whole = engine::set_road::scan_whole(pattern, text, &needs);
        const std::optional<Span> want = whole.empty() ? std::nullopt : std::optional<Span>(whole.front());
        EXPECT_EQ(show_first(engine::set_road::first_whole(pattern, text, &needs)), show_first(want))
            << src << " over \"" << text << "\"";
        EXPECT_EQ(show_first(engine::set_road::first_whole(pattern, text)), show_first(want))
            << src << " over \"" << text << "\"";
        ++compared;
        matched += want.has_value();
    }
    EXPECT_GT(compared, 2400u);
    EXPECT_GT(matched, 850u);
    EXPECT_LT(matched, compared);

    std::string text;
    for (int i = 0; i < 3000; ++i) text += i % 7 == 6 ? "b 22 " : "a ";
    for (const char* src : {"b \\N", "\\G a", "a \\K b", "\\N{20..30} a", "c"}) {
        const auto pattern = fixtures::parsed(src);
        const std::vector<Span> whole = engine::set_road::scan_whole(pattern, text);
        const std::optional<Span> want = whole.empty() ? std::nullopt : std::optional<Span>(whole.front());
        EXPECT_EQ(show_first(engine::set_road::first_whole(pattern, text)), show_first(want)) << src;
    }
}

// Stopped at its first match, the sweep keeps the whole scan's phases, and an explanation counts the
// starts it looked at: up to the one that matched.
TEST(EnginesAgree, TheFirstMatchKeepsTheSweepsPhasesAndCountsItsStarts) {
    trace::clear();
    set_engine::LENT = {};
    const auto pattern = fixtures::parsed("\\W");
    {
        trace::Hold hold;
        EXPECT_EQ(show_first(engine::set_road::first_whole(pattern, "1 a 2 b")), "[2, 3)");
    }
    std::vector<std::string> phases;
    for (const auto& p : trace::drain_phases()) phases.push_back(p.name);
    EXPECT_EQ(phases, (std::vector<std::string>{"its lex, stitched", "its axis fields", "its sweep: an attempt a start",
                                                "its sweep: the leftmost selection", "its sweep over the anchors",
                                                "the set engine"}));
    std::map<std::string, uint64_t> counts;
    for (const auto& c : trace::drain_counts()) counts[c.label] += c.value;
    EXPECT_EQ(counts["the sweep: starts the fan-out walks"], 3u);
    EXPECT_EQ(counts["the sweep: starts skipped as whitespace"], 1u);
    EXPECT_EQ(counts["the sweep: starts the opening kind refuses"], 1u);
    EXPECT_EQ(counts["the sweep: attempts made"], 1u);
    EXPECT_EQ(counts["the sweep: attempts that match"], 1u);
    trace::clear();
}

// A count larger than the input can ever satisfy or exhaust must answer as a small count that is
// still out of reach there: `{0,4294967295}` as `{0,40}` over fewer than 40 tokens, and a
// minimum in the billions as one of 40, which fails as surely. Spans and registers alike, with
// binds, back-references and committing forms in the body.
TEST(EnginesAgree, HugeCountsAnswerAsTheSmallCountsTheInputCannotTellApart) {
    Gen g{std::mt19937(4294)};
    g.committing = true;
    size_t compared = 0, matched = 0;
    for (int round = 0; round < 600; ++round) {
        const std::string body = "(" + g.node(2) + ")";
        auto parsed = parser::parse(body);
        if (!parsed.is_ok() || parsed.value().min_tokens() == 0) continue;
        const std::string text = g.input(12);
        const auto tokens = lexer::lex(text);
        ASSERT_LT(tokens.size(), 40u);
        for (const char* form : {"%{0,N}", "%{0,N}?", "%{2,N} \\W?", "%{N} | \\W", "(%{N} || \\N) %{1,N}"}) {
            auto with = [&](const char* count) {
                std::string p;
                for (const char* c = form; *c; ++c) {
                    if (*c == '%') p += body;
                    else if (*c == 'N') p += count;
                    else p += *c;
                }
                return p;
            };
            const std::string huge = with("4294967295"), small = with("40");
            SCOPED_TRACE(huge + " over \"" + text + "\"");
            const auto hp = fixtures::parsed(huge), sp = fixtures::parsed(small);
            matched += answers_alike(hp, sp, text, tokens);
            ASSERT_FALSE(HasFailure());
            ++compared;
        }
    }
    EXPECT_GT(compared, 1000u);
    EXPECT_GT(matched, 300u);
}

// A counted repeat against the same body written out that many times: the repeat drops states
// that cannot finish its passes in the tokens left, which must never drop one that could, at
// counts around the input's length.
TEST(EnginesAgree, ACountedRepeatAnswersAsItsBodyWrittenOut) {
    Gen g{std::mt19937(4848)};
    g.registers = false;
    g.committing = true;
    size_t compared = 0, matched = 0, empty_bodies = 0;
    for (int round = 0; round < 400; ++round) {
        const std::string body = "(" + g.node(2) + ")";
        if (!parser::parse(body).is_ok()) continue;
        const std::string text = g.input(7);
        const auto tokens = lexer::lex(text);
        std::string copies;
        for (int k = 1; k <= 8; ++k) {
            copies += (k > 1 ? " " : "") + body;
            for (const std::string& pair :
                 {body + "{" + std::to_string(k) + "}\n" + copies,
                  body + "{" + std::to_string(k) + "," + std::to_string(k + 1) + "} \\N?\n" + copies + " " + body +
                      "? \\N?"}) {
                const std::string counted = pair.substr(0, pair.find('\n'));
                const std::string written = pair.substr(pair.find('\n') + 1);
                const auto got = set_scan(fixtures::parsed(counted), text, tokens);
                ASSERT_EQ(show(got), show(set_scan(fixtures::parsed(written), text, tokens)))
                    << counted << " over \"" << text << "\"";
                ++compared;
                matched += !got.empty();
            }
        }
        // A body that can match empty under a count in the billions stops its passes once the
        // states stand still; written out forty times over fewer than twenty tokens, it has passed
        // that point long before the last copy.
        if (fixtures::parsed(body).min_tokens() == 0) {
            std::string forty;
            for (int k = 0; k < 40; ++k) forty += (k ? " " : "") + body;
            const std::string huge = body + "{4294967295}";
            const auto got = set_scan(fixtures::parsed(huge), text, tokens);
            ASSERT_EQ(show(got), show(set_scan(fixtures::parsed(forty), text, tokens)))
                << huge << " over \"" << text << "\"";
            ++empty_bodies;
        }
    }
    EXPECT_GT(compared, 2000u);
    EXPECT_GT(matched, 500u);
    EXPECT_GT(empty_bodies, 50u);
}

// A count over a body that can match empty runs its passes only on the states that still move,
// setting aside the ones a pass hands back as they were: against the body written out as many
// times, which runs every pass over every state, spans and registers alike, over inputs long
// enough that most states are set aside long before the count runs out. A count in the billions
// answers as the body written out past where the states stand still.
TEST(EnginesAgree, ACountOverABodyThatMatchesEmptyAnswersAsItsBodyWrittenOut) {
    // Greedy and lazy bodies, binds read and unread, ways of one and two tokens; then generated ones.
    // (`?\?` keeps two question marks from reading as a trigraph.)
    static const char* const shapes[] = {"(a?)",         "(a?\?)",       "((a?):x)",      "((a?\?):x =x?)",
                                         "((a:x)?\? =x?)", "(a?\? b?)",    "((a | b b)?\?)", "((b | a a)?)",
                                         "((a | b)?:x)",  "(\\W?\? \\N?)", "((.)?\? (a)?)",  "(a? | b)"};
    Gen g{std::mt19937(5050)};
    g.committing = true;
    set_engine::OWED = {};
    size_t compared = 0, matched = 0;
    for (int round = 0; round < 600; ++round) {
        const std::string body = round < 240 ? shapes[round % 12] : "(" + g.node(2) + ")";
        auto parsed = parser::parse(body);
        if (!parsed.is_ok() || parsed.value().min_tokens() != 0) continue;
        const std::string text = g.input(16);
        const auto tokens = lexer::lex(text);
        const size_t count = 2 * tokens.size() + 4;
        std::string copies;
        for (size_t k = 0; k < count; ++k) copies += (k ? " " : "") + body;
        const std::string n = std::to_string(count);
        // Where the passes end shows in the bind around them, which what follows can take up.
        const std::pair<std::string, std::string> pairs[] = {
            {body + "{" + n + "}", copies},
            {body + "{" + n + "} =x", copies + " =x"},
            {"(" + body + "{" + n + "}):z \\W*", "(" + copies + "):z \\W*"},
            {"(" + body + "{" + n + "}):z \\W*? =x", "(" + copies + "):z \\W*? =x"},
            {"\\W? " + body + "{" + n + "," + std::to_string(count + 1) + "}? \\N",
             "\\W? " + copies + " " + body + "?? \\N"},
            {"(" + body + "{4294967295}):z \\W?", "(" + copies + "):z \\W?"},
        };
        for (const auto& [counted, written] : pairs) {
            SCOPED_TRACE(counted + " over \"" + text + "\"");
            const auto cp = fixtures::parsed(counted), wp = fixtures::parsed(written);
            matched += answers_alike(cp, wp, text, tokens);
            ASSERT_FALSE(HasFailure());
            ++compared;
        }
    }
    EXPECT_GT(compared, 1500u);
    EXPECT_GT(matched, 800u);
    // The road under test ran, set states aside, and mostly saw it through.
    EXPECT_GT(set_engine::OWED.set_aside, 1000u);
    EXPECT_LT(set_engine::OWED.given_up * 2, set_engine::OWED.runs);
}

// Past the input, some counts' states come back the same at every pass while their order goes
// round a cycle (here a state kept at the start by `\A` feeds every other, and two orders take
// turns), so they never stand still; such a count runs only its remainder modulo the cycle.
// Against the body written out as many times, at counts of every remainder past the cycle's
// start, spans and registers alike.
TEST(EnginesAgree, ACountWhoseOrdersGoRoundACycleAnswersAsItsBodyWrittenOut) {
    static const char* const shapes[] = {"((\\A | .{0,9} | \\s){2} | \\S+)", "(((\\A | .{0,9} | \\s){2} | \\S+):x)",
                                         "((\\A | .* | \\s){2} | \\N+)", "(((\\A | .{0,9}):x | \\s){2} | \\S+ =x?)"};
    // A line break and a no-break space make the cycle; the plain texts keep to the usual road.
    static const char* const texts[] = {"a\nb\u00a0c", ".\r\n3.2GB\u00a0 h", "x 1\n2\u00a0 y", "a 1 b 2", "a"};
    set_engine::OWED = {};
    size_t compared = 0, matched = 0;
    for (const char* body : shapes) {
        for (const char* text : texts) {
            const auto tokens = lexer::lex(text);
            std::string copies;
            // Counts past the ordered walk's, which makes every pass.
            for (size_t count = 1; count <= 70; ++count) {
                copies += (count > 1 ? " " : "") + std::string(body);
                if (count < 65) continue;
                const std::string counted = std::string(body) + "{" + std::to_string(count) + "}";
                // Opening the pattern, a count whose preferred passes soon take nothing is answered
                // by following them; behind a look-ahead it runs on the vectors, where the cycles are.
                for (const auto& [c, w] : {std::pair{counted, copies},
                                           {"~(.) (" + counted + "):z \\W?", "~(.) (" + copies + "):z \\W?"}}) {
                    SCOPED_TRACE(c + " over \"" + text + "\"");
                    const auto cp = fixtures::parsed(c), wp = fixtures::parsed(w);
                    matched += answers_alike(cp, wp, text, tokens);
                    ASSERT_FALSE(HasFailure());
                    ++compared;
                }
            }
        }
    }
    EXPECT_GT(matched, compared / 2);
    // The cycles were found, not run out.
    EXPECT_GT(set_engine::OWED.cycles, 20u);
}

// A count whose least and most agree over a body that binds what a later atom reads: the passes
// set states aside, the count hands a state or two for every token to a fixpoint with no pass
// left, and the read picks among them by the text bound. Against backtracking (spans) and the
// body written out (spans and registers), at counts below, at and past the input's words, serial
// and parallel, so inputs shorter than the count's least pass through the passes that take nothing.
TEST(EnginesAgree, ACountThatBindsWhatItReadsAgreesWithBacktracking) {
    // (`?\?` keeps two question marks from reading as a trigraph.)
    static const char* const bodies[] = {"((a?):x)", "((a?\?):x)", "((a | b)?:x)", "((a?):x (b?):y)", "((.?):x)"};
    static const char* const reads[] = {"=x", "=x =x?", "=x? \\N", "(=x | b)"};
    static const char* const texts[] = {"",          "a",      "a a",         "b",           "a b",
                                        "a a a",     "b a a",  "a b a b a b", "a a a a a a", "b b a a a b a a a",
                                        "a a b a a", "x a a y"};
    size_t compared = 0, matched = 0, written_out = 0;
    for (const char* body : bodies) {
        for (const char* read : reads) {
            for (size_t count : {1u, 2u, 3u, 5u, 9u, 14u}) {
                const std::string counted = std::string(body) + "{" + std::to_string(count) + "} " + read;
                std::string copies;
                for (size_t k = 0; k < count; ++k) copies += (k ? " " : "") + std::string(body);
                const std::string written = copies + " " + read;
                const ast::Pattern cp = fixtures::parsed(counted);
                const ast::Pattern wp = fixtures::parsed(written);
                for (const char* text : texts) {
                    SCOPED_TRACE(counted + " over \"" + text + "\"");
                    const auto tokens = lexer::lex(text);
                    try {
                        // The ordered walk answers most of these; with it off, the vectors do.
                        const auto want = set_engine_against_backtracking(cp, counted, text, 2'000'000);
                        ASSERT_EQ(show(set_scan(cp, text, tokens, false, fixtures::walk_off())), show(want));
                        ASSERT_EQ(show(set_scan(cp, text, tokens, true)), show(want));
                        matched += !want.empty();
                        ++compared;
                    } catch (const fixtures::ReferenceOverrun&) {
                        // Backtracking ran past its budget; the body written out still answers.
                    }
                    answers_alike(cp, wp, text, tokens);
                    ASSERT_FALSE(HasFailure());
                    ++written_out;
                }
            }
        }
    }
    EXPECT_GT(compared, 1000u);
    EXPECT_GT(matched, 300u);
    EXPECT_EQ(written_out, 5u * 4u * 6u * 12u);
    // Past the input's words the states the passes hand back are set aside, many at a time.
    const std::string long_text = [] {
        std::string t;
        for (int k = 0; k < 300; ++k) t += k % 7 == 3 ? "b a " : "a ";
        return t;
    }();
    const auto tokens = lexer::lex(long_text);
    set_engine::OWED = {};
    for (const char* body : bodies) {
        for (size_t count : {400u, 100000u}) {
            const std::string counted = std::string(body) + "{" + std::to_string(count) + "} =x";
            SCOPED_TRACE(counted);
            const ast::Pattern cp = fixtures::parsed(counted);
            // The count past the input answers as one just past where its states stand still.
            const ast::Pattern small =
                fixtures::parsed(std::string(body) + "{" + std::to_string(tokens.size() + 2) + "} =x");
            const auto got = set_scan(cp, long_text, tokens);
            EXPECT_EQ(show(got), show(set_scan(small, long_text, tokens)));
            EXPECT_EQ(show(set_scan(cp, long_text, tokens, true)), show(got));
            EXPECT_EQ(show(set_scan(cp, long_text, tokens, false, fixtures::walk_off())), show(got));
        }
    }
    EXPECT_GT(set_engine::OWED.set_aside, 1000u);
}

// The same counts past the input over long runs: the work the body's passes do, counted in the
// state slots handed to them, grows with the input, not with its square (running every pass over
// every state, ten times the words cost a hundred times the slots). The answer is the whole run.
TEST(EnginesAgree, ACountOverABodyThatMatchesEmptyWorksInProportionToTheInput) {
    auto words = [](size_t n) {
        std::string s;
        for (size_t k = 0; k < n; ++k) s += k ? " a" : "a";
        return s;
    };
    for (const char* src : {"(a?){100000}", "((a?):x){100000} =x", "(a?){4294967295} .{3}"}) {
        SCOPED_TRACE(src);
        const auto pattern = fixtures::parsed(src);
        uint64_t slots[2] = {0, 0};
        for (size_t run = 0; run < 2; ++run) {
            const std::string text = words(run == 0 ? 200 : 2000);
            const auto tokens = lexer::lex(text);
            set_engine::UNROLLED = {};
            const auto got = set_scan(pattern, text, tokens);
            slots[run] = set_engine::UNROLLED.body_slots;
            ASSERT_FALSE(got.empty());
            EXPECT_EQ(show({got.front()}), show({Span{0, static_cast<uint32_t>(text.size())}}));
        }
        EXPECT_GT(slots[0], 200u);
        EXPECT_LE(slots[1], 12 * slots[0]);
    }
}

// Scans `huge` and `same` over 200 and 2,000 words (a `b` every `b_every`-th, after each lead):
// the answers agree and are `matches` long, and the work the huge one takes (`work`, read after
// the counters are reset) grows no faster than the input.
template <class Work>
void same_answers_in_linear_work(const char* huge, const char* same, size_t b_every,
                                 std::initializer_list<const char*> leads, std::optional<size_t> matches, Work work) {
    SCOPED_TRACE(huge);
    const auto big = fixtures::parsed(huge);
    const auto plain = fixtures::parsed(same);
    uint64_t spent[2] = {0, 0};
    for (size_t run = 0; run < 2; ++run) {
        for (const char* lead : leads) {
            std::string text = lead;
            for (size_t k = 0; k < (run == 0 ? 200u : 2000u); ++k) text += k % b_every == 3 ? "b " : "a ";
            const auto tokens = lexer::lex(text);
            set_engine::UNROLLED = {};
            set_engine::RANKED = {};
            const auto got = set_scan(big, text, tokens);
            spent[run] = std::max(spent[run], work());
            EXPECT_EQ(show(got), show(set_scan(plain, text, tokens)));
            if (matches) {
                EXPECT_EQ(got.size(), *matches);
            }
            EXPECT_FALSE(got.empty());
        }
    }
    EXPECT_LE(spent[1], 12 * std::max<uint64_t>(spent[0], 1));
}

// A count that opens the pattern over a body whose preferred outcome here takes no token (though
// the body, written out, could prefer a token elsewhere): its preferred outcome is that pass's,
// so a count in the billions answers as a small one, with work in proportion to the input.
TEST(EnginesAgree, AnOpeningCountWhoseBodyStaysPutHereAnswersAsASmallOne) {
    for (const auto& [huge, small] : std::vector<std::pair<const char*, const char*>>{
             {"(a?? b*){4294967295} a", "(a?? b*){3} a"},
             {"((a?? ((b):x)*){2,4294967295}) a", "((a?? ((b):x)*){2,3}) a"},
             {"(?>(\\W?? b?)+) \\W", "(?>(\\W?? b?)) \\W"},
         }) {
        same_answers_in_linear_work(huge, small, 7, {""}, std::nullopt, [] { return set_engine::UNROLLED.body_slots; });
    }
}

// The pattern's work (passes its repetitions unrolled) over `text(words)` and over ten times the
// words, the second at most `most_ratio` times the first, with the first's spans as they are on the
// plain road `plain` names (knobs that turn a shortcut off).
template <class Text>
void proportionate_work(const char* src, size_t words, Text text, uint64_t most_ratio,
                        const set_engine::TestKnobs& plain) {
    SCOPED_TRACE(src);
    const auto pattern = fixtures::parsed(src);
    uint64_t work[2] = {0, 0};
    for (size_t run = 0; run < 2; ++run) {
        const std::string input = text(run == 0 ? words : 10 * words);
        const auto tokens = lexer::lex(input);
        set_engine::UNROLLED = {};
        const auto got = set_scan(pattern, input, tokens);
        work[run] = set_engine::UNROLLED.iterations;
        if (run == 1) continue;
        EXPECT_EQ(show(got), show(set_scan(pattern, input, tokens, false, plain)));
    }
    EXPECT_LE(work[1], most_ratio * std::max<uint64_t>(work[0], 1));
}

// A lazy repetition at the opening, behind a choice whose first branch fails, prefers no pass:
// each attempt takes it so at once instead of running the repetition's body to the input's end
// (pass after pass of a count over runs of one word).
TEST(EnginesAgree, AnOpeningChoiceOfALazyRepetitionTakesItsPreferredWayAtOnce) {
    for (const char* src : {"=b |> ((a*?){1000})+?", "(c | ((a*? | 1{100000} | ^){100000} |> b)+?:x) a",
                            "(=b+? |> ((a{0,9}?){20})+?) a"}) {
        proportionate_work(src, 100, [](size_t words) {
            std::string text;
            for (size_t k = 0; k < words; ++k) text += k % 400 == 3 ? "c " : "a ";
            return text;
        }, 12, {.followed_passes_off = true});
    }
}

// An opening count whose body reads and binds a register, and prefers a pass that takes nothing:
// where that pass hands back the state's identity, the count's other passes do the same, so each
// attempt settles at once instead of running the count's fixpoint to the input's end (a cube of
// the input, with a state per register text at every pass).
TEST(EnginesAgree, AnOpeningCountThatReadsARegisterSettlesOnItsFirstPassThatTakesNothing) {
    for (const char* src : {"(=b{0,3} | a:b | \\T*?){100000}",
                            "(=b{0,3} | ([a b]):b | (\\T*?):c){100000}:c ((\\I+:b):c | (\\s*+)::a)"}) {
        proportionate_work(src, 30, [](size_t words) {
            std::string text;
            for (size_t k = 0; k < words; ++k) text += k % 7 == 3 ? "b " : "a ";
            return text;
        }, 12, {.followed_passes_off = true});
    }
}

// Counts whose body takes no token only by an input-start anchor: away from the start every pass
// takes tokens, so a count in the billions can be met only at the start (by standing still
// there), and every other attempt fails at once rather than after a pass per token left.
TEST(EnginesAgree, ACountWhoseBodyStandsStillOnlyAtTheStartFailsElsewhereAtOnce) {
    for (const char* huge : {"(\\A | a b){4294967295} a", "(?>(\\A | (a b)~1){4294967295}) a",
                             "(?>((?>\\A{4294967295}) | (a b)~1 | \\x{0} 1){4294967295}) a"}) {
        same_answers_in_linear_work(huge, "\\A a", 5, {"", "  ", "\n \n"}, 1u,
                                    [] { return set_engine::RANKED.extended + set_engine::RANKED.compared; });
    }
}

// The set engine's spans, registers and list bindings over the text on the road `road` names, as
// they are against those on the plain road `plain` names (the same knobs and one more shortcut
// off), as a failure naming the case where they differ; whether the pattern matched.
bool answers_as_the_plain_road(const ast::Pattern& pattern, const std::string& src, const std::string& text,
                               const set_engine::TestKnobs& road, const set_engine::TestKnobs& plain) {
    auto lists = [](const std::vector<engine::Match>& ms) {
        std::vector<engine::RegisterLists> out;
        for (const auto& m : ms) out.push_back(m.lists.value_or(engine::RegisterLists{}));
        return out;
    };
    const auto tokens = lexer::lex(text);
    const auto spans = set_scan(pattern, text, tokens, false, road);
    const auto caps = fixtures::set_captures(pattern, text, tokens, spans, true, road);
    const std::vector<Span> plain_spans = set_scan(pattern, text, tokens, false, plain);
    const auto plain_caps = fixtures::set_captures(pattern, text, tokens, plain_spans, true, plain);
    EXPECT_EQ(show(spans), show(plain_spans)) << src << " over \"" << text << "\"";
    EXPECT_EQ(register_spans(caps), register_spans(plain_caps)) << src << " over \"" << text << "\"";
    EXPECT_EQ(lists(caps), lists(plain_caps)) << src << " over \"" << text << "\"";
    return !spans.empty();
}

// A count whose least and most agree hands on the states its passes set aside as they are, a
// state or two for every token, with nothing left to merge: no two of them share an identity.
// Against the same states merged once more (spans, registers and every binding of each register
// bound inside the count), and spans against backtracking, at counts below, at and past the
// input's words, over inputs shorter than the count's least too, with the walk and without it.
TEST(EnginesAgree, ACountWithNoPassBeyondItsLeastHandsOnItsStatesAsMerged) {
    // (`?\?` keeps two question marks from reading as a trigraph.)
    static const char* const bodies[] = {"((a?):x)",        "((a?\?):x)", "((a | b)?:x)",
                                         "((a?):x (b?):y)", "((.?):x)",   "((a?)::x)"};
    static const char* const reads[] = {"=x", "=x? \\N", "(=x | b)", "\\N*"};
    const std::string long_text = [] {
        std::string t;
        for (int k = 0; k < 60; ++k) t += k % 7 == 3 ? "b a " : "a ";
        return t;
    }();
    const std::string texts[] = {
        "", "a", "a a", "b a a", "a b a b a b", "a a a a a a a a", "x a a y", "a a b a a b b a a a a", long_text};
    size_t compared = 0, matched = 0, by_backtracking = 0;
    set_engine::OWED = {};
    for (const char* body : bodies) {
        for (const char* read : reads) {
            for (size_t count : {2u, 5u, 12u, 30u, 100000u}) {
                const std::string counted = std::string(body) + "{" + std::to_string(count) + "} " + read;
                const ast::Pattern cp = fixtures::parsed(counted);
                for (const std::string& text : texts) {
                    for (const bool walk : {true, false}) {
                        const set_engine::TestKnobs road{.walk_off = !walk};
                        const set_engine::TestKnobs plain{.walk_off = !walk, .owed_told_apart_off = true};
                        matched += answers_as_the_plain_road(cp, counted, text, road, plain);
                        ASSERT_FALSE(HasFailure()) << counted << " over \"" << text << "\"";
                        ++compared;
                    }
                    if (count > 30 || text.size() > 40) continue;
                    try {
                        set_engine_against_backtracking(cp, counted, text, 2'000'000, {.walk_off = true});
                        ASSERT_FALSE(HasFailure());
                        ++by_backtracking;
                    } catch (const fixtures::ReferenceOverrun&) {}
                }
            }
        }
    }
    EXPECT_EQ(compared, 6u * 4u * 5u * 9u * 2u);
    EXPECT_GT(matched, 500u);
    EXPECT_GT(by_backtracking, 600u);
    // The passes ran on the road under test, setting states aside.
    EXPECT_GT(set_engine::OWED.set_aside, 5000u);
}

// Counts over bodies that can take nothing only where an anchor holds (line edges, first and
// repeated values): a state with fewer tokens left than passes owed, and no such place ahead,
// fails at once. Against the counts that judge their room by tokens alone, with and without the
// walk, inside atomic groups and choices, over inputs of several lines.
TEST(EnginesAgree, CountsWhoseBodyTakesNothingOnlyAtSomePlacesAnswerAsWithoutThatRoom) {
    Gen g{std::mt19937(6071)};
    g.committing = true;
    static const char* const anchors[] = {"^", "$", "@novel", "@echoed", "\\K"};
    static const char* const counts[] = {"{2}", "{3,5}", "{4}", "{12}", "{100000}", "{4294967295}", "{7,}", "{1000}?"};
    static const char* const seps[] = {" | ", " |> ", " || "};
    static const char* const words[] = {"a", "b", "1", "a", "b", "a"};
    size_t compared = 0, matched = 0;
    for (const bool walk : {true, false}) {
        const set_engine::TestKnobs road{.walk_off = !walk};
        const set_engine::TestKnobs plain{.walk_off = !walk, .still_positions_off = true};
        for (int round = 0; round < 1500 && !HasFailure(); ++round) {
            std::string still = anchors[g.pick(5)];
            if (g.pick(3) == 0) still = "(" + still + ")+?";
            if (g.pick(3) == 0) still = "(" + still + "):x";
            std::string body = g.pick(2) == 0 ? "(" + g.node(2) + seps[g.pick(3)] + still + ")"
                                              : "(" + still + seps[g.pick(3)] + g.node(2) + ")";
            if (g.pick(3) == 0) body = "(" + body + " " + g.node(1) + "?)";
            std::string src = "(" + body + ")" + counts[g.pick(8)];
            if (g.pick(2) == 0) src = "(?>" + src + ")";
            if (g.pick(3) == 0) src = "(" + src + ")+";
            if (g.pick(2) == 0) src += " " + g.node(1);
            auto parsed = parser::parse(src);
            if (!parsed.is_ok()) continue;
            const ast::Pattern pattern = std::move(parsed).value();
            std::string text;
            const uint32_t n = g.pick(24);
            for (uint32_t i = 0; i < n; ++i) text += std::string(i == 0 ? "" : g.pick(5) == 0 ? "\n" : " ") + words[g.pick(6)];
            matched += answers_as_the_plain_road(pattern, src, text, road, plain);
            ++compared;
        }
    }
    EXPECT_GT(compared, 2000u);
    EXPECT_GT(matched, 500u);
}

// An atomic group over such a count, at every start of a long input: each start with no place
// ahead where the body takes nothing fails at once, not after the count's passes to the input's
// end, so the work grows with the input and not with its cube.
TEST(EnginesAgree, AnAtomicCountOverABodyThatTakesNothingAtFewPlacesFailsElsewhereAtOnce) {
    for (const char* src : {"(?>(\\W+ |> @novel){100000})", "(?>((\\W \\A*){1,} |> (@novel+?):a){100000})",
                            "(?>(a b |> ^){4294967295}) a"}) {
        proportionate_work(src, 60, [](size_t words) {
            std::string text;
            for (size_t k = 0; k < words; ++k) text += k % 50 == 49 ? "a\n" : "a ";
            return text;
        }, 120, {.still_positions_off = true});
    }
}

// Repetitions and counts that open the pattern over bodies that can take nothing, with binds,
// list binds and registers that steer: the preferred passes followed one by one against the
// fixpoints, spans, registers and lists alike.
TEST(EnginesAgree, FollowingAnOpeningRepetitionsPassesAnswersAsItsFixpoint) {
    Gen g{std::mt19937(6061)};
    g.committing = true;
    static const char* const counts[] = {"*", "+", "?", "*?", "+?", "{2}", "{0,3}", "{1,2}?", "{3,70}", "{70}",
                                         "{4294967295}", "{2,}"};
    static const char* const empties[] = {"?", "??", "*", "{0,2}", "*?"};
    size_t compared = 0, matched = 0;
    for (const bool walk : {true, false}) {
        const set_engine::TestKnobs road{.walk_off = !walk};
        const set_engine::TestKnobs plain{.walk_off = !walk, .followed_passes_off = true};
        for (int round = 0; round < 1500 && !HasFailure(); ++round) {
            std::string body = g.node(2) + " (" + g.node(1) + ")" + empties[g.pick(5)];
            if (g.pick(3) == 0) body = "(" + body + ")::y";
            if (g.pick(4) == 0) body = "(\\A | " + body + ")";
            // A pass that takes nothing yet binds a register read by where it stands: the next
            // pass starts from another identity, and may take what this one did not.
            if (g.pick(4) == 0) body = "(=kin x | (a?" "?):x | " + body + ")";
            std::string src = "(" + body + ")" + counts[g.pick(12)];
            if (g.pick(3) == 0) src = "(" + src + "):z";
            // Behind an ordered or committed choice whose first branch may have no outcome.
            if (g.pick(4) == 0) src = "(" + g.node(1) + (g.pick(2) == 0 ? " |> " : " | ") + src + ")";
            if (g.pick(2) == 0) src += " " + g.node(2);
            auto parsed = parser::parse(src);
            if (!parsed.is_ok()) continue;
            const ast::Pattern pattern = std::move(parsed).value();
            matched += answers_as_the_plain_road(pattern, src, g.input(12), road, plain);
            ++compared;
        }
    }
    EXPECT_GT(compared, 2500u);
    EXPECT_GT(matched, 1000u);
}

// Possessive runs of every quantifier form, bare, in a group, bound or nested, opening the pattern
// or behind other items, with items after them that may or may not find a token: the preferred way
// read off the memo of runs (or followed pass by pass) must answer as the repetition's fixpoint,
// spans, registers and lists, with the walk and without it; spans against backtracking as well.
TEST(EnginesAgree, PossessiveRunsInGroupsAnswerAsTheirFixpoint) {
    Gen g{std::mt19937(9090)};
    g.committing = true;
    static const char* const bodies[] = {".",
                                         "\\W",
                                         "\\S",
                                         "\\s",
                                         "[\\W \\N]",
                                         "a",
                                         "(\\W \\s)",
                                         "(\\W):w",
                                         "(\\W \\N)",
                                         "(. \\s \\W)",
                                         "(\\W a)",
                                         "(\\W \\W)",
                                         "((\\W):w \\s)",
                                         "(\\W \\s?)",
                                         "(\\W | \\s)",
                                         "(\\W || \\s \\W)",
                                         "(a | \\W \\s)",
                                         "(\\W \\N?)",
                                         "(\\W+ \\s)",
                                         "(\\W |> \\N)",
                                         "(a | b \\W)",
                                         "(\\W (?>\\s*))",
                                         "((\\W):w | \\s)"};
    static const char* const quants[] = {"*+", "++", "?+", "{2}+", "{2,}+", "{0,3}+", "{1,2}+", "{0,}+"};
    static const char* const wraps[] = {"%", "(%)", "(%):c", "((%))", "(%)::l", "(?>%)", "(% |> b)", "(% | a)"};
    static const char* const afters[] = {"", " \\S \\s", " \\N", " \\S", " \\s \\W", " =c"};
    static const char* const texts[] = {"a b 1 c d e 2 f", "1 2 3", "a  b\n\n c 1\t d   e 2", "a", ""};
    size_t compared = 0, matched = 0, by_backtracking = 0;
    for (int round = 0; round < 3000 && !HasFailure(); ++round) {
        std::string run = std::string(bodies[g.pick(23)]) + quants[g.pick(8)];
        if (g.pick(4) == 0) run = run + " " + g.node(1);
        std::string src = wraps[g.pick(8)];
        src.replace(src.find('%'), 1, run);
        src += afters[g.pick(6)];
        if (g.pick(3) == 0) src = g.node(1) + " " + src;
        if (g.pick(4) == 0) src = "(" + src + ") " + g.node(1);
        auto parsed = parser::parse(src);
        if (!parsed.is_ok()) continue;
        const ast::Pattern pattern = std::move(parsed).value();
        const std::string text = g.pick(2) == 0 ? g.input(12) : texts[g.pick(5)];
        for (const bool walk : {true, false}) {
            // The runs read off the memo against the repetition's fixpoint, and against the passes
            // followed one by one.
            const set_engine::TestKnobs road{.walk_off = !walk};
            const set_engine::TestKnobs fixpoint{.walk_off = !walk, .greedy_chain_off = true};
            const set_engine::TestKnobs by_pass{.walk_off = !walk, .token_runs_off = true};
            matched += answers_as_the_plain_road(pattern, src, text, road, fixpoint);
            answers_as_the_plain_road(pattern, src, text, road, by_pass);
            ++compared;
        }
        // Backtracking reads the words alone: no whitespace atom, no class.
        if (src.find("\\s") != std::string::npos || src.find("\\S") != std::string::npos ||
            src.find('[') != std::string::npos)
            continue;
        try {
            set_engine_against_backtracking(pattern, src, text, 1'000'000);
            ++by_backtracking;
        } catch (const fixtures::ReferenceOverrun&) {}
    }
    EXPECT_GT(compared, 5000u);
    EXPECT_GT(by_backtracking, 500u);
    EXPECT_GT(matched, 900u);
}

// A possessive run met from every start of a scan, with nothing after it that finds a token: each
// start reads the run's end off the memo. Run afresh from every start, the run kept an exit a token
// (or walked its passes) to the input's end, the words squared, on every road.
TEST(EnginesAgree, PossessiveRunsMetFromEveryStartWorkInProportionToTheInput) {
    const char* const sources[] = {
        "((.*+) \\S \\s)",     "(?>.*) \\N",          ".{2,}+ \\N", "(\\W*+):c \\S \\s", "(.*+ |> a) \\N",
        "\\W (.{0,}+) \\N",    "((\\S?+) \\s*+) \\N", ".{3}+ \\N",  "(\\W \\s)*+ \\N",   "((\\W \\s){2,}+):c \\S \\s",
        "(\\W \\s){2,5}+ \\N", "(?>(. .)*) \\N"};
    // Runs of a body with choices keep only their end in the walk; the vectors, which keep the
    // group's whole path, still run their fixpoint from every start.
    const char* const walked[] = {"(\\W \\s?)*+ \\N", "(?>(\\W \\N?)+) \\S \\s", "((\\W |> \\s)*+) \\N",
                                  "\\W (\\W \\s?)*+ \\N"};
    std::vector<std::pair<const char*, bool>> cases;  // the source, and whether the vectors are bounded too
    for (const char* src : sources) cases.emplace_back(src, true);
    for (const char* src : walked) cases.emplace_back(src, false);
    for (const auto& [src, vectors_too] : cases) {
        for (const bool walk : {true, false}) {
            if (!walk && !vectors_too) continue;
            uint64_t work[2] = {0, 0};
            for (const size_t words : {2000u, 20000u}) {
                const std::string text = a_words(words);
                const auto tokens = lexer::lex(text);
                const uint64_t before = work::total();
                set_scan(fixtures::parsed(src), text, tokens, false, {.walk_off = !walk});
                work[words == 20000] = work::total() - before;
            }
            EXPECT_LE(work[1], 11 * work[0]) << src << (walk ? " with the walk" : " without the walk");
        }
    }
}

// Atomic groups and possessive runs opening the pattern, bare, bound, nested or two in a row, over
// bodies with choices, with items after them that may or may not find a token: an attempt whose
// rest fails from the groups' one outcome has no outcome, as the fixpoint of the whole pattern
// says (spans, registers and lists, with the walk and without it).
TEST(EnginesAgree, OpeningAtomicGroupsWhoseRestFailsAnswerAsTheWholePattern) {
    Gen g{std::mt19937(4711)};
    g.committing = true;
    static const char* const bodies[] = {"(\\W | \\s)", "(\\W || \\s)", "(\\W |> \\s)",  "(\\W | \\s | \\N)",
                                         "(\\W+ \\s)",  "(\\W \\s?)",   "(a | \\W \\s)", "((\\W):w | \\s)",
                                         "(\\W | 1)",   "(. | \\s)"};
    static const char* const quants[] = {"*+", "++", "{2,}+", "{0,3}+", "?+"};
    static const char* const wraps[] = {"%", "(%)", "(%):c", "(?>(%))", "(?>(%) b?)", "((%):c)::l"};
    static const char* const afters[] = {" \\N", " \\U", " \\S \\s", " 1", " \\W", " =c", ""};
    static const char* const texts[] = {"a b 1 c d e 2 f", "a b c", "a  b\n\n c 1\t d   e 2", "1", "a"};
    size_t compared = 0, matched = 0;
    for (int round = 0; round < 1500 && !HasFailure(); ++round) {
        auto group = [&] {
            std::string src = wraps[g.pick(6)];
            src.replace(src.find('%'), 1, std::string(bodies[g.pick(10)]) + quants[g.pick(5)]);
            return src;
        };
        std::string src = group();
        if (g.pick(3) == 0) src += " " + group();
        src += afters[g.pick(7)];
        if (g.pick(4) == 0) src += " " + g.node(1);
        auto parsed = parser::parse(src);
        if (!parsed.is_ok()) continue;
        const ast::Pattern pattern = std::move(parsed).value();
        const std::string text = g.pick(2) == 0 ? g.input(14) : texts[g.pick(5)];
        for (const bool walk : {true, false}) {
            // Against the attempt that runs every item on the vectors from its start.
            matched += answers_as_the_plain_road(pattern, src, text, {.walk_off = !walk},
                                                 {.walk_off = !walk, .followed_passes_off = true});
            ++compared;
        }
    }
    EXPECT_GT(compared, 2500u);
    EXPECT_GT(matched, 600u);
}

// Possessive runs of bodies with choices opening the pattern, met from every start of a scan with
// nothing after them that finds a token: each start takes the run's end off the memo and stops
// there. Run again on the vectors from every start whose rest failed, they cost the words squared.
TEST(EnginesAgree, OpeningPossessiveRunsWithChoicesWorkInProportionToTheInput) {
    for (const char* src :
         {"((\\W | \\s)*+) \\N", "(\\W | \\s)*+ \\N", "((\\W || \\s)*+) \\N", "((\\W | \\s | \\N)*+) \\U",
          "((\\W | \\s)*+):c \\N", "(?>(\\W | \\s)+) \\S \\N", "(\\W | \\s)++ \\N"}) {
        for (const bool walk : {true, false}) {
            uint64_t work[2] = {0, 0};
            for (const size_t words : {2000u, 20000u}) {
                const std::string text = a_words(words);
                const auto tokens = lexer::lex(text);
                const uint64_t before = work::total();
                EXPECT_TRUE(set_scan(fixtures::parsed(src), text, tokens, false, {.walk_off = !walk}).empty()) << src;
                work[words == 20000] = work::total() - before;
            }
            EXPECT_LE(work[1], 11 * work[0]) << src << (walk ? " with the walk" : " without the walk");
        }
    }
}

// A failed start rules out the rest of a run its leading repetition takes, when that repetition
// is of runs of one atom however it is written (a bounded count or a bind of an unread register
// inside it): the sweep that skips those starts against backtracking, which tries every one.
TEST(EnginesAgree, SkippingTheStartsOfALeadingRunAgreesWithBacktracking) {
    Gen g{std::mt19937(9090)};
    g.committing = true;
    static const char* runs[] = {"a*", "(a{0,3})*", "(a{0,100000}:z)*", "(a:x)+", "((a?){1,2})*", "(a{2,3})*",
                                 "(a{1,}:y)*", "(\\W{0,2})+", "(a | b)*", "(a{0,3})"};
    size_t compared = 0, matched = 0;
    for (int round = 0; round < 3000; ++round) {
        const std::string src = std::string(runs[g.pick(10)]) + " " + g.node(2);
        auto parsed = parser::parse(src);
        if (!parsed.is_ok()) continue;
        const ast::Pattern pattern = std::move(parsed).value();
        const std::string text = g.input(14);
        const auto want = set_engine_against_backtracking(pattern, src, text);
        ASSERT_FALSE(HasFailure());
        ++compared;
        matched += !want.empty();
    }
    EXPECT_GT(compared, 2000u);
    EXPECT_GT(matched, 1000u);
}

// Repetitions and choices whose ways bind afresh a register that is read after them, with reads
// before the binds and choices that bind on one way only mixed in.
struct RebindGen : Dice {
    std::string leaf() {
        static const char* l[] = {"a", "b", ".", "\\W", "a*", ".+", "b?", ".*?", "=x", "=y"};
        return l[pick(10)];
    }
    std::string part(int depth) {
        // A back-reference takes one token, so most binds take one.
        std::string s = leaf();
        if (pick(3) == 0) s = std::string("(") + (pick(2) == 0 ? "." : "\\W") + "):" + (pick(2) == 0 ? "x" : "y");
        if (depth > 0 && pick(2) == 0) s += " " + part(depth - 1);
        switch (depth > 0 ? pick(7) : 6) {
            case 0: s = "(" + s + "):x"; break;
            case 1: s = "(" + s + "):y"; break;
            case 2: s = "(" + s + " | " + part(depth - 1) + ")"; break;
            case 3: s = "(" + s + "):x " + part(depth - 1); break;
            case 4: s = "(" + part(depth - 1) + " | (" + s + "):y)"; break;
            case 5: s = "(=x " + s + "):x"; break;
            default: break;
        }
        return s;
    }
    std::string pattern() {
        static const char* q[] = {"*", "+", "?", "*?", "+?", "{2}", "{0,3}", "{1,2}?"};
        std::string s = "(" + part(2) + ")" + q[pick(8)];
        if (pick(2) == 0) s = "(" + s + " " + part(1) + ")" + q[pick(8)];
        // Two ways to one position that bind apart.
        if (pick(2) == 0) s = (pick(2) == 0 ? "((.):x . | . (.):x) " : "((.):y . | . (.):y) ") + s;
        s += pick(2) == 0 ? " =x" : " =y";
        if (pick(3) == 0) s += " " + part(1);
        return s;
    }
    std::string input() {
        static const char* const words[] = {"a", "b", "a", "b", "a", "1"};
        return sentence(words, 10);
    }
};

// A committed choice met by many states at once, each with its own binding of a register its
// first branch reads: each state commits by what it holds, then those committed alike go through
// their branch together.
struct CommitReadGen : Dice {
    std::string pattern() {
        static const char* lead[] = {"(a:x | b:x)*", "(\\W:x)*", "((a | b):x .)*?", "(. (.):x)*", "(a | b:x)* ."};
        static const char* first[] = {"(=x)+", "(=x .)*", "=x+ b", "(=x | b)+", "(. =x)+", "(=x){2,}"};
        static const char* second[] = {".", "\\W+", "a*", "(b:x)+", "1"};
        static const char* q[] = {"+", "*", "{2}", "+?", ""};
        std::string s = std::string(lead[pick(5)]) + " (" + first[pick(6)] + " |> " + second[pick(5)] + ")";
        if (pick(2) == 0) s = std::string(lead[pick(5)]) + " (" + s + ")" + q[pick(5)];
        else s += q[pick(5)];
        if (pick(2) == 0) s += pick(2) == 0 ? " =x" : " b";
        return s;
    }
    std::string input() {
        static const char* const words[] = {"a", "b", "a", "b", "1", "a"};
        return sentence(words, 10);
    }
};

TEST(EnginesAgree, ACommittedChoiceMetByManyStatesCommitsEachByItsRegisters) {
    CommitReadGen g{std::mt19937(8181)};
    const Tally got = generated_against_backtracking(g, 2500, 2'000'000, fixtures::walk_off());
    EXPECT_GT(got.compared, 2000u);
    EXPECT_GT(got.matched, 1000u);
}

// Such a choice inside a repetition, behind a run of many starting points, whose first branch is a
// count over a body that binds: one run of the count for the states committed to it at each pass,
// not one per state, with each state's own registers.
TEST(EnginesAgree, ACommittedChoiceOverACountThatBindsRunsItOncePerPass) {
    const auto pattern = fixtures::parsed("a* ((\\w:a | .{0,3}){100000} |> =a)+");
    uint64_t work[2] = {0, 0};
    for (size_t run = 0; run < 2; ++run) {
        std::string text;
        for (size_t k = 0; k < (run == 0 ? 20u : 200u); ++k) text += "a ";
        const auto tokens = lexer::lex(text);
        set_engine::RANKED = {};
        EXPECT_EQ(show(set_scan(pattern, text, tokens)), "(0," + std::to_string(text.size() - 1) + ")");
        work[run] = set_engine::RANKED.extended + set_engine::RANKED.compared;
    }
    EXPECT_LE(work[1], 30 * std::max<uint64_t>(work[0], 1));
}

// A count over one atom moves the states it is given along the run of tokens the atom accepts,
// one walk shared by the states on that run: against the passes made one at a time (spans,
// registers and lists) and against backtracking, behind leads that leave a state at many
// positions, with atoms that skip whitespace and atoms that take it, registers bound before and
// read after, bounded and lazy counts, and inputs shorter than the count's minimum.
TEST(EnginesAgree, ACountOverOneAtomWalksItsRunsAsItsPassesMadeOneByOne) {
    // Leads that list their states by position going up, going down (an alternation's longer
    // branch first) and in no order.
    static const char* const leads[] = {
        "(a?){100000}", "\\W*", "(a | b)*?", "((a?):x){3}",     "(\\W):x \\W*?",
        "(\\N | a)+",   "b?",   "",          "(\\W \\W | \\W)", "(\\W | \\W \\W \\W | . .)"};
    // The first four atoms and tails are the ones backtracking reads (whole tokens, no anchors).
    static const char* const atoms[] = {".", "\\W", "a", "\\N", "[a b]", "[^b]", "\\s", "\\S", "`[ab1]`"};
    static const char* const counts[] = {"{2}", "{3}", "{5,7}", "{7}", "{12}", "{2,}", "{4}?", "{3,5}?", "{70}"};
    static const char* const tails[] = {"", " b", " =x", " (.):y", " \\N?", " $"};
    static const char* const words[] = {"a", "b", "1", "a", "a", "b", "a"};
    Dice g{std::mt19937(9091)};
    size_t compared = 0, matched = 0, long_counts = 0, against_backtracking = 0;
    set_engine::OWED = {};
    for (const bool walk : {true, false}) {
        const set_engine::TestKnobs road{.walk_off = !walk};
        const set_engine::TestKnobs plain{.walk_off = !walk, .token_runs_off = true};
        for (int round = 0; round < 1500 && !HasFailure(); ++round) {
            const char* count = counts[g.pick(9)];
            const uint32_t lead = g.pick(10), atom = g.pick(9), tail = g.pick(6);
            std::string src = std::string(leads[lead]) + " " + atoms[atom] + count + tails[tail];
            if (g.pick(4) == 0) src = "(" + src + "):z";
            auto parsed = parser::parse(src);
            if (!parsed.is_ok()) continue;
            const ast::Pattern pattern = std::move(parsed).value();
            // Past the count of seventy only where the count is, so some inputs fall short of it.
            const bool long_count = std::string(count) == "{70}";
            const uint32_t n = long_count ? 60 + g.pick(30) : g.pick(16);
            std::string text;
            for (uint32_t i = 0; i < n; ++i)
                text += std::string(i == 0 ? "" : g.pick(6) == 0 ? "\n" : " ") + words[g.pick(7)];
            if (g.pick(5) == 0) text += "  ";
            matched += answers_as_the_plain_road(pattern, src, text, road, plain);
            ++compared;
            long_counts += long_count;
            // Backtracking makes the first lead's empty passes one by one, each a frame deeper.
            if (lead == 0 || atom >= 4 || tail >= 4) continue;
            try {
                set_engine_against_backtracking(pattern, src, text, 2'000'000, road);
                ++against_backtracking;
            } catch (const fixtures::ReferenceOverrun&) {}
        }
    }
    EXPECT_GT(compared, 2500u);
    EXPECT_GT(matched, 500u);
    EXPECT_GT(long_counts, 250u);
    EXPECT_GT(against_backtracking, 500u);
    // The shared walks ran (over fewer tokens since a count's room counts words, not the spaces
    // between them: states that cannot finish are dropped before any walk).
    EXPECT_GT(set_engine::OWED.run_tokens, 50000u);
}

// Behind a count that leaves a state at every position, a fixed count over one atom tests each
// token a bounded number of times, not once per state standing before it: the tokens tested grow
// with the input (made pass by pass, a count of 40 over 2,000 states tests 80,000), and the
// answer is the plain road's.
TEST(EnginesAgree, ACountOverOneAtomTestsEachTokenOfItsRunsOnce) {
    for (const char* src : {"(a?){100000} .{40}", "\\W* [a b]{40} b", "((a?):x){100000} \\W{30,40} =x?"}) {
        SCOPED_TRACE(src);
        const auto pattern = fixtures::parsed(src);
        uint64_t tested[2] = {0, 0};
        for (size_t run = 0; run < 2; ++run) {
            std::string text;
            for (size_t k = 0; k < (run == 0 ? 200u : 2000u); ++k) text += k % 97 == 96 ? "b " : "a ";
            const auto tokens = lexer::lex(text);
            set_engine::OWED = {};
            const auto got = set_scan(pattern, text, tokens, false, fixtures::walk_off());
            tested[run] = set_engine::OWED.run_tokens;
            EXPECT_FALSE(got.empty());
            EXPECT_EQ(show(got),
                      show(set_scan(pattern, text, tokens, false, {.walk_off = true, .token_runs_off = true})));
        }
        EXPECT_GT(tested[0], 0u);
        EXPECT_LE(tested[1], 12 * tested[0]);
    }
}

// A count owing more passes than there are words before the limit can only finish through passes
// that take nothing; its room counts the words, not the spaces between them. Counted with the
// spaces, a count of a hundred over 50 to 99 words ran every pass one by one before failing,
// its work growing with the words times the count. Each side of that old switch answers as the
// road that counts tokens alone, and the work at twice the words stays within a few times it.
TEST(EnginesAgree, ACountsRoomCountsWordsNotTheSpacesBetweenThem) {
    for (const char* src : {"(?>(\\w+ |> @novel){100})", "(\\W+ |> @novel){100} \\N", "(?>(\\W | ^){100})"}) {
        SCOPED_TRACE(src);
        const auto pattern = fixtures::parsed(src);
        uint64_t work[2] = {0, 0};
        for (const size_t words : {49u, 50u, 70u, 99u}) {
            const std::string text = a_words(words);
            const auto tokens = lexer::lex(text);
            const uint64_t before = work::total();
            const auto got = set_scan(pattern, text, tokens, false, fixtures::walk_off());
            if (words == 49) work[0] = work::total() - before;
            if (words == 99) work[1] = work::total() - before;
            EXPECT_EQ(show(got),
                      show(set_scan(pattern, text, tokens, false, {.walk_off = true, .still_positions_off = true})));
        }
        EXPECT_LE(work[1], 4 * work[0]);
    }
}

// An attempt's registers and lists as text: the match's span, each register's span, each list.
std::string captured(const std::vector<engine::Match>& ms) {
    std::string s;
    for (const engine::Match& m : ms) {
        s += "[" + std::to_string(m.start) + "," + std::to_string(m.end) + ")";
        for (const Span& r : m.regs.as_slice()) s += " r" + show({r});
        if (m.lists) {
            for (const auto& [place, spans] : *m.lists) s += " l" + std::to_string(place) + ":" + show(spans);
        }
        s += ";";
    }
    return s;
}

// The bodies of counts that prefer to take nothing shared by the tests below.
const char* const NOTHING_FIRST_BODIES[] = {
    "\\w?\? |> \\S |> GET{100000}", "(\\w?\? |> \\S):x", "\\w?\?", "(a | b b)?\?", "\\W?\? \\N?\?", ".?\? |> a",
    "(\\w?\? |> \\S):x =x?\?",      "(a:y)?\?"};

// Generated cases of such counts: `rounds` patterns, the first half over the table's bodies, the
// rest over generated ones made to prefer taking nothing, each count put in a wrapping at its `%`,
// each over a short generated text. `check` compares the roads for one case and returns its spans.
// The cases compared and the ones that matched.
template <class Check>
std::pair<size_t, size_t> nothing_first_cases(uint32_t seed, int rounds, std::span<const char* const> counts,
                                              std::span<const char* const> wraps, Check check) {
    Gen g{std::mt19937(seed)};
    g.committing = true;
    size_t compared = 0, matched = 0;
    for (int round = 0; round < rounds && !::testing::Test::HasFailure(); ++round) {
        const std::string body = round < rounds / 2 ? NOTHING_FIRST_BODIES[round % 8] : "(" + g.node(2) + ")?\?";
        std::string src = wraps[g.pick(static_cast<uint32_t>(wraps.size()))];
        src.replace(src.find('%'), 1, "(" + body + ")" + counts[g.pick(static_cast<uint32_t>(counts.size()))]);
        auto parsed = parser::parse(src);
        if (!parsed.is_ok()) continue;
        const std::string text = g.input(12);
        SCOPED_TRACE(src + " over \"" + text + "\"");
        const std::vector<Span> spans = check(parsed.value(), text, lexer::lex(text));
        ++compared;
        matched += !spans.empty();
    }
    return {compared, matched};
}

// Each pattern over `sizes` words, a few hundred and then up to ten times as many: at the first,
// the spans as on the road `plain` and at least `least_matches` of them; at the second, the work
// within 11 times the first's.
void works_in_proportion(std::span<const char* const> sources, const set_engine::TestKnobs& plain,
                         std::pair<size_t, size_t> sizes, size_t least_matches) {
    for (const char* src : sources) {
        SCOPED_TRACE(src);
        const auto pattern = fixtures::parsed(src);
        uint64_t work[2] = {0, 0};
        for (size_t run = 0; run < 2; ++run) {
            const std::string text = a_words(run == 0 ? sizes.first : sizes.second);
            const auto tokens = lexer::lex(text);
            const uint64_t before = work::total();
            const auto got = set_scan(pattern, text, tokens);
            work[run] = work::total() - before;
            if (run == 0) {
                EXPECT_EQ(show(got), show(set_scan(pattern, text, tokens, false, plain)));
                EXPECT_GE(got.size(), least_matches);
            }
        }
        EXPECT_LE(work[1], 11 * work[0]) << work[0] << " then " << work[1];
    }
}

// A count whose body's preferred way hands a state back as it came reaches each state once, at
// the fewest passes that move: it answers, spans, registers and lists alike, as its passes made
// one by one, behind choices of every kind and with a token, a match or nothing after it.
TEST(EnginesAgree, ACountThatPrefersToTakeNothingAnswersAsItsPassesOneByOne) {
    static const char* const counts[] = {"{4294967295}", "{1000}", "{7}", "{3,}", "{2,9}"};
    static const char* const wraps[] = {
        "((\\U || %) \\W (?>(a b)~1))?", "((\\U | %) \\N)?", "(\\U |> %) .", "(%):z \\W?", "%", "\\N (%)+ =y?"};
    const set_engine::TestKnobs one_by_one{.empty_first_off = true};
    set_engine::OWED = {};
    const auto [compared, matched] = nothing_first_cases(
        7113, 2400, counts, wraps, [&](const ast::Pattern& pattern, const std::string& text, const auto& tokens) {
            const auto spans = set_scan(pattern, text, tokens);
            EXPECT_EQ(show(spans), show(set_scan(pattern, text, tokens, false, one_by_one)));
            for (const bool lists : {false, true}) {
                EXPECT_EQ(captured(fixtures::set_captures(pattern, text, tokens, spans, lists, {})),
                          captured(fixtures::set_captures(pattern, text, tokens, spans, lists, one_by_one)));
            }
            return spans;
        });
    EXPECT_GT(compared, 2000u);
    EXPECT_GT(matched, compared / 3);
    // The road under test ran.
    EXPECT_GT(set_engine::OWED.empty_first, 5000u);
}

// The same counts entered by many states at once (the outcomes of a choice or a count before them,
// under a longest choice that prefers the furthest end): a way from a later state reaches places
// no earlier one can where the count runs out of passes first, and is kept however its path
// ranks. Spans and registers as the passes made one by one.
TEST(EnginesAgree, ACountThatPrefersToTakeNothingMetByManyStatesAnswersAsItsPassesOneByOne) {
    static const char* const counts[] = {"{2}", "{3}", "{7}", "{2,5}?", "{3,}", "{4294967295}"};
    static const char* const wraps[] = {"(.?\?){3} % A",           "\\W{0,3} %",
                                        "(a | a b | a b a) % \\W", "((.?\?){2} %) || .",
                                        "(\\W?\?){3,5}? % || \\N", "(b:x)? (\\W?\? %) =x?"};
    const set_engine::TestKnobs one_by_one{.walk_off = true, .empty_first_off = true};
    const set_engine::TestKnobs vectors{.walk_off = true};
    set_engine::OWED = {};
    const auto [compared, matched] = nothing_first_cases(
        7211, 1600, counts, wraps, [&](const ast::Pattern& pattern, const std::string& text, const auto& tokens) {
            const auto spans = set_scan(pattern, text, tokens, false, vectors);
            EXPECT_EQ(show(spans), show(set_scan(pattern, text, tokens, false, one_by_one)));
            EXPECT_EQ(show(spans), show(set_scan(pattern, text, tokens)));
            EXPECT_EQ(captured(fixtures::set_captures(pattern, text, tokens, spans, false, vectors)),
                      captured(fixtures::set_captures(pattern, text, tokens, spans, false, one_by_one)));
            return spans;
        });
    EXPECT_GT(compared, 1300u);
    EXPECT_GT(matched, compared / 3);
    // The road under test ran.
    EXPECT_GT(set_engine::OWED.empty_first, 5000u);
}

// The same counts in the billions inside a choice, over 200 and 2,000 words where every pass may
// take one: one attempt reaches every word, and the work grows with the input, not its square
// (pass by pass, each pass ran over every state reached so far).
TEST(EnginesAgree, ACountThatPrefersToTakeNothingWorksInProportionToTheInput) {
    static const char* const sources[] = {
        "(\\U || (\\w?\? |> \\S |> GET{100000}){4294967295}) \\W (?>(a b)~1)",
        "((\\U || (\\w?\? |> \\S |> GET{100000}){4294967295}) \\W (?>(a b)~1))?",
        "(\\U |> ((\\w?\? |> \\S):x){4294967295}) \\N",
        "(\\U || (\\w?\? |> \\S){1000}) .",
        "((\\U || (\\w?\?){4294967295}))?",
    };
    works_in_proportion(sources, {.empty_first_off = true}, {200, 2000}, 0);
}

// A count whose passes prefer to take nothing, read for its preferred way through the items after
// it, stops at the fewest moves from which they have one; an optional whole is read as its body.
// Every wrapping that hands the count the items after it (a sequence, an ordered or committed
// choice, an optional around either, items that read what it binds) answers, spans and registers,
// as the plain vectors that make every move, and spans, registers and lists as the road with the
// settling off.
TEST(EnginesAgree, ACountSettledAtItsFewestMovesAnswersAsEveryMoveMade) {
    static const char* const counts[] = {"{4294967295}", "{1000}", "{7}", "{2}", "{3,}"};
    static const char* const wraps[] = {"((\\U | %) \\W (?>(a b)~1))?",
                                        "(% \\W (?>(a b)~1))?",
                                        "% \\W (?>(a b)~1)",
                                        "((\\U |> %) \\N)?",
                                        "(\\U | %) . =x?",
                                        "(% b)?",
                                        "(% (=x | 1) \\W)?",
                                        "(b | %) \\W \\N?",
                                        "((%):z \\W)?",
                                        "(% a)? b"};
    const set_engine::TestKnobs plain{.walk_off = true, .count_settle_off = true};
    const set_engine::TestKnobs unsettled{.count_settle_off = true};
    set_engine::OWED = {};
    const auto [compared, matched] = nothing_first_cases(
        7145, 2000, counts, wraps, [&](const ast::Pattern& pattern, const std::string& text, const auto& tokens) {
            const auto spans = set_scan(pattern, text, tokens);
            EXPECT_EQ(show(spans), show(set_scan(pattern, text, tokens, false, plain)));
            EXPECT_EQ(show(spans), show(set_scan(pattern, text, tokens, false, unsettled)));
            EXPECT_EQ(captured(fixtures::set_captures(pattern, text, tokens, spans, false, {})),
                      captured(fixtures::set_captures(pattern, text, tokens, spans, false, plain)));
            // Where lists are kept, the walk and the vectors may stop a count's lists apart: the
            // road with lists is checked against the same walk with the settling off.
            EXPECT_EQ(captured(fixtures::set_captures(pattern, text, tokens, spans, true, {})),
                      captured(fixtures::set_captures(pattern, text, tokens, spans, true, unsettled)));
            return spans;
        });
    EXPECT_GT(compared, 1800u);
    EXPECT_GT(matched, compared / 3);
    // The road under test ran.
    EXPECT_GT(set_engine::OWED.settled, 1000u);
}

// Starts that each meet such a count, with an ordered choice or none around it: about a third of
// the words start a match, and each start's count made every move to the input's end, the input's
// square over the starts. Settled, each start pays for the moves up to its own match.
TEST(EnginesAgree, StartsThatEachMeetACountPreferringNothingWorkInProportionToTheInput) {
    static const char* const sources[] = {
        "((\\U | (\\w?\? |> \\S |> GET{100000}){4294967295}) \\W (?>(a b)~1))?",
        "((\\w?\? |> \\S |> GET{100000}){4294967295} \\W (?>(a b)~1))?",
        "(\\w?\? |> \\S |> GET{100000}){4294967295} \\W (?>(a b)~1)",
        "(\\U |> (\\w?\? |> \\S){4294967295}) \\W \\W",
        "((\\w?\?){1000} \\W)?",
    };
    works_in_proportion(sources, {.count_settle_off = true}, {300, 3000}, 90);
}

// One generated case of a count whose passes prefer to move, over words on one line or several:
// spans and registers on the vectors as on the plain vectors, spans as on the default road.
// Whether it matched.
bool moves_first_answers_alike(Gen& g, const ast::Pattern& pattern, const std::string& src, uint32_t most_words) {
    static const char* const words[] = {"a", "b", "1", "22", "a", "b", "a"};
    const set_engine::TestKnobs plain{.walk_off = true, .moves_first_off = true};
    const set_engine::TestKnobs vectors{.walk_off = true};
    std::string text;
    const uint32_t n = g.pick(most_words);
    const bool lines = g.pick(3) == 0;
    for (uint32_t i = 0; i < n; ++i)
        text += std::string(i ? (lines && g.pick(3) == 0 ? "\n" : " ") : "") + words[g.pick(7)];
    SCOPED_TRACE(src + " over \"" + text + "\"");
    const auto tokens = lexer::lex(text);
    const auto spans = set_scan(pattern, text, tokens, false, vectors);
    EXPECT_EQ(show(spans), show(set_scan(pattern, text, tokens, false, plain)));
    EXPECT_EQ(show(spans), show(set_scan(pattern, text, tokens)));
    EXPECT_EQ(captured(fixtures::set_captures(pattern, text, tokens, spans, false, vectors)),
              captured(fixtures::set_captures(pattern, text, tokens, spans, false, plain)));
    return !spans.empty();
}

// Counts owing more passes than the input has tokens, over a choice whose preferred ways move on
// from the one place where a pass may take nothing (a line start, the input's start, an item that
// may take nothing, inside a count of their own), with and without binds, under every kind of
// choice: each identity is passed once, at the most moves that reach it, where the plain vectors
// run every pass over every state reached so far. Spans and registers as on those vectors, over
// one line and over several (where a pass may take nothing at many places, and the road declines).
TEST(EnginesAgree, ACountWhosePassesPreferToMoveAnswersAsItsPassesOneByOne) {
    static const char* const counts[] = {"{4294967295}", "{100000,}", "{1000}", "{300,400}"};
    static const char* const seps[] = {" | ", " || ", " |> "};
    static const char* const stills[] = {"^", "\\A", "a?", "\\S?", "(=c | ^)"};
    Gen g{std::mt19937(7150)};
    g.committing = true;
    set_engine::OWED = {};
    size_t compared = 0, matched = 0;
    for (int round = 0; round < 1500 && !::testing::Test::HasFailure(); ++round) {
        const std::string sep = seps[g.pick(3)];
        const std::string inner = "(" + (g.pick(2) == 0 ? std::string("\\S") : g.node(1)) + sep + stills[g.pick(5)] +
                                  "){" + (g.pick(2) == 0 ? "100000" : "50") + "}";
        std::vector<std::string> branches = {g.pick(2) == 0 ? "\\W:c" : "(" + g.node(1) + "):c", inner};
        if (g.pick(3) == 0) branches.push_back(g.pick(2) == 0 ? "[^\\N]" : g.node(1));
        if (g.pick(4) == 0) branches.push_back(inner + ":a");
        if (g.pick(3) == 0) std::swap(branches[0], branches[1 + g.pick(static_cast<uint32_t>(branches.size() - 1))]);
        std::string body;
        for (size_t k = 0; k < branches.size(); ++k) body += (k ? sep : "") + branches[k];
        std::string src = "(" + body + ")" + counts[g.pick(4)];
        if (g.pick(4) == 0) src += " =c?";
        auto parsed = parser::parse(src);
        if (!parsed.is_ok()) continue;
        matched += moves_first_answers_alike(g, parsed.value(), src, 14);
        ++compared;
    }
    EXPECT_GT(compared, 1400u);
    EXPECT_GT(matched, compared / 3);
    // The road under test ran.
    EXPECT_GT(set_engine::OWED.moves_first, 5000u);
}

// The same class under counts owing fewer passes than there are words: a way whose moves outnumber
// the passes never ends, so each identity is passed at the most moves that fit, which is its one
// count where every way to it makes as many moves (a word a pass), and the road declines where
// two ways to one identity make different counts (a branch of two words beside one of one).
// Spans and registers as on the plain vectors, over one line and several.
TEST(EnginesAgree, ACountWhosePassesPreferToMoveStopsItsMovesAtThePasses) {
    static const char* const counts[] = {"{3}", "{5}", "{8}", "{2,}", "{4,6}", "{6,}?"};
    static const char* const seps[] = {" | ", " || ", " |> "};
    static const char* const stills[] = {"^", "\\A", "a?", "(=c | ^)", "(=a){50}"};
    static const char* const moves[] = {"\\S", "a", "(a b)", "\\W", "[^\\N]"};
    Gen g{std::mt19937(7151)};
    g.committing = true;
    set_engine::OWED = {};
    size_t compared = 0, matched = 0;
    for (int round = 0; round < 1500 && !::testing::Test::HasFailure(); ++round) {
        const std::string sep = seps[g.pick(3)];
        std::string body = moves[g.pick(5)];
        if (g.pick(3) == 0) body += sep + (g.pick(2) == 0 ? std::string(moves[g.pick(5)]) : g.node(1));
        body += sep + stills[g.pick(5)];
        if (g.pick(4) == 0) body = "(" + body + "):a";
        std::string src = "(" + body + ")" + counts[g.pick(6)];
        if (g.pick(3) == 0) src = "(\\W:c | " + src + "){4294967295}";
        if (g.pick(4) == 0) src += " =c?";
        auto parsed = parser::parse(src);
        if (!parsed.is_ok()) continue;
        matched += moves_first_answers_alike(g, parsed.value(), src, 16);
        ++compared;
    }
    EXPECT_GT(compared, 1400u);
    EXPECT_GT(matched, compared / 3);
    // The road under test ran.
    EXPECT_GT(set_engine::OWED.moves_first, 2000u);
}

// Counts whose body reads a register, owing more passes than the input has words but no more than
// it has tokens (spaces, tabs, line breaks between them): a register is read by an atom on one
// word, whatever the register holds (a space, two words), so the passes that move are at most the
// words left, and a state with fewer words ahead than the passes it owes fails at once, or moves
// at most as many times as there are words. Spans and registers as with every shortcut off.
TEST(EnginesAgree, ACountWhoseBodyReadsARegisterMovesAtMostOncePerWordLeft) {
    static const char* const binds[] = {"", "(\\S):a ", "a (\\s):a ", "(a b):a ", "(\\W):a "};
    static const char* const reads[] = {"=a", "[=a b]", "(=a | \\S)", "(\\S):a =a?", "(=a \\S | \\W)", "(=a):a"};
    static const char* const stills[] = {"^", "\\A", "=a?", "(=a | ^)", "(=a \\P{2,1}){50}:a"};
    static const char* const seps[] = {" | ", " || ", " |> "};
    static const char* const words[] = {"a", "b", "1", "a", "b"};
    static const char* const gaps[] = {" ", "  ", "\n", " \n ", "\t", " "};
    set_engine::TestKnobs plain{};
    for (bool set_engine::TestKnobs::*off : {&set_engine::TestKnobs::walk_off,
                                             &set_engine::TestKnobs::short_input_ends_off,
                                             &set_engine::TestKnobs::empty_passes_one_by_one,
                                             &set_engine::TestKnobs::walk_room_off,
                                             &set_engine::TestKnobs::group_ends_off,
                                             &set_engine::TestKnobs::followed_passes_off,
                                             &set_engine::TestKnobs::still_positions_off,
                                             &set_engine::TestKnobs::outcome_memo_off,
                                             &set_engine::TestKnobs::entry_merge_off,
                                             &set_engine::TestKnobs::greedy_chain_off,
                                             &set_engine::TestKnobs::token_runs_off,
                                             &set_engine::TestKnobs::preferred_first_off,
                                             &set_engine::TestKnobs::owed_told_apart_off,
                                             &set_engine::TestKnobs::no_end_bounds_off,
                                             &set_engine::TestKnobs::lazy_settle_off,
                                             &set_engine::TestKnobs::read_bind_settle_off,
                                             &set_engine::TestKnobs::empty_first_off,
                                             &set_engine::TestKnobs::count_settle_off,
                                             &set_engine::TestKnobs::group_failures_off,
                                             &set_engine::TestKnobs::outcome_ranks_off,
                                             &set_engine::TestKnobs::moves_first_off,
                                             &set_engine::TestKnobs::no_outcome_told_off})
        plain.*off = true;
    const set_engine::TestKnobs vectors{.walk_off = true};
    Dice g{std::mt19937(7152)};
    size_t compared = 0, matched = 0;
    for (int round = 0; round < 1200 && !::testing::Test::HasFailure(); ++round) {
        std::string text;
        const uint32_t n = 1 + g.pick(9);
        for (uint32_t i = 0; i < n; ++i) text += std::string(i ? gaps[g.pick(6)] : "") + words[g.pick(5)];
        const auto tokens = lexer::lex(text);
        const size_t spaces = static_cast<size_t>(std::count_if(
            tokens.begin(), tokens.end(), [](const token::Token& t) { return t.kind.is(token::KindTag::Whitespace); }));
        // Past the words, up to the tokens and one more.
        const size_t passes = n + 1 + g.pick(static_cast<uint32_t>(spaces) + 1);
        const std::string sep = seps[g.pick(3)];
        std::string body = reads[g.pick(6)];
        if (g.pick(3) == 0) body += sep + std::string(g.pick(2) == 0 ? "[^\\N]" : "\\S");
        if (g.pick(4) != 0) body += sep + stills[g.pick(5)];
        const std::string k = std::to_string(passes);
        static const char* const forms[] = {"{K}", "{K,}", "{K,100}", "{K,}?"};
        std::string count = forms[g.pick(4)];
        count.replace(count.find('K'), 1, k);
        std::string src = "(" + body + ")" + count;
        switch (g.pick(4)) {
            case 0: src = "(\\W:c | " + src + "){4294967295}"; break;
            case 1: src = "(\\x | ([\\W && a]):c | (\\{http_method} || (" + src + "):a)){4294967295}"; break;
            case 2: src = "(" + src + "):a"; break;
            default: break;
        }
        src = binds[g.pick(5)] + src;
        auto parsed = parser::parse(src);
        if (!parsed.is_ok()) continue;
        SCOPED_TRACE(src + " over \"" + text + "\"");
        const auto spans = set_scan(parsed.value(), text, tokens);
        EXPECT_EQ(show(spans), show(set_scan(parsed.value(), text, tokens, false, plain)));
        EXPECT_EQ(show(spans), show(set_scan(parsed.value(), text, tokens, false, vectors)));
        EXPECT_EQ(captured(fixtures::set_captures(parsed.value(), text, tokens, spans, false, {})),
                  captured(fixtures::set_captures(parsed.value(), text, tokens, spans, false, plain)));
        ++compared;
        matched += !spans.empty();
    }
    EXPECT_GT(compared, 1000u);
    EXPECT_GT(matched, compared / 6);
}

// A count over one atom that reads a register, met by one state: its passes walk the run of tokens
// the atom accepts under that state's registers, as the passes made one by one do. Registers bound
// to a word, a number, a space and two words; counts the runs hold, pass and miss by one.
TEST(EnginesAgree, ACountOverOneAtomReadingARegisterWalksItsRunForALoneState) {
    static const char* const binds[] = {"(\\S):a ", "(\\W):a ", "(a b):a ", "a (\\s):a ", "(\\N):a "};
    static const char* const atoms[] = {"=a", "[=a b]", "=case a", "=kin a", "=edit1 a", "[^=a]"};
    static const char* const counts[] = {"{2}", "{3}", "{5}", "{2,}", "{3,4}", "{2,}?", "{100000}"};
    static const char* const texts[] = {"a a a a b",   "A a a\n a 1", "1 2 1 1 1 1",
                                        "a b a b a b", "a  a\t a",    "ab ab ab ab ab ab"};
    const set_engine::TestKnobs by_pass{.walk_off = true, .token_runs_off = true};
    set_engine::OWED = {};
    size_t matched = 0;
    for (const char* bind : binds) {
        for (const char* atom : atoms) {
            for (const char* count : counts) {
                const std::string src = std::string(bind) + "(" + atom + ")" + count + " =a?";
                const ast::Pattern pattern = fixtures::parsed(src);
                for (const char* text : texts) {
                    SCOPED_TRACE(src + " over \"" + text + "\"");
                    const auto tokens = lexer::lex(text);
                    const auto spans = set_scan(pattern, text, tokens, false, {.walk_off = true});
                    EXPECT_EQ(show(spans), show(set_scan(pattern, text, tokens, false, by_pass)));
                    EXPECT_EQ(show(spans), show(set_scan(pattern, text, tokens)));
                    EXPECT_EQ(captured(fixtures::set_captures(pattern, text, tokens, spans, false, {})),
                              captured(fixtures::set_captures(pattern, text, tokens, spans, false, by_pass)));
                    matched += !spans.empty();
                }
            }
        }
    }
    EXPECT_GT(matched, 150u);
    // The runs were walked.
    EXPECT_GT(set_engine::OWED.run_tokens, 500u);
}

// Counts of 300 whose body reads a register, over 120 words and over 297 (whose tokens, spaces
// included, pass the count): the room to move was counted in tokens, and past 150 words every
// position reached ran the count's passes one by one.
TEST(EnginesAgree, ACountWhoseBodyReadsARegisterWorksInProportionPastHalfItsPasses) {
    static const char* const sources[] = {
        "(\\x | ([\\W && a]):c | (\\{http_method} || ([^\\N] | ^ | (=a \\P{2,1} [a b] \\A{2,1}){300}:a))"
        "{300}){4294967295}",
        "(a || (^ | (=a){300})){300}",
        "(\\x | (\\{http_method} || ([^\\N] | ^ | (=a \\A){300}:a)){300}){4294967295}",
        "(\\x | ([^\\N] | ^ | (=a){300}:a){300}){4294967295}",
    };
    works_in_proportion(sources, {.walk_off = true, .moves_first_off = true}, {120, 297}, 1);
}

// The issue's counts over 200 and 2,000 words: one attempt from the line start, whose count passed
// every state reached so far at every pass until their order stood still, the input's square.
TEST(EnginesAgree, ACountWhosePassesPreferToMoveWorksInProportionToTheInput) {
    static const char* const sources[] = {
        "(\\W:c | (\\S | ^){100000}){4294967295}",
        "(\\W:c || (\\S | \\A){100000}){4294967295}",
        "(\\W:c | (\\S | ^){100000}){100000,}",
        "(\\x | ([\\W && a]):c | (\\{http_method} || ([^\\N] | ^ | (=a \\P{2,1} [a b] \\A{2,1}){100000}:a))"
        "{100000}){4294967295}",
    };
    works_in_proportion(sources, {.walk_off = true, .moves_first_off = true}, {200, 2000}, 1);
}

// The rest of a sequence runs first from the preferred state an opening item hands on, whose every
// way on beats every way from the others. The answers must be those of running it from all the
// states together: spans against backtracking where its counts are small, and spans, registers
// and lists against that road, for committed choices around counts that bind (one whose every
// pass takes a token, over inputs shorter than its minimum), rests that fail from the preferred
// state so the others run, and counts whose lists a later pass would still lengthen.
TEST(EnginesAgree, TheRestOfASequenceFromItsPreferredStateAnswersAsFromAllItsStates) {
    const set_engine::TestKnobs first{.walk_off = true};
    const set_engine::TestKnobs together{.walk_off = true, .preferred_first_off = true};
    // Word classes (\w) only where backtracking is not asked: it knows token kinds (\W).
    const std::string forms[] = {
        "a* ((\\w:a | .{0,3}){N} |> =a)+",
        "a* ((\\W:a | .{0,3}){N} |> =a)+",
        "a* ((\\W:a | .{0,3}){N} |> =a)+ b",
        "a*? ((\\W:a | .{0,2}){N} |> =a)+",
        "(a | b)* ((\\W:x | .{0,3}){N} |> =x)",
        "a* ((\\W:a | b){N} |> =a)",
        "(a:x)* ((=x | \\W:x){N} |> b) \\N?",
        "a{0,4} ((\\W::a | .?){N} |> =a)+",
        "(a | b)+ ((a?):x){N} =x",
        "(a:x | b)* ((\\W:y | =x?){N} |> =y)+ a",
    };
    const char* counts[] = {"1", "2", "3", "6", "100000"};
    const char* inputs[] = {"",      "a",         "a a",           "a a a",           "a b a",
                            "b a b", "a a b a a", "a a a a a a a", "a b a b a b a b", "b b a a b a a b b a"};
    size_t compared = 0, matched = 0, against_backtracking = 0;
    for (const std::string& form : forms) {
        for (const char* count : counts) {
            std::string src = form;
            src.replace(src.find('N'), 1, count);
            const ast::Pattern pattern = fixtures::parsed(src);
            const bool small = std::string(count).size() == 1 && form.find("\\w") == std::string::npos;
            for (const char* text : inputs) {
                const auto tokens = lexer::lex(text);
                const auto spans = set_scan(pattern, text, tokens, false, first);
                EXPECT_EQ(show(spans), show(set_scan(pattern, text, tokens, false, together)))
                    << src << " over \"" << text << "\"";
                for (const bool lists : {false, true}) {
                    EXPECT_EQ(captured(fixtures::set_captures(pattern, text, tokens, spans, lists, first)),
                              captured(fixtures::set_captures(pattern, text, tokens, spans, lists, together)))
                        << src << " over \"" << text << "\"" << (lists ? " with lists" : "");
                }
                if (small) {
                    try {
                        set_engine_against_backtracking(pattern, src, text, 2'000'000, first);
                        ++against_backtracking;
                    } catch (const fixtures::ReferenceOverrun&) {}
                }
                ++compared;
                matched += !spans.empty();
                if (HasFailure()) return;
            }
        }
    }
    EXPECT_GT(matched, compared / 3);
    EXPECT_GT(against_backtracking, compared / 2);
    // Counts whose passes, from the preferred state alone, stand still while a later pass would
    // still lengthen a list: the others run too, and the lists are theirs.
    const std::pair<const char*, const char*> lists_cut[] = {
        {"(a | b b)+ (((((\\W \\W))?):x)?){100}", "b a a a b"},
        {"a* (((((\\W):y =y)*):x)?){3}", "b a a b a b"},
        // A lazy option written across two literals, not as a trigraph.
        {"(\\W){0,4} (((((\\N | \\W) (\\N):x)?"
         "?):x)?){3}",
         "22 1 a 22 a 1 a a"},
    };
    for (const auto& [src, text] : lists_cut) {
        const ast::Pattern pattern = fixtures::parsed(src);
        const auto tokens = lexer::lex(text);
        const auto spans = set_scan(pattern, text, tokens, false, first);
        EXPECT_EQ(show(spans), show(set_scan(pattern, text, tokens, false, together))) << src;
        EXPECT_EQ(captured(fixtures::set_captures(pattern, text, tokens, spans, true, first)),
                  captured(fixtures::set_captures(pattern, text, tokens, spans, true, together)))
            << src << " over \"" << text << "\"";
    }
}

// The same against backtracking on generated rests behind an opening repetition that hands on a
// state per run length, and against running them together with lists kept. Half the rests are
// counts over a body that can take nothing, whose passes stop once their states stand still:
// from one state that may come before a later pass would still have added to a list.
TEST(EnginesAgree, GeneratedRestsFromThePreferredStateAnswerAsFromAllTogether) {
    Gen g{std::mt19937(4242)};
    g.committing = true;
    const set_engine::TestKnobs first{.walk_off = true};
    const set_engine::TestKnobs together{.walk_off = true, .preferred_first_off = true};
    const char* openings[] = {"a* ", "(a | b)*? ", "(a:x)* ", "(\\W){0,4} ", "(a | b b)+ ", "(b | a)* "};
    const char* counts[] = {"2", "3", "5", "9", "100"};
    size_t compared = 0, matched = 0;
    for (int round = 0; round < 4000 && !HasFailure(); ++round) {
        std::string rest = g.pattern(3);
        if (g.pick(2) == 0) {
            rest = "((" + g.node(2) + ")" + (g.pick(2) == 0 ? "?" : "*") + "){" + counts[g.pick(5)] + "}";
            if (g.pick(2) == 0) rest += " " + g.node(1);
        }
        const std::string src = openings[g.pick(6)] + rest;
        auto parsed = parser::parse(src);
        if (!parsed.is_ok()) continue;
        const ast::Pattern pattern = std::move(parsed).value();
        const std::string text = g.input(9);
        const auto tokens = lexer::lex(text);
        try {
            set_engine_against_backtracking(pattern, src, text, 1'000'000, first);
        } catch (const fixtures::ReferenceOverrun&) { continue; }
        const auto spans = set_scan(pattern, text, tokens, false, first);
        EXPECT_EQ(captured(fixtures::set_captures(pattern, text, tokens, spans, true, first)),
                  captured(fixtures::set_captures(pattern, text, tokens, spans, true, together)))
            << src << " over \"" << text << "\"";
        ++compared;
        matched += !spans.empty();
    }
    EXPECT_GT(compared, 3000u);
    EXPECT_GT(matched, 1000u);
}

// States entering a node that binds a register afresh before reading it merge when they differ
// only there: the spans and registers must be those of the states kept apart, and backtracking's.
TEST(EnginesAgree, StatesMergedWhereANodeRebindsARegisterAnswerAsKeptApart) {
    RebindGen g{std::mt19937(7321)};
    const set_engine::TestKnobs merging_road = fixtures::walk_off();
    const set_engine::TestKnobs apart_road{.walk_off = true, .entry_merge_off = true};
    size_t compared = 0, merging = 0, matched = 0;
    for (int round = 0; round < 1500 && !HasFailure(); ++round) {
        const std::string src = g.pattern();
        auto parsed = parser::parse(src);
        if (!parsed.is_ok()) continue;
        const ast::Pattern pattern = std::move(parsed).value();
        const std::string text = g.input();
        const auto tokens = lexer::lex(text);
        try {
            set_engine_against_backtracking(pattern, src, text, 1'000'000, merging_road);
        } catch (const fixtures::ReferenceOverrun&) {
            continue;
        }
        const auto merged = set_scan(pattern, text, tokens, false, merging_road);
        const auto merged_regs =
            register_spans(fixtures::set_captures(pattern, text, tokens, merged, false, merging_road));
        const auto apart = set_scan(pattern, text, tokens, false, apart_road);
        const auto apart_regs = register_spans(fixtures::set_captures(pattern, text, tokens, apart, false, apart_road));
        EXPECT_EQ(show(merged), show(apart)) << src << " over \"" << text << "\"";
        EXPECT_EQ(merged_regs, apart_regs) << src << " over \"" << text << "\"";
        ++compared;
        merging += engine::AnalysisNeeds::of(pattern).entry_steering != nullptr;
        matched += !merged.empty();
    }
    EXPECT_GT(compared, 1300u);
    EXPECT_GT(merging, 600u);
    EXPECT_GT(matched, 200u);
}

// A lazy repetition whose ways are read only for the attempt's preferred one (the attempt's last
// item, an atomic group's body, or an item whose later items are run over each pass's exits)
// stops its passes once no way still going on can beat the best found: bound and atomic bodies
// made one match a token, each attempt running the passes to the input's end. Against the passes
// run to the end (spans, registers and list bindings), with the walk and without it, and spans
// against backtracking where it reads every atom.
struct SettledLazyGen : Dice {
    bool whole_tokens = true;  // only atoms backtracking reads
    std::string body() {
        static const char* const bodies[] = {"(.):a",   "\\W:a",      "(?>\\W)",  "(?>(\\W):a)",    "(?>\\W+?)",
                                             "(a | b)", "(a:x | b)",  "(. .?):a", "(\\W | \\N)::x", "(?>. .?\?)",
                                             "a",       "(=a | .):a", "(a+?):x",  "((.):a | b b)"};
        return bodies[pick(14)];
    }
    std::string lazy() {
        static const char* const q[] = {"+?", "*?", "{1,}?", "{2,}?", "{1,3}?", "??", "+?", "{1,}?"};
        std::string s = "(" + body() + ")" + q[pick(8)];
        // Wrapped: in a bind (a list, nested binds), in a branch of each kind of alternation, a
        // plain or optional group, or a lazy repetition of its own.
        switch (pick(16)) {
            case 0: return "(?>" + s + ")";
            case 1: return "(" + s + "):z";
            case 2: return "((" + s + "):y):z";
            case 3: return "(" + s + ")::z";
            case 4: return "(" + s + " | c)";
            case 5: return "(b | " + s + ")";
            case 6: return "((" + s + "):z | c)";
            case 7: return "(" + s + " || c)";
            case 8: return "(" + s + " |> c)";
            case 9: return "(b |> (" + s + "):z)";
            case 10: return "((" + s + "))";
            case 11: return "(" + s + ")?";
            case 12: return "(" + s + ")+?";
            default: return s;
        }
    }
    std::string pattern() {
        static const char* const leads[] = {"", "", "b ", "(\\W):a ", "\\W*? ", "(?>a*?) "};
        static const char* const tails[] = {"", "", " b", " =a", " (\\N | b)", " \\W+?", " a?", " =z", " \\s", " $"};
        const uint32_t tail = pick(10);
        whole_tokens = tail < 8;
        std::string s = std::string(leads[pick(6)]) + lazy() + (pick(4) == 0 ? " " + lazy() : "") + tails[tail];
        if (pick(6) == 0) s = "c | " + s;
        return s;
    }
    std::string input() {
        static const char* const words[] = {"a", "b", "1", "a", "a", "b", "c"};
        std::string s;
        const uint32_t n = pick(16);
        for (uint32_t i = 0; i < n; ++i) s += std::string(i == 0 ? "" : pick(7) == 0 ? "\n" : " ") + words[pick(7)];
        return s;
    }
};

TEST(EnginesAgree, ALazyRepetitionReadForItsPreferredWayStopsThereAndAnswersAsItsPasses) {
    size_t compared = 0, matched = 0, against_backtracking = 0;
    set_engine::UNROLLED = {};
    for (const bool walk : {true, false}) {
        const set_engine::TestKnobs road{.walk_off = !walk};
        const set_engine::TestKnobs plain{.walk_off = !walk, .lazy_settle_off = true};
        SettledLazyGen g{std::mt19937(7707)};
        for (int round = 0; round < 1500 && !HasFailure(); ++round) {
            const std::string src = g.pattern();
            auto parsed = parser::parse(src);
            if (!parsed.is_ok()) continue;
            const ast::Pattern pattern = std::move(parsed).value();
            const std::string text = g.input();
            matched += answers_as_the_plain_road(pattern, src, text, road, plain);
            ++compared;
            if (!g.whole_tokens) continue;
            try {
                set_engine_against_backtracking(pattern, src, text, 1'000'000, road);
                ++against_backtracking;
            } catch (const fixtures::ReferenceOverrun&) {}
        }
    }
    EXPECT_GT(compared, 2800u);
    EXPECT_GT(matched, 1500u);
    EXPECT_GT(against_backtracking, 2000u);
    // The shortcut was taken, not only passed over.
    EXPECT_GT(set_engine::UNROLLED.settled, 1000u);
}

// The shapes that made one match a token and ran each attempt's passes to the input's end: the
// passes their matches make grow with the input, not with its square.
TEST(EnginesAgree, ALazyRepetitionMakingAMatchATokenWorksInProportionToTheInput) {
    for (const char* src : {"((.):a)+?", "(?>(\\W))+?", "(?>.+?) \\s*?*?", "(\\W:a)+?", "((.):a){1,}?", "(a:x)+? \\s",
                            "(?>\\W)+? b?", "((\\W):a)*? \\s"}) {
        proportionate_work(src, 100, a_words, 12, {.lazy_settle_off = true});
    }
    // The same wrapped in binds and alternations' branches, as the attempt's last item, an
    // atomic group's body or an item followed by others.
    for (const char* src :
         {"(((.):a)+?):z", "((((.):a)+?):y):z", "(((.):a)+?):z \\s", "((((.):a)+?):z | c)", "(x | (((.):a)+?):z)",
          "((((.):a)+?):z |> c)", "(?>(((.):a)+?):z)", "\\W*? (((.):a)+?):z", "(((.):a)+?):z (b | \\s)"}) {
        proportionate_work(src, 100, a_words, 12, {.lazy_settle_off = true});
    }
}

// A lazy repetition under a bind whose register the items after it read, or in a sequence a bind
// wraps whole: each way records the bind before those items run over it, so the passes stop once
// the preferred way is settled. Against the passes run to the end (spans, registers and list
// bindings), with the walk and without it, over generated bodies and wrappings.
TEST(EnginesAgree, ALazyRepetitionWhoseBindIsReadLaterSettlesAsItsPassesAnswer) {
    static const char* const reads[] = {" =z?", " =z", " =a?", " (=z | \\s)", " =z? \\W*?", " =y?"};
    size_t compared = 0, matched = 0;
    set_engine::UNROLLED = {};
    for (const bool walk : {true, false}) {
        const set_engine::TestKnobs road{.walk_off = !walk};
        const set_engine::TestKnobs plain{.walk_off = !walk, .read_bind_settle_off = true};
        SettledLazyGen g{std::mt19937(9101)};
        for (int round = 0; round < 1200 && !HasFailure(); ++round) {
            std::string src = "(" + g.lazy() + "):z" + reads[g.pick(6)];
            // A bind on the whole, or around the bound repetition too.
            if (g.pick(3) == 0) src = "(" + src + "):w";
            if (g.pick(4) == 0) src = "(?>" + src + ")";
            auto parsed = parser::parse(src);
            if (!parsed.is_ok()) continue;
            const ast::Pattern pattern = std::move(parsed).value();
            matched += answers_as_the_plain_road(pattern, src, g.input(), road, plain);
            ++compared;
        }
    }
    EXPECT_GT(compared, 2000u);
    EXPECT_GT(matched, 1000u);
    EXPECT_GT(set_engine::UNROLLED.settled, 1000u);
    // One match a token, each attempt's passes settled at its first: the passes grow with the input.
    for (const char* src : {"(((.):a)+?):z =z?", "(((.):a){1,}?):z =z?", "(((.):a)+?):z =z", "((((.):a)+?):z =z?):w",
                            "(?>(((.):a)+?):z =z?)", "((((.):a)+?):y):z =y? =z?"}) {
        proportionate_work(src, 100, a_words, 12, {.read_bind_settle_off = true});
    }
}

// A lazy count that prefers to take nothing, under a bind whose register the items after it read
// (a register bound before it, too, whose old binding would let them through): each level of
// moves is tried through those items with the new binding recorded, so the count settles where
// that binding has a way. Against the passes made to the end, with the walk and without it.
TEST(EnginesAgree, ASettledCountUnderABindReadLaterTriesItsNewBinding) {
    static const char* const counts[] = {"{2}?", "{3}?", "{7}?", "{1000}?", "{4294967295}?"};
    static const char* const wraps[] = {
        "\\W:z (%):z =z",    "(\\W:z | \\N:z) (%):z =z", "\\W:z (%):z (=z | 1)", "\\W:z ((%):z) =z",
        "(\\W:z (%):z =z)?", "\\W:z (b | %):z =z",       "\\N:z (%):z =z \\W?",  "(%):z =z"};
    set_engine::OWED = {};
    for (const bool walk : {false, true}) {
        const set_engine::TestKnobs road{.walk_off = !walk};
        const set_engine::TestKnobs plain{.walk_off = !walk, .read_bind_settle_off = true, .count_settle_off = true};
        const auto [compared, matched] = nothing_first_cases(
            walk ? 7171 : 7172, 1600, counts, wraps,
            [&](const ast::Pattern& pattern, const std::string& text, const auto& tokens) {
                const auto spans = set_scan(pattern, text, tokens, false, road);
                EXPECT_EQ(show(spans), show(set_scan(pattern, text, tokens, false, plain)));
                for (const bool lists : {false, true}) {
                    EXPECT_EQ(captured(fixtures::set_captures(pattern, text, tokens, spans, lists, road)),
                              captured(fixtures::set_captures(pattern, text, tokens, spans, lists, plain)));
                }
                return spans;
            });
        EXPECT_GT(compared, 1400u);
        EXPECT_GT(matched, compared / 4);
    }
    // The road under test ran.
    EXPECT_GT(set_engine::OWED.settled, 100u);
    // "a" binds z, then the count's fewest moves bind it empty, which the read fails; one move binds
    // the second "a", which the third equals. `\K` keeps the ordered walk out: the vectors answer.
    for (const char* src : {"\\W:z (((a | b b)?\?){2}?):z =z", "\\K \\W:z (((a | b b)?\?){2}?):z =z"}) {
        const std::string text = "a a a";
        EXPECT_EQ(show(set_scan(fixtures::parsed(src), text, lexer::lex(text))), "(0,5)") << src;
    }
}

// A repetition entered by one state hands on its outcomes ranked among themselves past the
// entering path, not with the byte or more that each of its passes put in: answers, spans,
// registers and lists alike, as with those bytes, behind choices of every kind and with a token,
// a match or nothing after it.
TEST(EnginesAgree, ARepetitionsOutcomesByRankAnswerAsByTheBytesOfTheirPasses) {
    static const char* const bodies[] = {
        "\\w?\? |> \\S |> GET{100000}", "(\\w?\? |> \\S):x", "a | b b", "\\W?\? \\N?\?", "(a:y | .)", "\\w | \\s \\w?"};
    static const char* const reps[] = {"+", "+?", "*", "*?", "{1,}", "{2,}?", "{0,5}"};
    static const char* const wraps[] = {"((\\U || %) \\W (?>(a b)~1))?",
                                        "((\\U | %) \\N)?",
                                        "(\\U |> %) .",
                                        "(%):z \\W?",
                                        "%",
                                        "\\N (%)+ =y?",
                                        "(?>%) b?"};
    Gen g{std::mt19937(9102)};
    g.committing = true;
    const set_engine::TestKnobs bytes{.outcome_ranks_off = true};
    set_engine::UNROLLED = {};
    size_t compared = 0, matched = 0;
    for (int round = 0; round < 2000 && !HasFailure(); ++round) {
        const std::string body = round < 1000 ? bodies[round % 6] : g.node(2);
        std::string src = wraps[g.pick(7)];
        src.replace(src.find('%'), 1, "(" + body + ")" + reps[g.pick(7)]);
        auto parsed = parser::parse(src);
        if (!parsed.is_ok()) continue;
        const ast::Pattern& pattern = parsed.value();
        const std::string text = g.input(14);
        const auto tokens = lexer::lex(text);
        SCOPED_TRACE(src + " over \"" + text + "\"");
        const auto spans = set_scan(pattern, text, tokens);
        EXPECT_EQ(show(spans), show(set_scan(pattern, text, tokens, false, bytes)));
        for (const bool lists : {false, true}) {
            EXPECT_EQ(captured(fixtures::set_captures(pattern, text, tokens, spans, lists, {})),
                      captured(fixtures::set_captures(pattern, text, tokens, spans, lists, bytes)));
        }
        ++compared;
        matched += !spans.empty();
    }
    EXPECT_GT(compared, 1500u);
    EXPECT_GT(matched, compared / 3);
    // The road under test ran.
    EXPECT_GT(set_engine::UNROLLED.ranked, 1000u);
}

// The same repetitions as `+` over 600 and 6,000 words (past the lengths where the walk asks a
// longest choice for its ends by position) where every pass may take one: one attempt reaches
// every word, and the work grows with the input, not its square. The work counts the path bytes
// copied: with a byte a pass kept in every outcome, copied whole behind each path that resumed it,
// it grows with the square, which the count sees.
TEST(EnginesAgree, ARepetitionsOutcomesByRankWorkInProportionToTheInput) {
    const set_engine::TestKnobs bytes{.outcome_ranks_off = true};
    auto work_at = [](const ast::Pattern& pattern, size_t words, const set_engine::TestKnobs& knobs) {
        const std::string text = a_words(words);
        const auto tokens = lexer::lex(text);
        const uint64_t before = work::total();
        set_scan(pattern, text, tokens, false, knobs);
        return work::total() - before;
    };
    for (const char* src : {"((\\U || (\\w?\? |> \\S |> GET{100000})+) \\W (?>(a b)~1))?",
                            "((\\U || (\\w?\? |> \\S |> GET{100000})+?) \\W (?>(a b)~1))?",
                            "((\\U || (\\w?\? |> \\S |> GET{100000}){1,}) \\W (?>(a b)~1))?",
                            "((\\U || (\\w?\? |> \\S |> GET{100000})*) \\W (?>(a b)~1))?"}) {
        SCOPED_TRACE(src);
        const auto pattern = fixtures::parsed(src);
        {
            const std::string text = a_words(600);
            const auto tokens = lexer::lex(text);
            EXPECT_EQ(show(set_scan(pattern, text, tokens)), show(set_scan(pattern, text, tokens, false, bytes)));
        }
        const uint64_t small = work_at(pattern, 600, {}), large = work_at(pattern, 6000, {});
        EXPECT_LE(large, 11 * small) << small << " then " << large;
        const uint64_t small_bytes = work_at(pattern, 600, bytes), large_bytes = work_at(pattern, 6000, bytes);
        EXPECT_GT(large_bytes, 20 * small_bytes) << small_bytes << " then " << large_bytes;
    }
}

// Atomic groups that open with a repetition, the rest of the group after it, and what stands
// around the group: inputs of words the repetitions take, with a timestamp now and then for the
// rests that need one.
struct OpeningRunGen : Dice {
    std::string pattern() {
        static const char* const runs[] = {"[a b]*",     "([a b]){0,4294967295}",
                                           "(a | b b)+", "((a | b):x)*",
                                           "(a b?)+",    "(\\W)*",
                                           "(. .)*",     "[a b]{1,}",
                                           "[a b]{0,3}", "(a | b)*?",
                                           "(a |> b)*",  "((a)::x)*",
                                           "(a | 1)*+",  "((?>a b?))*",
                                           "[a b]{2,}",  "(\\W || a)+"};
        static const char* const rests[] = {
            " a \\T", " a",    " b \\T",    " \\N",  " a b",     " =x",       " (a | b) c", " \\s",
            " $",     " a? 1", " (b | 1)+", " \\T?", " \\G a 1", " a{2} \\T", " (?>b*) 1",  " (b |> c) \\T"};
        static const char* const wraps[] = {
            "%", "(%)+", "(% | b)", "(%):z", "c? %", "% b", "(?>%)", "(% |> a)", "((%) | [a b] | (a b)~1)", "(%)?"};
        std::string group = std::string("(?>") + runs[pick(16)] + rests[pick(16)];
        if (pick(4) == 0) group += rests[pick(16)];
        group += ")";
        std::string src = wraps[pick(10)];
        src.replace(src.find('%'), 1, group);
        return src;
    }
    std::string input() {
        static const char* const words[] = {"a", "b", "a", "1", "a", "b", "c", "2024-01-02T03:04:05Z"};
        return sentence(words, 14);
    }
};

// A group whose opening repetition reaches a place an earlier start found the group failing from
// fails there too, whatever the start: against every group run afresh, spans, registers and
// lists alike, on the vectors and with the walk.
// 1500 rounds of a generator's patterns and inputs on the vectors and 1500 with the walk (the
// generator seeded `seeds.first` and `seeds.second`), each against the plain road `plain(walk)`
// names: the cases compared and the ones that matched.
template <class Generator, class Plain>
std::pair<size_t, size_t> walked_and_not_as_the_plain_road(std::pair<uint32_t, uint32_t> seeds, Plain plain) {
    size_t compared = 0, matched = 0;
    for (const bool walk : {false, true}) {
        const set_engine::TestKnobs road{.walk_off = !walk};
        Generator g{std::mt19937(walk ? seeds.first : seeds.second)};
        for (int round = 0; round < 1500 && !::testing::Test::HasFailure(); ++round) {
            const std::string src = g.pattern();
            auto parsed = parser::parse(src);
            if (!parsed.is_ok()) continue;
            const ast::Pattern pattern = std::move(parsed).value();
            matched += answers_as_the_plain_road(pattern, src, g.input(), road, plain(walk));
            ++compared;
        }
    }
    return {compared, matched};
}

TEST(EnginesAgree, AGroupFailingFromAPlaceOfItsOpeningRunAnswersAsRunAfresh) {
    set_engine::GROUP_FAILURES = {};
    const auto [compared, matched] = walked_and_not_as_the_plain_road<OpeningRunGen>(
        {9101, 9102}, [](bool) { return set_engine::TestKnobs{.walk_off = true, .group_failures_off = true}; });
    EXPECT_GT(compared, 2500u);
    EXPECT_GT(matched, compared / 3);
    // The shortcut settled groups, not only passed over them.
    EXPECT_GT(set_engine::GROUP_FAILURES.settled, 2000u);
}

// The same groups inside balanced groups, each of which ends the input at its own closer: the
// places found failing hold for one end alone, and those of another group's end must not be
// read, while the places found under one end are cleared when the next group starts.
struct BracketedRunGen : OpeningRunGen {
    std::string pattern() {
        static const char* const wraps[] = {"\\B(%)",        "\\B(%) %",      "(\\B(%) | a)+",
                                            "\\B(\\B(%) %)", "\\B[%] \\B(%)", "(%) \\B(%)"};
        std::string src = wraps[pick(6)];
        for (size_t at = src.find('%'); at != std::string::npos; at = src.find('%'))
            src.replace(at, 1, OpeningRunGen::pattern());
        return src;
    }
    std::string input() {
        static const char* const words[] = {"a", "b", "a", "1", "(", ")", "(", ")", "[", "]", "a", "b", "c"};
        return sentence(words, 18);
    }
};

TEST(EnginesAgree, AGroupFailingFromAPlaceOfItsOpeningRunInsideBracketsAnswersAsRunAfresh) {
    set_engine::GROUP_FAILURES = {};
    const auto [compared, matched] = walked_and_not_as_the_plain_road<BracketedRunGen>(
        {9103, 9104}, [](bool) { return set_engine::TestKnobs{.walk_off = true, .group_failures_off = true}; });
    EXPECT_GT(compared, 2500u);
    EXPECT_GT(matched, compared / 10);
    EXPECT_GT(set_engine::GROUP_FAILURES.settled, 500u);
}

// A group whose opening repetition runs to the input's end from every start and then fails: the
// starts share the places found failing, so the work grows with the input, not with its square.
TEST(EnginesAgree, AGroupFailingAfterAnOpeningRunWorksInProportionToTheInput) {
    static const char* const sources[] = {"(?>[a b]* a \\T)", "(?>([a b]){0,4294967295} `a+` \\T)",
                                          "((?>(?>([a b]){0,4294967295} `a+` \\T)) | [a b] | (a b)~1)",
                                          "(?>(a | b)+ \\N) a", "(?>((a):x)* 1)"};
    works_in_proportion(sources, {.group_failures_off = true}, {200, 2000}, 0);
}

// Nests of the nodes an attempt follows pass by pass (atomic groups, counts, repetitions, ordered
// and committed alternations, binds) a few levels deep around a leaf that often has no way.
struct FollowedNestGen : Dice {
    std::string pattern() {
        static const char* const leaves[] = {"b", "a", "\\N", "a b", "b?", "(a b)~1", "\\T", "=x", "(b):x", "1*"};
        static const char* const wraps[] = {"(?>%)",    "(%)",       "(%):x",           "(%){2}",   "(%)+",
                                            "(% |> b)", "(% | a)",   "(%){1,3}",        "(%)*",     "(%)??",
                                            "(%)::x",   "(?>% \\W)", "(%){4294967295}", "(% || 1)", "(\\W? %)"};
        std::string src = leaves[pick(10)];
        for (uint32_t level = 1 + pick(6); level > 0; --level) {
            std::string wrap = wraps[pick(15)];
            wrap.replace(wrap.find('%'), 1, src);
            src = std::move(wrap);
        }
        return pick(3) == 0 ? src + " \\W" : src;
    }
    std::string input() {
        static const char* const words[] = {"a", "b", "a", "1", "c", "b", "2024-01-02T03:04:05Z"};
        return sentence(words, 12);
    }
};

// A followed node whose first owed pass has no outcome says so, and the nodes around it fail at
// once: spans, registers and lists as where every level runs its body again to learn it, on the
// vectors and with the walk.
TEST(EnginesAgree, ANestThatFailsAtItsInnermostLevelAnswersAsEveryLevelRunAfresh) {
    const auto [compared, matched] = walked_and_not_as_the_plain_road<FollowedNestGen>(
        {9201, 9202}, [](bool walk) { return set_engine::TestKnobs{.walk_off = !walk, .no_outcome_told_off = true}; });
    EXPECT_GT(compared, 2400u);
    EXPECT_GT(matched, compared / 4);
}

// A nest of atomic groups around a token found at few starts: at every other start the innermost
// group fails and the nest with it, in work that does not grow with the nesting (it grew with its
// square, each level running the levels below again).
TEST(EnginesAgree, ANestOfAtomicGroupsFailsInWorkIndependentOfItsDepth) {
    std::string text;
    for (int k = 0; k < 300; ++k) text += k % 50 == 7 ? "b " : "a ";
    const auto tokens = lexer::lex(text);
    auto work_at_depth = [&](size_t depth, const set_engine::TestKnobs& knobs) {
        std::string src = "b";
        for (size_t level = 0; level < depth; ++level) src = "(?>" + src + ")";
        const auto pattern = fixtures::parsed(src);
        const uint64_t before = work::total();
        const auto got = set_scan(pattern, text, tokens, false, knobs);
        const uint64_t work = work::total() - before;
        EXPECT_EQ(got.size(), 6u) << src;
        return work;
    };
    EXPECT_LE(work_at_depth(160, {}), 2 * work_at_depth(20, {}));
    // The same nests with every level running the one below again, as a check that the depth
    // tells: there the work grows past the depth's own growth.
    EXPECT_GT(work_at_depth(160, {.no_outcome_told_off = true}), 20 * work_at_depth(20, {.no_outcome_told_off = true}));
}

// Patterns whose registers keep every binding: binds (plain and `::`) under repetitions, counts,
// atomic groups and committed choices, over bodies that can take nothing, with reads of what they
// bind. A pass that takes nothing may still bind a register to nothing, and where that register
// steers the repetition meets a new state and passes it again: the walk must make the same passes
// as the vectors, and its matches keep the same bindings.
struct ListGen : Gen {
    std::string leaf() {
        static const char* const leaves[] = {"a",   "b",  "1",  "\\W",  "\\N",   ".",  "\\S",
                                             "\\w", "=x", "=y", "\\W?", "\\w??", "a*", "(?>=x \\W)"};
        return leaves[pick(14)];
    }
    std::string node(int depth) {
        static const char* const quants[] = {"*",   "+",     "?",    "*?", "??", "{2}",   "{3}",
                                             "{7}", "{0,3}", "{2,}", "*+", "?+", "{1,2}?"};
        static const char* const seps[] = {" | ", " |> ", " || "};
        static const char* const binds[] = {":x", ":y", "::x", ":z"};
        const uint32_t r = depth <= 0 ? 0 : pick(9);
        std::string s;
        switch (r) {
            case 0:
            case 1: s = leaf(); break;
            case 2:
            case 3: s = node(depth - 1) + " " + node(depth - 1); break;
            case 4:
            case 5: s = "(" + node(depth - 1) + seps[pick(3)] + node(depth - 1) + ")"; break;
            case 6: s = "(?>" + node(depth - 1) + ")"; break;
            default: s = "(" + node(depth - 1) + ")"; break;
        }
        if (pick(2) == 0) s = "(" + s + ")" + quants[pick(13)];
        if (pick(3) == 0) s = "(" + s + ")" + binds[pick(4)];
        return s;
    }
    std::string pattern() {
        static const char* const outer[] = {"*", "+", "?", "*?", "{2}", "{7}", "{0,3}"};
        std::string s = "(" + node(3) + ")" + outer[pick(7)];
        if (pick(2) == 0) s = "(" + s + "):" + (pick(2) == 0 ? "x" : "z");
        if (pick(2) == 0) s += " " + leaf();
        if (pick(3) == 0) s = "(?>" + s + ")";
        if (pick(4) == 0) s = "(" + s + ")?";
        return s;
    }
    std::string input(uint32_t most) {
        static const char* const words[] = {"a", "b", "c", "1", "a", "b", "2024-01-02T03:04:05Z", "a"};
        return sentence(words, most);
    }
};

TEST(EnginesAgree, ListRegistersUnderRepetitionsAnswerAlikeOnTheWalkAndTheVectors) {
    // The two issue cases, then the generated ones.
    const std::pair<const char*, const char*> cases[] = {
        {"(?>(((\\W? ((?>=x \\W))*)):x)* \\W)", "a c a a 2024-01-02T03:04:05Z a b c c b a"},
        {"((((\\w?\? |> \\S):x){7}):z \\W)?", "a c a a 2024-01-02T03:04:05Z a b c c b a"},
    };
    ListGen g{};
    g.rng.seed(8101);
    size_t compared = 0, walked = 0, matched = 0, listed = 0;
    for (int round = 0; round < 6000 && !HasFailure(); ++round) {
        const bool fixed = static_cast<size_t>(round) < std::size(cases);
        const std::string src = fixed ? cases[round].first : g.pattern();
        auto parsed = parser::parse(src);
        if (!parsed.is_ok()) continue;
        const ast::Pattern pattern = std::move(parsed).value();
        const std::string text = fixed ? cases[round].second : g.input(10);
        const auto tokens = lexer::lex(text);
        SCOPED_TRACE(src + " over \"" + text + "\"");
        const auto spans = set_scan(pattern, text, tokens);
        ASSERT_EQ(show(spans), show(set_scan(pattern, text, tokens, false, fixtures::walk_off())));
        const std::string got = captured(fixtures::set_captures(pattern, text, tokens, spans, true, {}));
        ASSERT_EQ(got, captured(fixtures::set_captures(pattern, text, tokens, spans, true, fixtures::walk_off())));
        ++compared;
        walked += set_engine::walk_answers(pattern, tokens.size(), true);
        matched += !spans.empty();
        listed += got.find(" l") != std::string::npos;
    }
    EXPECT_GT(compared, 5000u);
    EXPECT_GT(walked, 2000u);
    EXPECT_GT(matched, 1500u);
    EXPECT_GT(listed, 1000u);
}

// Every shortcut off: the road the vectors take with no shortcut at all.
set_engine::TestKnobs every_shortcut_off() {
    set_engine::TestKnobs k;
    for (bool* knob : {&k.walk_off,
                       &k.short_input_ends_off,
                       &k.empty_passes_one_by_one,
                       &k.walk_room_off,
                       &k.group_ends_off,
                       &k.followed_passes_off,
                       &k.still_positions_off,
                       &k.outcome_memo_off,
                       &k.entry_merge_off,
                       &k.greedy_chain_off,
                       &k.token_runs_off,
                       &k.preferred_first_off,
                       &k.owed_told_apart_off,
                       &k.no_end_bounds_off,
                       &k.lazy_settle_off,
                       &k.read_bind_settle_off,
                       &k.empty_first_off,
                       &k.count_settle_off,
                       &k.group_failures_off,
                       &k.gap_failures_off,
                       &k.outcome_ranks_off,
                       &k.moves_first_off,
                       &k.no_outcome_told_off})
        *knob = true;
    return k;
}

// Possessive runs and atomic groups over bodies that may take any number of tokens (a lazy run,
// a committed choice over one, a register read or bound inside), as a branch of a longest, first
// or committed choice, bound, or in a sequence: the group keeps its preferred way, followed pass
// by pass, against the group's fixpoint, against the walk without its ends by position, and
// against the road with every shortcut off (spans, registers and lists).
TEST(EnginesAgree, PossessiveRunsUnderChoicesAnswerAsTheirFixpoint) {
    Gen g{std::mt19937(5150)};
    g.committing = true;
    static const char* const bodies[] = {".*?",          "(.*? |> =a)",   "(.*? |> (=a):a)", "(.*?)",
                                         "(\\W*? \\s?)", "(.+? |> \\N)",  "((.*?):a)",       "(\\W?? | a)",
                                         "(=a |> .?\?)", "((\\W):a .*?)", "(.*? || \\W)",    "(\\W{0,2}? |> b)"};
    static const char* const quants[] = {"*+", "++", "{0,}+", "{1,}+"};
    static const char* const wraps[] = {"(%)", "(?>(%))", "(%):a", "(% \\W?)", "(?>% b?)"};
    static const char* const choices[] = {"(b || %)", "(\"w1\" || %)", "(% || \\N)", "(b | %)",
                                          "(b |> %)", "(%)",           "(\\W:a %)",  "(b || (%):a)"};
    static const char* const afters[] = {" \\W", " \\N", " =a", "", " \\W \\W", " \\S \\s"};
    static const char* const texts[] = {"a a a a a a", "a b 1 w1 a 22 a", "w1 a\n\n b 1\t a", "a", ""};
    const set_engine::TestKnobs every_off = every_shortcut_off();
    size_t compared = 0, matched = 0;
    for (int round = 0; round < 1200 && !HasFailure(); ++round) {
        std::string group = wraps[g.pick(5)];
        group.replace(group.find('%'), 1, std::string(bodies[g.pick(12)]) + quants[g.pick(4)]);
        std::string src = choices[g.pick(8)];
        src.replace(src.find('%'), 1, group);
        src += afters[g.pick(6)];
        if (g.pick(4) == 0) src = g.node(1) + " " + src;
        auto parsed = parser::parse(src);
        if (!parsed.is_ok()) continue;
        const ast::Pattern pattern = std::move(parsed).value();
        const std::string text = g.pick(2) == 0 ? g.input(10) : texts[g.pick(5)];
        for (const bool walk : {true, false}) {
            matched += answers_as_the_plain_road(pattern, src, text, {.walk_off = !walk},
                                                 {.walk_off = !walk, .greedy_chain_off = true});
            ++compared;
        }
        answers_as_the_plain_road(pattern, src, text, {}, {.short_input_ends_off = true});
        answers_as_the_plain_road(pattern, src, text, {}, every_off);
    }
    EXPECT_GT(compared, 2000u);
    EXPECT_GT(matched, 800u);
}

// The same met from every start of a scan over many words: each start follows the group's
// preferred passes, which stop at once where the body prefers to take nothing. Run as its
// fixpoint, the group walked every way of the body to the input's end from every start, and a
// register read inside made as many again of each: the words cubed. Judged both below and past
// the input length where the walk stops asking for the ends by position.
TEST(EnginesAgree, PossessiveRunsUnderChoicesWorkInProportionToTheInput) {
    for (const char* src : {"(b || (.*? |> =a)*+) \\W", "(\"w1\" || (.*? |> (=a):a)*+) \\W", "(\"w1\" || (.*?)*+) \\W",
                            "(\"w1\" | (.*? |> (=a):a)*+) \\W", "((.*? |> =a)*+) \\W", "(b |> (?>(.*? |> =a)+)) \\W",
                            "((.*? |> (=a):a)*+):c \\W"}) {
        for (const bool walk : {true, false}) {
            for (const auto& [small, large] : {std::pair<size_t, size_t>{50, 500}, {1000, 10000}}) {
                // Where the words cubed are back, the larger pair would run for hours.
                if (HasFailure()) return;
                uint64_t work[2] = {0, 0};
                for (const size_t words : {small, large}) {
                    const std::string text = a_words(words);
                    const auto tokens = lexer::lex(text);
                    const uint64_t before = work::total();
                    EXPECT_EQ(set_scan(fixtures::parsed(src), text, tokens, false, {.walk_off = !walk}).size(), words)
                        << src;
                    work[words == large] = work::total() - before;
                }
                EXPECT_LE(work[1], 11 * work[0])
                    << src << (walk ? " with the walk" : " without the walk") << " at " << small << " words";
            }
        }
    }
}

// A run of any tokens opening a branch of a choice, a bound group or the first item of a choice
// is met again from every start of a sweep. Where what follows the run fails from every place it
// reaches, the places found failing are kept for the input and a failed start rules out the next
// one the run steps over; neither may change an answer: backtracking's spans, and the spans with
// the kept places off. A register bound on a branch and read after it must keep its starts apart.
TEST(EnginesAgree, RunsOfAnyTokensUnderChoicesAndBindsAnswerAsBacktracking) {
    const char* const runs[] = {".*", ".*?", ".+", ".{0,4294967295}", "(.*):r", ".{1,}?"};
    const char* const rests[] = {"\\N", "\\V \\W", "b (\\N | \\N{18446744073709551615})", "=q", "a , \\N"};
    const char* const shapes[] = {
        "({run} {rest} || \\P)",
        "({run} {rest} || \\W || b \\N?)",
        "(({run} {rest} || \\W) |> 1 |> (?>\\N):z)",
        "({run} {rest})::l",
        "({run} {rest}):l \\W",
        "({run} || b \\W . || \\P) {rest}",
        "(({run}):s || (b?\?):c (a | b) . || \\P) {rest} (a | b)",
        "(\\W:q || {run}) {rest}",
        "({run} | \\W:q) {rest} =q",
        "({run} {rest} || \\W)+",
    };
    const char* const texts[] = {"a b 1 c , 2 d",         "a a a a a a a a",   "b 1 , b 2 a 3 b",
                                 "x 1.2.3 y , 1.2.3 b 4", "a\nb 1\n, c a , 7", "q q , 5 b"};
    size_t compared = 0;
    for (const char* shape : shapes) {
        for (const char* run : runs) {
            for (const char* rest : rests) {
                std::string src = shape;
                src.replace(src.find("{run}"), 5, run);
                src.replace(src.find("{rest}"), 6, rest);
                auto parsed = parser::parse(src);
                if (!parsed.is_ok()) continue;
                const ast::Pattern pattern = std::move(parsed).value();
                for (const char* text : texts) {
                    try {
                        const auto want = set_engine_against_backtracking(pattern, src, text, 2'000'000);
                        const auto tokens = lexer::lex(text);
                        EXPECT_EQ(show(set_scan(pattern, text, tokens, false,
                                                set_engine::TestKnobs{.group_failures_off = true})),
                                  show(want))
                            << src << " over \"" << text << "\"";
                        ++compared;
                    } catch (const fixtures::ReferenceOverrun&) {}
                }
            }
        }
    }
    EXPECT_GT(compared, 1500u);
    // What follows the run fails everywhere: each place is walked once an input, not once a start.
    const std::string unit = "x 10.0.0.1 y #fff a , ";
    for (const char* src : {"(.+ \\N || \\I)", "((.{0,4294967295} \\V:a || [^\\N]) |> 1)",
                            "(.*? \\I (\\H | \\H{18446744073709551615}))::a",
                            "((.*):a || (b?\?):c [a b] . || \\P) =b [a b]", "(.* \\N || b \\W) \\P"}) {
        const auto pattern = fixtures::parsed(src);
        uint64_t work[2] = {0, 0};
        for (const size_t units : {300u, 3000u}) {
            std::string text;
            for (size_t k = 0; k < units; ++k) text += unit;
            const auto tokens = lexer::lex(text);
            const uint64_t before = work::total();
            const auto spans = set_scan(pattern, text, tokens);
            work[units == 3000] = work::total() - before;
            if (units == 300) {
                EXPECT_EQ(show(spans), show(set_scan(pattern, text, tokens, false, fixtures::walk_off())));
            }
        }
        EXPECT_LE(work[1], 11 * work[0]) << src;
    }
}

// A list register bound before a repetition whose outcomes the memo keeps, and bound again in the
// repetition's body (a chain under a committed choice): every state that resumes the remembered
// outcomes puts the bindings the body made after those it came in with, in the order made,
// whether the body made one or many. Spans, registers and every binding of each list, against
// the memo off and against every shortcut off.
TEST(EnginesAgree, ListsBoundBeforeARememberedRepetitionKeepTheirBindingsInOrder) {
    Dice g{std::mt19937(1701)};
    static const char* const befores[] = {"((.)::a)", "((\\W)::a)+", "(\\w)::a \\W", "((.)::a) (\\w)"};
    static const char* const firsts[] = {"c", "\\S+? \\S", "b b", "\"w1\""};
    static const char* const chains[] = {"((.):a |> \\W?)", "((\\w):a |> b?)",   "((\\W):a |> (b?)::a)",
                                         "((\\W):a |> b*)", "((\\W):a |> \\N?)", "((\\W):a |> (b?):c)"};
    static const char* const quants[] = {"*", "{0,100000}", "+", "*?", "{1,}"};
    static const char* const afters[] = {"", " \\W", " b", " (\\d)::a"};
    static const char* const wraps[] = {"%", "(%):c", "(b | %)", "(%) \\N?"};
    static const char* const texts[] = {"a , b 22 . a a 1 a b a . , a", "a , , b ; a . b", "a\n\n b ,, 1\t a . a", "a",
                                        ""};
    const set_engine::TestKnobs every_off = every_shortcut_off();
    size_t matched = 0, listed = 0;
    const uint64_t joined = set_engine::OUTCOME_MEMO.joined;
    for (int round = 0; round < 400 && !HasFailure(); ++round) {
        std::string src = std::string(befores[g.pick(4)]) + " (" + firsts[g.pick(4)] + " || " + chains[g.pick(6)] +
                          ")" + quants[g.pick(5)] + afters[g.pick(4)];
        std::string wrapped = wraps[g.pick(4)];
        wrapped.replace(wrapped.find('%'), 1, src);
        const ast::Pattern pattern = fixtures::parsed(wrapped);
        const std::string text = texts[g.pick(5)];
        matched += answers_as_the_plain_road(pattern, wrapped, text, {}, {.outcome_memo_off = true});
        answers_as_the_plain_road(pattern, wrapped, text, {}, every_off);
        const auto tokens = lexer::lex(text);
        for (const auto& m : fixtures::set_captures(pattern, text, tokens, set_scan(pattern, text, tokens), true, {}))
            listed += m.lists && !m.lists->empty() && m.lists->front().second.size() >= 3;
    }
    // The case the fuzzer found growing, over the words it grew on.
    static const char* const found =
        "(((\\H{100000}):c | (\\u)))*?:c (([^\\N])::a) (((\\W{len>2} || \\w) | (a \\Q){0,100000}:a) | "
        "(?>\\W*?)+?:a (\\E):a (\\d)) ((\\d | (\\N{>5}*):a)*? (?>GET):a (@novel || \\W){0} || \\S+? \\S || "
        "(\\W{len>2} |> (\\W):a |> (@novel{0,3}):c))*";
    matched += answers_as_the_plain_road(fixtures::parsed(found), found, a_words(30), {}, every_off);
    EXPECT_GT(matched, 100u);
    EXPECT_GT(listed, 25u);
    EXPECT_GT(set_engine::OUTCOME_MEMO.joined - joined, 50u);
}

// A count whose least takes more tokens than are left, asked where it can end from each position
// (under a chain, a committed choice, an atomic group): it has no end there, and the answer must not
// walk a pass per token left at every position. Against every shortcut off; then the work over
// many words grows with them, not with their square.
TEST(EnginesAgree, ACountPastTheTokensLeftHasNoEndsByPosition) {
    Dice g{std::mt19937(1702)};
    static const char* const bodies[] = {".", "(\\W | b)", "(a b?)", "(\\H{1,})", "(. \\W?)"};
    static const char* const counts[] = {"{4294967296}", "{7}", "{3,}", "{2,5}", "{18446744073709551615}"};
    static const char* const places[] = {"((% |> \\x) | (. \\H*?)*:b){3}", "(% || (.):b \\W*?)+", "((?>%) || a) \\W",
                                         "(b || %)* \\W", "((% |> \\x) | (. \\H*?)*:b){100000}"};
    static const char* const texts[] = {"a , b 22 . a a 1 a b a . , a", "a b a b a b a b a", "a\n\n b ,, 1\t a", "a",
                                        ""};
    const set_engine::TestKnobs every_off = every_shortcut_off();
    size_t matched = 0;
    for (int round = 0; round < 300 && !HasFailure(); ++round) {
        std::string src = places[g.pick(5)];
        src.replace(src.find('%'), 1, std::string(bodies[g.pick(5)]) + counts[g.pick(5)]);
        matched += answers_as_the_plain_road(fixtures::parsed(src), src, texts[g.pick(5)], {}, every_off);
    }
    EXPECT_GT(matched, 100u);
    for (const char* src : {"((.{4294967296} |> \\x) | (. \\H*?)*:b){100000}", "(.{4294967296} || (.):b \\W*?)+"}) {
        uint64_t work[2] = {0, 0};
        for (const size_t words : {400, 4000}) {
            const std::string text = a_words(words);
            const auto tokens = lexer::lex(text);
            const uint64_t before = work::total();
            set_scan(fixtures::parsed(src), text, tokens);
            work[words == 4000] = work::total() - before;
        }
        EXPECT_LE(work[1], 11 * work[0]) << src;
    }
}

}  // namespace

}  // namespace test_engines_agree
