// The set-engine scan: agreement with the single-pass scan (spans and registers) on random
// patterns and inputs, the zero-width tests through whole scans, the selection rules, the sweep
// counters and the serial/parallel equivalence.
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ast_build.h"
#include "support/engine_fixtures.h"
#include "support/set_knobs_road.h"
#include "engine/analyses.h"
#include "nfa/nfa_scan.h"
#include "set_engine/set_engine.h"
#include "set_engine/set_scan.h"
#include "lang/parser.h"
#include "shapes/custom.h"
#include "token/lexer.h"
#include "token/trace.h"
#include "base/threads.h"
#include "base/work.h"

namespace test_set_scan {

namespace {

using namespace vesk;
using namespace astb;
using engine::Span;
using K = ast::AnchorKind;

std::vector<std::string> matched(const ast::Pattern& p, const std::string& text) {
    std::vector<std::string> out;
    for (const Span& s : set_engine::scan_set_reachability(p, text))
        out.push_back(text.substr(s.start, s.end - s.start));
    return out;
}

using Strings = std::vector<std::string>;

// Words drawn from six at random, each followed by a line feed one time in `line_every` and by a
// space otherwise, until the text holds `bytes`.
std::string random_words(uint32_t seed, const std::array<const char*, 6>& words, size_t bytes, uint32_t line_every) {
    std::mt19937 rng(seed);
    std::string text;
    while (text.size() < bytes) {
        text += words[rng() % 6];
        text += rng() % line_every == 0 ? "\n" : " ";
    }
    return text;
}

struct Gen {
    std::mt19937 rng;
    uint32_t pick(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng); }
    ast::Greediness greed() { return pick(3) == 0 ? ast::Greediness::Lazy : ast::Greediness::Greedy; }

