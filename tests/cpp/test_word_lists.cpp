// Alternations of literal tokens are tested with one lookup per token. The lookup must give every
// answer the branch-by-branch road gives: both engines, lowered and unlowered, over generated word
// lists (case variants, Unicode words, words that are prefixes of each other, repeats) and over
// the public log samples.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "nfa/nfa_scan.h"
#include "set_engine/set_scan.h"
#include "engine/token_tests.h"
#include "lang/parser.h"
#include "scan/set_road.h"
#include "support/engine_fixtures.h"
#include "support/text_fixtures.h"
#include "token/lexer.h"

namespace test_word_lists {

namespace {

using namespace vesk;
using engine::Span;

using fixtures::show;

std::string show(const std::vector<engine::Match>& ms) {
    std::string s;
    for (const auto& m : ms) {
        s += "[";
        for (const Span& x : m.regs.as_slice()) s += std::to_string(x.start) + "-" + std::to_string(x.end) + " ";
        s += "]";
    }
    return s;
}

// The same tree with every indexed alternation's branches wrapped in a one-item sequence: the
// meaning is unchanged, but no alternation is all literals, so every road tests branch by branch.
size_t unlower(ast::Pattern& p) {
    using P = ast::Pattern;
    size_t lowered = 0;
    std::visit(
        [&](auto& n) {
            using N = std::decay_t<decltype(n)>;
            if constexpr (std::is_same_v<N, P::Alt>) {
                if (n.word_list() != nullptr) {
                    ++lowered;
                    std::vector<P> wrapped;
                    for (P& item : n.items) wrapped.push_back(P(P::Concat{{std::move(item)}}));
                    n = P::Alt(std::move(wrapped), n.mode);
                } else {
                    for (P& item : n.items) lowered += unlower(item);
                }
            } else if constexpr (std::is_same_v<N, P::Concat>) {
                for (P& item : n.items) lowered += unlower(item);
            } else if constexpr (requires { n.sub; }) {
                lowered += unlower(*n.sub);
            }
        },
        p.node);
    return lowered;
}

struct Roads {
    std::vector<Span> set, set_plain;
    std::optional<std::vector<Span>> single, single_plain;
};

// Spans of both engines, lowered and not, and the registers of each engine's matches; every
// disagreement is a failure. Returns how many alternations were indexed.
size_t expect_roads_agree(const std::string& src, const std::string& text) {
    const ast::Pattern lowered = fixtures::parsed(src);
    ast::Pattern plain = lowered;
    const size_t indexed = unlower(plain);
    const auto tokens = lexer::lex(text);
    const auto set = set_engine::scan_set_over(lowered, text, tokens, false);
    EXPECT_EQ(show(set), show(set_engine::scan_set_over(plain, text, tokens, false))) << src << " over " << text;
    EXPECT_EQ(show(engine::set_road::captures(lowered, text, tokens, set, true)),
              show(engine::set_road::captures(plain, text, tokens, set, true)))
        << src << " over " << text;
    const auto single = nfa::scan_nfa_over(lowered, text, tokens);
    const auto single_plain = nfa::scan_nfa_over(plain, text, tokens);
    EXPECT_EQ(single.has_value(), single_plain.has_value()) << src;
    if (single && single_plain) {
        EXPECT_EQ(show(*single), show(*single_plain)) << src << " over " << text;
        EXPECT_EQ(show(*single), show(set)) << src << " over " << text;
        const auto caps = nfa::captures_over(lowered, text, tokens, set);
        const auto caps_plain = nfa::captures_over(plain, text, tokens, set);
        if (caps && caps_plain) {
            EXPECT_EQ(show(*caps), show(*caps_plain)) << src << " over " << text;
        }
    }
    return indexed;
}

// Words that try the lookup's folding: case variants of one word, Unicode words and their
// capitals, the Kelvin sign beside k and K, words that are prefixes of others, numbers.
const std::vector<std::string> POOL = {
    "get",   "GET",     "Get",     "post",   "POST",  "re",     "read",       "reader", "readers",
    "k",     "K",       "\u212A",  "stra\u00DFe", "STRASSE", "\u00C4rger", "\u00E4rger", "\u00C4RGER",
    "\u0130", "i",      "I",       "10",     "1",     "x_y",    "caf\u00E9",  "CAF\u00C9", "ok",
};

struct Gen {
    std::mt19937 rng;
    uint32_t pick(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng); }

    std::string word() { return POOL[pick(static_cast<uint32_t>(POOL.size()))]; }

    std::string list() {
        const uint32_t n = 4 + pick(8);
        static const char* seps[] = {" | ", " | ", " || ", " |> "};
        const std::string sep = seps[pick(4)];
        std::string s;
        for (uint32_t i = 0; i < n; ++i) s += (i ? sep : "") + "\"" + word() + "\"";
        if (pick(2) == 0) s = "(?orbit:case " + s + ")";
        return "(" + s + ")";
    }

    std::string pattern() {
        const std::string l = list();
        switch (pick(10)) {
            case 0: return l;
            case 1: return "\\W " + l;
            case 2: return l + "+";
            case 3: return "(" + l + "):x =x";
            case 4: return "(" + l + " | \\N) " + list();
            case 5: return l + "? " + l + "*?";
            case 6: return "~<(" + l + " .{0,3}) \\W";
            case 7: return "(" + l + " || \\W \\W)";
            case 8: return "\\N? " + l + " .";
            default: return "(" + l + "){2,3}";
        }
    }

    std::string input() {
        std::string s;
        const uint32_t n = 1 + pick(12);
        for (uint32_t i = 0; i < n; ++i) s += (i ? " " : "") + (pick(5) == 0 ? std::string("zz") : word());
        return s;
    }
};

TEST(WordLists, LoweredAndBranchByBranchGiveOneAnswerOnBothEngines) {
    Gen g{std::mt19937(4909)};
    size_t indexed = 0;
    for (int round = 0; round < 1500; ++round) indexed += expect_roads_agree(g.pattern(), g.input());
    EXPECT_GT(indexed, 1500u);
    // A start seeded past tokens no opening accepts, after threads that died at a list's head:
    // the list is looked up again for the token the start is at.
    for (const char* text : {"1 zz get x", "1 , get x", "10 zz zz get x"}) {
        expect_roads_agree("\\N? (\"get\" | \"post\" | \"read\" | \"k\") .", text);
        const auto tokens = lexer::lex(text);
        const auto single = nfa::scan_nfa_over(fixtures::parsed("\\N? (\"get\" | \"post\" | \"read\" | \"k\") ."), text, tokens);
        ASSERT_TRUE(single.has_value());
        EXPECT_EQ(single->size(), 1u) << text;
    }
}

// The canonical forms the lookup folds to are the ones the branch-by-branch test compares.
TEST(WordLists, LookupNamesEveryBranchThatAcceptsTheToken) {
    const ast::Pattern p =
        fixtures::parsed("(?orbit:case \"Kelvin\" | \"\u212Aelvin\" | \"kelvin\" | \"K\" | \"stra\u00DFe\" | \"\u00C4rger\")");
    const ast::WordList* words = p.as<ast::Pattern::Alt>()->word_list();
    ASSERT_NE(words, nullptr);
    struct Case {
        std::string text;
        std::vector<uint32_t> want;
    };
    const std::vector<Case> cases = {
        {"KELVIN", {0, 1, 2}}, {"\u212Aelvin", {0, 1, 2}}, {"k", {3}},         {"\u212A", {3}},
        {"STRA\u00DFE", {4}},  {"\u00E4RGER", {5}},        {"kelvins", {}},    {"", {}},
        {std::string(80, 'k'), {}},
    };
    for (const Case& c : cases) {
        const auto got = engine::word_list_accepts(*words, c.text);
        EXPECT_EQ(std::vector<uint32_t>(got.begin(), got.end()), c.want) << c.text;
        std::vector<uint32_t> each;
        const auto& items = p.as<ast::Pattern::Alt>()->items;
        for (uint32_t j = 0; j < items.size(); ++j) {
            const auto& lit = *items[j].as<ast::Pattern::Atom>()->atom.as<ast::Atom::Literal>();
            if (engine::register_eq_matches(lit.text, c.text, lit.group)) each.push_back(j);
        }
        EXPECT_EQ(each, c.want) << c.text;
    }
}

// Only all-literal alternations of one group and at least WORD_LIST_MIN branches are indexed.
TEST(WordLists, OnlyAlternationsOfLiteralsOfOneGroupAreIndexed) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"\"a\" | \"b\" | \"c\" | \"d\"", true},
        {"(?orbit:case \"a\" | \"b\" | \"c\" | \"d\")", true},
        {"\"a\" | \"b\" | \"c\"", false},
        {"\"a\" | \"b\" | \"c\" | \\W", false},
        {"\"a\" | \"b\" | \"c\" | (?orbit:case \"d\")", false},
        {"\"a\" | \"b\" | \"c\" | \"d\":x", false},
    };
    for (const auto& [src, want] : cases) {
        const ast::Pattern p = fixtures::parsed(src);
        const auto* alt = p.as<ast::Pattern::Alt>();
        ASSERT_NE(alt, nullptr) << src;
        EXPECT_EQ(alt->word_list() != nullptr, want) << src;
    }
}

// A list of thirty thousand words over a short input, and the word lists a log reader writes
// over the public samples.
TEST(WordLists, LargeListsAndLogSamplesAgree) {
    std::mt19937 rng(77);
    std::string big;
    std::vector<std::string> words;
    for (int i = 0; i < 30000; ++i) {
        std::string w = "w" + std::to_string(rng() % 100000);
        if (i % 7 == 0) w[0] = 'W';
        words.push_back(w);
        big += (i ? " | " : "") + ("\"" + w + "\"");
    }
    std::string text;
    for (int i = 0; i < 60; ++i) text += (i ? " " : "") + (i % 3 ? words[rng() % words.size()] : "w" + std::to_string(i));
    EXPECT_EQ(expect_roads_agree(big, text), 1u);
    EXPECT_EQ(expect_roads_agree("(?orbit:case " + big + ")", text), 1u);

    const std::string levels = "(?orbit:case \"info\" | \"warn\" | \"warning\" | \"error\" | \"debug\" | \"fatal\" | \"notice\")";
    const std::string verbs = "\"GET\" | \"POST\" | \"PUT\" | \"DELETE\" | \"HEAD\" | \"session\" | \"user\" | \"for\"";
    for (const std::string& system : fixtures::log_systems()) {
        std::string sample = fixtures::log_sample(system);
        sample.resize(std::min<size_t>(sample.size(), 60000));
        EXPECT_EQ(expect_roads_agree(levels + " \\P?", sample), 1u) << system;
        EXPECT_EQ(expect_roads_agree("(" + verbs + ") \\W", sample), 1u) << system;
    }
}

}  // namespace

}  // namespace test_word_lists