    Pattern leaf() {
        switch (pick(8)) {
            case 0: return any();
            case 1: return kind(TokenKind::Number);
            case 2: return lit("a");
            case 3: return lit("b");
            case 4: return lit("c");
            case 5: return kind(TokenKind::Word);
            case 6: return kind(TokenKind::Punct);
            default: return lit(",");
        }
    }
    Pattern zero() {
        switch (pick(6)) {
            case 0: return anchor(K::LineStart{});
            case 1: return anchor(K::LineEnd{});
            case 2: return anchor(K::InputStart{});
            case 3: return anchor(K::InputEnd{});
            case 4: return guard(pick(2) ? "c" : "b", pick(2) == 0);
            default: return guard("zz", pick(2) == 0);
        }
    }
    Pattern solid(int depth) {
        if (depth <= 0 || pick(3) == 0) return leaf();
        if (pick(2) == 0) return seq({leaf(), solid(depth - 1)});
        return alt({solid(depth - 1), leaf()});
    }
    Pattern any_pattern(int depth) {
        if (depth <= 0) return pick(5) == 0 ? zero() : leaf();
        switch (pick(10)) {
            case 0: return seq({any_pattern(depth - 1), any_pattern(depth - 1)});
            case 1: return alt({any_pattern(depth - 1), any_pattern(depth - 1)});
            case 2: return star(solid(depth - 1), greed());
            case 3: return plus(solid(depth - 1), greed());
            case 4: return opt(any_pattern(depth - 1), greed());
            case 5: return repeat(solid(depth - 1), pick(3), pick(3) ? std::optional<uint64_t>(pick(4)) : std::nullopt,
                                  greed());
            // A name per depth, or the shared name, so that a bind can hold a bind of its own name.
            case 6: return bind(pick(2) ? "r" : "r" + std::to_string(depth), any_pattern(depth - 1));
            case 7: return seq({zero(), any_pattern(depth - 1)});
            case 8: return seq({leaf(), any_pattern(depth - 1), leaf()});
            default: return leaf();
        }
    }
    std::string input() {
        static const char* words[] = {"a", "b", "c", "1", "22", ",", "a", "b"};
        std::string s;
        const uint32_t n = pick(12);
        for (uint32_t i = 0; i < n; ++i) {
            if (i > 0) s += pick(5) == 0 ? "\n" : (pick(4) == 0 ? "  " : " ");
            s += words[pick(8)];
        }
        return s;
    }
};

// The registers of the set engine's preferred match at the span's first token, in the
// single-pass program's order (names ascending); unset and empty bindings read as 0..0.
std::vector<Span> set_registers(const ast::Pattern& p, const std::string& text, const std::vector<token::Token>& tokens,
                                const Span& span) {
    auto an = engine::Analyses::build(p, text, tokens);
    const auto fields = an.fields();
    size_t start = 0;
    while (tokens[start].start < span.start || tokens[start].kind.is(token::KindTag::Whitespace)) ++start;
    uint64_t survivors = 0;
    auto st = set_engine::preferred_at(p, text, tokens, tokens.size(), start, an.absent, an.names, fields, survivors);
    std::vector<Span> out;
    if (!st) return out;
    std::vector<std::string> sorted = an.names;
    std::sort(sorted.begin(), sorted.end());
    for (const std::string& name : sorted) {
        auto id = set_engine::register_id(an.names, name);
        auto got = st->registers.get(*id);
        if (!got || got->first >= got->second) {
            out.push_back(Span{0, 0});
        } else {
            out.push_back(Span{uint32_t(got->first), uint32_t(got->second)});
        }
    }
    return out;
}

TEST(SetScan, AgreesWithTheSinglePassScanOnSpansAndRegisters) {
    Gen g{std::mt19937(16)};
    size_t compared = 0, spans_seen = 0, regs_seen = 0;
    for (int round = 0; round < 3000; ++round) {
        const Pattern pattern = g.any_pattern(3);
        const std::string text = g.input();
        const auto tokens = lexer::lex(text);
        const auto want = nfa::scan_nfa_over(pattern, text, tokens);
        if (!want) continue;  // the single-pass compiler refuses it
        ++compared;
        const auto got = set_engine::scan_set_over(pattern, text, tokens, false);
        ASSERT_EQ(got, *want) << ast::debug(pattern) << " over \"" << text << "\"";
        spans_seen += got.size();
        const auto matches = nfa::captures_over(pattern, text, tokens, got);
        ASSERT_TRUE(matches);
        for (size_t i = 0; i < got.size(); ++i) {
            const auto slice = (*matches)[i].regs.as_slice();
            const std::vector<Span> nfa_regs(slice.begin(), slice.end());
            EXPECT_EQ(set_registers(pattern, text, tokens, got[i]), nfa_regs)
                << ast::debug(pattern) << " over \"" << text << "\" match " << i;
            regs_seen += nfa_regs.size();
        }
    }
    EXPECT_GT(compared, 2000u);
    EXPECT_GT(spans_seen, 1000u);
    EXPECT_GT(regs_seen, 100u);
}

// A register bound again inside its own bind holds the enclosing binding's span in both engines,
// never the inner start with the outer end.
TEST(SetScan, NestedBindOfTheSameNameKeepsTheOuterSpan) {
    const std::string text = "a b c";
    const auto tokens = lexer::lex(text);
    for (const Pattern& pattern : {bind("r", seq({lit("a"), bind("r", lit("b")), lit("c")})),
                                   bind("r", seq({lit("a"), star(bind("r", any()))})),
                                   bind("r", bind("r", seq({lit("a"), bind("r", lit("b"))})))}) {
        const auto spans = nfa::scan_nfa_over(pattern, text, tokens);
        ASSERT_TRUE(spans) << ast::debug(pattern);
        ASSERT_EQ(*spans, (std::vector<Span>{Span{0, uint32_t(spans->at(0).end)}})) << ast::debug(pattern);
        const auto matches = nfa::captures_over(pattern, text, tokens, *spans);
        ASSERT_TRUE(matches);
        const auto slice = (*matches)[0].regs.as_slice();
        const std::vector<Span> nfa_regs(slice.begin(), slice.end());
        EXPECT_EQ(nfa_regs, (std::vector<Span>{spans->at(0)})) << ast::debug(pattern);
        EXPECT_EQ(set_registers(pattern, text, tokens, spans->at(0)), nfa_regs) << ast::debug(pattern);
    }
}

TEST(SetScan, SerialAndParallelSweepsReturnTheSameSpans) {
    const std::string text = random_words(7, {"a", "b", "12", "(x y)", ",", "c"}, 120'000, 9);
    const auto tokens = lexer::lex(text);
    ASSERT_GE(tokens.size(), 30'000u);
    for (const auto& p : {seq({lit("a"), repeat(any(), 0, 3, ast::Greediness::Lazy), lit("c")}),
                          seq({anchor(K::LineStart{}), plus(kind(TokenKind::Word))}),
                          balanced(star(any()))}) {
        const auto serial = set_engine::scan_set_over(p, text, tokens, false);
        EXPECT_FALSE(serial.empty());
        EXPECT_EQ(set_engine::scan_set_reachability(p, text), serial) << ast::debug(p);
    }
    if (threads::available() >= 2) { EXPECT_TRUE(set_engine::POOL_WARM.load()); }
}

// Patterns whose attempts lean on what earlier attempts worked out (the walk's failure table,
// outcomes of repetitions, ends by position): the leaves of a parallel sweep that one thread runs
// share one such memo, and every leaf must still find the spans the serial sweep finds.
TEST(SetScan, ParallelLeavesSharingAMemoFindTheSerialSpans) {
    const std::string text = random_words(11, {"a", "b", "12", "c", "a", "x"}, 70'000, 23);
    const auto tokens = lexer::lex(text);
    ASSERT_GE(tokens.size(), 30'000u);
    for (const char* source : {"(=b | (.*?):a)*? \\d", "((a | b)+ c?)* \\N", "((=a | a?){3}:a)+ b", "(.*?:d)*? x"}) {
        const ast::Pattern p = fixtures::parsed(source);
        const auto serial = set_engine::scan_set_over(p, text, tokens, false);
        EXPECT_FALSE(serial.empty()) << source;
        // Twice: the second sweep finds the pool warm and splits the input into more leaves.
        EXPECT_EQ(set_engine::scan_set_over(p, text, tokens, true), serial) << source;
        EXPECT_EQ(set_engine::scan_set_over(p, text, tokens, true), serial) << source;
    }
}

// A walk that reaches the input's end from the sweep's first start (nothing matches, and every
// later start meets the places it failed at) would be walked again by every leaf of a parallel
// sweep, each with a table of its own: the sweep goes on serially past its lead there, and only
// there, finding the serial sweep's spans either way.
TEST(SetScan, WalksReachingPastTheLeavesFinishTheSweepSerially) {
    if (threads::pool_width() < 2) GTEST_SKIP() << "one worker: every sweep is serial";
    std::string far;
    for (int i = 0; i < 20'000; ++i) far += "a ";
    const std::string mixed = random_words(17, {"a", "b", "12", "c", "a", "x"}, 70'000, 23);
    const std::string serially = "its sweep: the rest serially, its walks reaching past the leaves";
    struct Case {
        const char* source;
        const std::string& text;
        bool goes_serially;
    };
    for (const Case& c : {Case{"((=a | a?){100000}:a)+ \\N", far, true}, Case{"((a | b)+ c?)* \\N", mixed, false},
                          Case{"((=a | a?){3}:a)+ b", mixed, false}}) {
        const ast::Pattern p = fixtures::parsed(c.source);
        const auto tokens = lexer::lex(c.text);
        const auto serial = set_engine::scan_set_over(p, c.text, tokens, false);
        trace::clear();
        std::vector<Span> parallel;
        {
            trace::Hold hold;
            parallel = set_engine::scan_set_over(p, c.text, tokens, true);
        }
        EXPECT_EQ(parallel, serial) << c.source;
        bool went_serially = false;
        for (const auto& phase : trace::drain_phases()) went_serially |= phase.name == serially;
        EXPECT_EQ(went_serially, c.goes_serially) << c.source;
    }
}

// The memo keeps the ends by position and the outcomes of repetitions and atomic groups in a
// group per position, found by hash past a few entries a position. Patterns that fill it at every
// position of a long input, some with many entries at one (states told apart by register texts),
// find the spans they find with the outcome memo off and on the vectors alone.
TEST(SetScan, MemoKeptByPositionFindsWhatTheVectorsFind) {
    const std::string text = random_words(13, {"a", "a", "b", "12", "a", "c"}, 3'000, 17);
    const auto tokens = lexer::lex(text);
    for (const char* source : {"(?>(\\w+ |> @novel){100000})", "(?>(a | b)+) c", "((a | b | 12)* c){2,}",
                               "(?>((=a | a){2}:a)+) c", "((a? b?)+:x)+ =x"}) {
        const ast::Pattern p = fixtures::parsed(source);
        const auto plain = fixtures::set_spans(p, text, tokens, {.walk_off = true, .outcome_memo_off = true});
        EXPECT_EQ(fixtures::set_spans(p, text, tokens, {}), plain) << source;
        EXPECT_EQ(fixtures::set_spans(p, text, tokens, fixtures::walk_off()), plain) << source;
    }
}

// An attempt enters its first item once, from its start, so the memo keeps none of what that item
// hands on: behind a count past a long input that was an outcome per position, stored for no one
// to ask. Opening items that are repetitions the memo would keep (counts that owe empty passes,
// nests), alone or first in a sequence, first in ordered branches, led by \G (whose starts are
// asked again), and the same items behind a lead, where they are entered at many positions and
// kept: spans and captures as with the outcome memo off.
TEST(SetScan, AnAttemptsOpeningItemAnswersAsWithTheMemoOff) {
    // Words broken by others, and one long run whose preferred way fails at its end (so every
    // attempt runs its opening item's outcomes through the rest), as behind a count past the input.
    const std::string mixed = random_words(29, {"a", "a", "b", "a", "c", "a"}, 1'200, 23);
    std::string run;
    for (int k = 0; k < 300; ++k) run += "a ";
    const set_engine::TestKnobs memo_off{.walk_off = true, .outcome_memo_off = true};
    // Each match's span, registers and lists.
    const auto captured = [](const std::vector<engine::Match>& ms) {
        std::string out;
        auto spans = [&](const auto& list) {
            for (const engine::Span& r : list) out += " " + std::to_string(r.start) + "-" + std::to_string(r.end);
        };
        for (const engine::Match& m : ms) {
            out += "[" + std::to_string(m.start) + "," + std::to_string(m.end) + ")";
            spans(m.regs.as_slice());
            if (m.lists) {
                for (const auto& [place, list] : *m.lists) {
                    out += " l" + std::to_string(place) + ":";
                    spans(list);
                }
            }
            out += ";";
        }
        return out;
    };
    size_t matched = 0;
    for (const std::string& text : {mixed, run}) {
        const auto tokens = lexer::lex(text);
        for (const char* source :
             {"(a?){100000} .{40}", "(a?){100000}", "(a?){300} b", "((a | b)* c){2,} a", "((a? b?)+:x)+ =x",
              "(a?){100000} .{3} || (b?){1000} c", "\\G (a?){1000} b", "(a? (b? c?)*){20,} .", "b? (a?){100000} .{40}",
              "c (a?){100000} .{4}", "(. (a?){1000} b)+"}) {
            SCOPED_TRACE(std::string(source) + " over " + text.substr(0, 20));
            const ast::Pattern p = fixtures::parsed(source);
            const auto plain = fixtures::set_spans(p, text, tokens, memo_off);
            EXPECT_EQ(fixtures::set_spans(p, text, tokens, fixtures::walk_off()), plain);
            EXPECT_EQ(fixtures::set_spans(p, text, tokens, {}), plain);
            const auto want = fixtures::set_captures(p, text, tokens, plain, true, memo_off);
            EXPECT_EQ(captured(fixtures::set_captures(p, text, tokens, plain, true, fixtures::walk_off())),
                      captured(want));
            matched += plain.size();
        }
    }
    EXPECT_GT(matched, 500u);
    // Over the run, the opening count alone is what the memo would keep; behind a lead it is kept.
    const auto tokens = lexer::lex(run);
    const auto stored = [&](const char* source) {
        set_engine::OUTCOME_MEMO = {};
        EXPECT_FALSE(fixtures::set_spans(fixtures::parsed(source), run, tokens, fixtures::walk_off()).empty());
        return set_engine::OUTCOME_MEMO.stored;
    };
    EXPECT_EQ(stored("(a?){100000} .{40}"), 0u);
    EXPECT_GT(stored("b? (a?){100000} .{40}"), 0u);
}

TEST(SetScan, SelectionRules) {
    // Only whitespace: nothing.
    EXPECT_TRUE(matched(any(), "  \n\t ").empty());
    EXPECT_TRUE(matched(any(), "").empty());
    // A pattern that can match empty never yields an empty span; the scan moves on.
    EXPECT_EQ(matched(star(lit("a")), "a a b a"), (Strings{"a a", "a"}));
    EXPECT_TRUE(matched(opt(lit("z")), "a b").empty());
    // A leading \G chains matches, whitespace between them allowed, and stops at the first gap.
    EXPECT_EQ(matched(seq({anchor(K::Resume{}), lit("a")}), "a  a\na b a"), (Strings{"a", "a", "a"}));
    EXPECT_TRUE(matched(seq({anchor(K::Resume{}), lit("a")}), "b a").empty());
    EXPECT_EQ(matched(bind("r", seq({anchor(K::Resume{}), lit("a")})), "a a b a"), (Strings{"a", "a"}));
}

// The set engine lets \s consume a whitespace token, so its match may start or end on whitespace
// bytes: the one documented difference from the single-pass engine.
TEST(SetScan, WhitespaceAtomsConsumeWhitespaceTokens) {
    auto parsed = [](const char* text) {
        auto r = parser::parse(text);
        if (!r.is_ok()) ADD_FAILURE() << text << ": " << r.error().display();
        return r.is_ok() ? std::move(r).value() : ast::Pattern{};
    };
    EXPECT_EQ(matched(parsed("a \\s b"), "a b a  b ab"), (Strings{"a b", "a  b"}));
    EXPECT_EQ(matched(parsed("a \\s"), "a b"), (Strings{"a "}));
    // \S, the whitespace kind, takes the whitespace token too; a word atom skips it.
    EXPECT_EQ(matched(parsed("a \\S"), "a b"), (Strings{"a "}));
    // A whitespace token is never a start, so only a match's end can fall on one.
    EXPECT_TRUE(matched(parsed("\\S b"), "a b").empty());
    EXPECT_EQ(matched(parsed("a \\W"), "a b"), (Strings{"a b"}));
}

TEST(SetZeroWidth, AnchorTable) {
    auto other = std::make_shared<ast::OtherInput>(ast::OtherInput{"o", "beta delta", {}});
    other->tokens = lexer::lex(other->bytes);
    const ast::SharedInput shared = other;
    struct Case {
        const char* what;
        ast::Pattern p;
        std::string text;
        Strings want;
    } cases[] = {
        {"line start after spaces and a tab", seq({anchor(K::LineStart{}), lit("b")}), "a b\n \tb", {"b"}},
        {"line start after a vertical tab", seq({anchor(K::LineStart{}), lit("b")}), "a\n\x0b b", {}},
        {"line end before the last token of a line", seq({lit("a"), anchor(K::LineEnd{}), any()}), "a b \nc a c d",
         {"a b"}},
        {"line end after the last atom fails at the end", seq({lit("b"), anchor(K::LineEnd{})}), "a b", {}},
        {"input start", seq({anchor(K::InputStart{}), any()}), "  x y", {"x"}},
        {"input end before the last token", seq({anchor(K::InputEnd{}), any()}), "x y  ", {"y"}},
        {"nested above 2 holds at depth 3", seq({anchor(K::Nested{3}), any()}), "(a(b(c)))", {"c"}},
        {"nested above 1", seq({anchor(K::Nested{2}), kind(TokenKind::Word)}), "(a(b(c)))", {"b", "c"}},
        {"joined: occurs in the second input", seq({anchor(K::Joined{shared, true, identity()}), any()}),
         "alpha beta, gamma", {"beta"}},
        {"joined: does not occur; punctuation unmarked",
         seq({anchor(K::Joined{shared, false, identity()}), any()}), "alpha beta, gamma", {"alpha", "gamma"}},
        {"a token seam holds only at the first token when nothing repeats",
         seq({anchor(K::Seam{ast::Grain::Token}), any()}), "a b", {"a"}},
        {"novel holds at the first occurrence of each value", seq({anchor(K::Novel{}), any()}), "a b a", {"a", "b"}},
        {"phase-in without live periods fails",
         seq({anchor(K::PhaseIn{0, ast::PeriodRef{ast::PeriodRef::Rank{1}}}), any()}), "a b a b", {}},
        {"reset and resume anchors always pass", seq({anchor(K::ResetStart{}), lit("a")}), "a b a", {"a", "a"}},
    };
    for (const auto& c : cases) EXPECT_EQ(matched(c.p, c.text), c.want) << c.what;
}

TEST(SetZeroWidth, SupertokenAnchorsFollowTheTower) {
    const std::string text = "f(x, y) = [1, 2]; k: v";
    const auto tokens = lexer::lex(text);
    const auto tower = supertoken::SuperContext::build(tokens, text);
    Strings want;
    for (size_t q = 0; q < tokens.size(); ++q) {
        if (tokens[q].kind.is(token::KindTag::Whitespace) || !tower.holder[q]) continue;
        if (q == 0 || !tower.holder[q - 1] || *tower.holder[q - 1] != *tower.holder[q]) {
            want.push_back(text.substr(tokens[q].start, tokens[q].end - tokens[q].start));
        }
    }
    EXPECT_EQ(matched(seq({anchor(K::SuperStart{}), any()}), text), want);
}

TEST(SetZeroWidth, GuardsAndAssertions) {
    struct Case {
        const char* what;
        ast::Pattern p;
        std::string text;
        Strings want;
    } cases[] = {
        {"guard sees past a balanced group", seq({balanced(seq({any(), guard("z")})), any()}), "(a) z b", {"(a) z"}},
        {"guard searches from the upcoming token", seq({any(), guard("a")}), "a b c", {}},
        {"negated guard of a literal nowhere passes", seq({guard("zz", true), any()}), "a b", {"a", "b"}},
        {"guard of a literal nowhere fails", seq({guard("zz"), any()}), "a b", {}},
        {"ahead", seq({any(), ahead(lit("b"))}), "a b c b", {"a", "c"}},
        {"negated ahead", seq({any(), look(lit("b"), ast::Look{ast::Look::Ahead{}}, true)}), "a b c", {"b", "c"}},
        {"behind ends exactly at the position", seq({behind(seq({lit("a"), lit("b")})), any()}), "a b c a x b d",
         {"c"}},
        {"behind over two tokens looks back at most four", seq({behind(repeat(any(), 1, 2)), lit("c")}), "c a c",
         {"c"}},
        {"within 3, least 1", seq({look(lit("z"), ast::Look{ast::Look::Within{3, 1, std::nullopt}}), any()}),
         "a b c z d", {"b", "c", "z"}},
        {"within 3, at most 1", seq({look(lit("z"), ast::Look{ast::Look::Within{3, 1, 1}}), any()}), "a z z b",
         {"z"}},
        {"in-group at a non-bracket holds only with least 0",
         seq({look(lit("z"), ast::Look{ast::Look::InGroup{0, std::nullopt}}), lit("a")}), "a", {"a"}},
        {"in-group least 1 at a non-bracket", seq({look(lit("z"), ast::Look{ast::Look::InGroup{1, std::nullopt}}), lit("a")}),
         "a", {}},
        {"in-group counts inside the group only",
         seq({look(lit("z"), ast::Look{ast::Look::InGroup{2, std::nullopt}}), any()}), "(z a z) z (z) (z z)",
         {"(", "("}},
    };
    for (const auto& c : cases) EXPECT_EQ(matched(c.p, c.text), c.want) << c.what;
}

TEST(SetScan, SweepCountersAndPhases) {
    trace::clear();
    set_engine::LENT = {};  // counts made while nothing recorded wait for the next flush
    {
        trace::Hold hold;
        EXPECT_EQ(matched(kind(TokenKind::Word), "1 a 2 b"), (Strings{"a", "b"}));
    }
    std::vector<std::string> phases;
    for (const auto& p : trace::drain_phases()) phases.push_back(p.name);
    EXPECT_EQ(phases, (Strings{"its lex, stitched", "its axis fields", "its sweep: an attempt a start",
                               "its sweep: the leftmost selection", "its sweep over the anchors", "the set engine"}));
    std::map<std::string, uint64_t> counts;
    for (const auto& c : trace::drain_counts()) counts[c.label] += c.value;
    EXPECT_EQ(counts["the sweep: starts the fan-out walks"], 7u);
    EXPECT_EQ(counts["the sweep: starts skipped as whitespace"], 3u);
    EXPECT_EQ(counts["the sweep: starts the opening kind refuses"], 2u);
    EXPECT_EQ(counts["the sweep: attempts made"], 2u);
    EXPECT_EQ(counts["the sweep: attempts whose state set survived"], 2u);
    EXPECT_EQ(counts["the sweep: attempts that match"], 2u);
    EXPECT_EQ(counts["the state vector: times it was borrowed"], 2u);
    trace::clear();
}

// The serial sweep tries only the starts the selection reads and lets a failed start rule out
// the rest of its leading run; both must give what an attempt at every start gives.
TEST(SetScan, RunMemoAndSkippedStartsKeepTheSpans) {
    auto every_start = [](const ast::Pattern& p, const std::string& text) {
        const auto tokens = lexer::lex(text);
        auto an = engine::Analyses::build(p, text, tokens);
        const auto fields = an.fields();
        std::vector<Span> out;
        uint64_t survivors = 0;
        for (size_t i = 0; i < tokens.size();) {
            std::optional<size_t> e;
            if (!tokens[i].kind.is(token::KindTag::Whitespace)) {
                e = set_engine::best_at(p, text, tokens, tokens.size(), i, an.absent, an.names, fields, survivors);
            }
            if (e) {
                out.push_back(Span{tokens[i].start, tokens[*e - 1].end});
                i = *e;
            } else {
                ++i;
            }
        }
        return out;
    };
    Gen g{std::mt19937(99)};
    const std::vector<ast::Pattern> patterns = {
        seq({star(kind(TokenKind::Word)), lit("z")}),
        seq({star(kind(TokenKind::Word)), kind(TokenKind::Number)}),
        seq({plus(any(), ast::Greediness::Lazy), lit("c")}),
        seq({star(lit("a")), lit("b")}),
        seq({plus(kind(TokenKind::Word)), anchor(K::LineEnd{}), any()}),
        seq({star(any()), lit(",")}),
    };
    for (int round = 0; round < 300; ++round) {
        const std::string text = g.input() + " " + g.input();
        for (const auto& p : patterns) {
            const auto tokens = lexer::lex(text);
            EXPECT_EQ(set_engine::scan_set_over(p, text, tokens, false), every_start(p, text))
                << ast::debug(p) << " over \"" << text << "\"";
        }
    }
    // A long run before a literal the input lacks, and before one it holds at the very end.
    std::string words;
    for (int i = 0; i < 20'000; ++i) words += i % 7 == 6 ? "w\n" : "w ";
    const auto tokens = lexer::lex(words);
    EXPECT_TRUE(set_engine::scan_set_over(seq({star(kind(TokenKind::Word)), lit("z")}), words, tokens, false).empty());
    const std::string with_z = words + "z";
    const auto spans =
        set_engine::scan_set_over(seq({star(kind(TokenKind::Word)), lit("z")}), with_z, lexer::lex(with_z), false);
    ASSERT_EQ(spans.size(), 1u);
    EXPECT_EQ(spans[0], (Span{0, uint32_t(with_z.size())}));
}

// An atomic run over one atom met from every start of a scan: each start's run ends where the
// next start's does, so the memo walks each token once. Walked from every start, a text of words
// with no number after the run cost the words squared.
TEST(SetScan, AnAtomicRunMetFromEveryStartWalksEachTokenOnce) {
    uint64_t work[2] = {0, 0};
    for (const size_t words : {2'000u, 20'000u}) {
        std::string text;
        for (size_t k = 0; k < words; ++k) text += k % 9 == 8 ? "w\n" : "w ";
        const auto tokens = lexer::lex(text);
        for (const char* source : {"(?>\\W+) \\N", "\\W++ \\s \\N"}) {
            const uint64_t before = work::total();
            EXPECT_TRUE(set_engine::scan_set_over(fixtures::parsed(source), text, tokens, false).empty()) << source;
            work[words == 20'000] += work::total() - before;
        }
    }
    EXPECT_LE(work[1], 11 * work[0]);
}

// An atomic group over a greedy run of a one-token body keeps the run's longest way: followed pass
// by pass it must answer as the repetition's fixpoint does, spans, registers and lists, where the
// count bounds the run, where something follows the group, and where the body binds.
TEST(SetScan, AtomicAndPossessiveRunsFollowTheirPasses) {
    const set_engine::TestKnobs fixpoint{.greedy_chain_off = true};
    const char* const patterns[] = {
        "(?>\\W+)",         "\\W++",
        "\\W*+ \\N",        "(?>\\W{2,3}) \\N?",
        "\\W{2,}+",         "(?>\\W{3})",
        "(?>(\\W:w)+) \\N", "(?>(\\W::w)+) \\N",
        "(?>[\\W \\N]+)",   "\\N (?>\\W+) \\N",
        "((?>\\W+) \\N)+",  "(?>\\W+) \\W",
        "(?>(\\W:w)*) =w",  "\\W{0,2}+ \\N",
        "(?>\\s+) \\W",     "\\s*+ \\W \\s",
        "(?>.{2,4}) \\N",   "(?>\\W{2,}) \\W",
    };
    const char* const texts[] = {
        "a b 1 c d e 2 f", "a", "1 2 3", "a b c d e f g h 9", "x 1 x x 2 x x x 3 y y", "", "a  b\n\n c 1\t d   e 2"};
    size_t matched = 0;
    for (const char* source : patterns) {
        const ast::Pattern p = fixtures::parsed(source);
        for (const char* text : texts) {
            const std::string input = text;
            const auto tokens = lexer::lex(input);
            const auto want = fixtures::set_spans(p, input, tokens, fixpoint);
            EXPECT_EQ(fixtures::set_spans(p, input, tokens, {}), want) << source << " over \"" << input << "\"";
            matched += want.size();
            const auto plain = fixtures::set_captures(p, input, tokens, want, true, fixpoint);
            const auto chained = fixtures::set_captures(p, input, tokens, want, true, {});
            ASSERT_EQ(chained.size(), plain.size()) << source;
            for (size_t k = 0; k < plain.size(); ++k) {
                const auto regs = chained[k].regs.as_slice();
                const auto want_regs = plain[k].regs.as_slice();
                EXPECT_EQ(std::vector<Span>(regs.begin(), regs.end()),
                          std::vector<Span>(want_regs.begin(), want_regs.end()))
                    << source << " over \"" << input << "\"";
                EXPECT_EQ(chained[k].lists, plain[k].lists) << source << " over \"" << input << "\"";
            }
        }
    }
    EXPECT_GT(matched, 40u);
    // Followed, a run of ten thousand words runs no fixpoint, which would keep an exit a word.
    std::string words;
    for (int i = 0; i < 10'000; ++i) words += "w ";
    const auto tokens = lexer::lex(words);
    for (const char* source : {"(?>\\W+)", "\\W++"}) {
        const ast::Pattern p = fixtures::parsed(source);
        set_engine::UNROLLED = {};
        const auto spans = fixtures::set_spans(p, words, tokens, {});
        EXPECT_EQ(set_engine::UNROLLED.iterations, 0u) << source;
        EXPECT_EQ(spans, (std::vector<Span>{Span{0, uint32_t(words.size() - 1)}})) << source;
        set_engine::UNROLLED = {};
        EXPECT_EQ(fixtures::set_spans(p, words, tokens, fixpoint), spans) << source;
        EXPECT_GE(set_engine::UNROLLED.iterations, 10'000u) << source;
    }
}

}  // namespace

}  // namespace test_set_scan
