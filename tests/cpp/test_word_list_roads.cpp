// Long alternations of real words take several roads: the byte routes when every word is a plain
// word literal, else the single-pass engine, whose per-anchor road finds its anchors through the
// word index once the list is long. Every road must give the answers of the branch-by-branch
// engines. The lists are drawn from the public log samples' own tokens (words, numbers, times,
// addresses, paths), with case variants and words that the lexer splits into several tokens.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "nfa/nfa_scan.h"
#include "set_engine/set_scan.h"
#include "lang/parser.h"
#include "scan/cursor.h"
#include "scan/is_match.h"
#include "scan/scan.h"
#include "support/engine_fixtures.h"
#include "support/text_fixtures.h"
#include "token/lexer.h"

namespace test_word_list_roads {

namespace {

using namespace vesk;
using engine::Span;

using fixtures::show;

// Equal span lists, else the counts and the first place they part (the lists run to thousands).
void expect_same_spans(const std::vector<Span>& got, const std::vector<Span>& want, const std::string& what) {
    if (got == want) return;
    size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
    ADD_FAILURE() << what << ": " << got.size() << " spans, want " << want.size() << "; first apart at " << i
                  << ": got " << show({got.begin() + i, got.begin() + std::min(got.size(), i + 3)}) << " want "
                  << show({want.begin() + i, want.begin() + std::min(want.size(), i + 3)});
}

// The samples one after another, cut to `limit` bytes at a line end: enough tokens for the
// per-anchor road of the single-pass engine.
std::string corpus(size_t limit) {
    std::string text;
    for (const std::string& system : fixtures::log_systems()) text += fixtures::log_sample(system);
    if (text.size() > limit) text.resize(text.rfind('\n', limit) + 1);
    return text;
}

// Distinct token texts of the text, in order of first appearance, and the texts of two tokens
// with nothing between them ("blk_-1", "user=root", "10.0.0.1:80"), which the lexer splits.
struct Vocabulary {
    std::vector<std::string> tokens;
    std::vector<std::string> joined;
};

Vocabulary vocabulary_of(const std::string& text) {
    Vocabulary v;
    std::set<std::string> seen;
    const auto tokens = lexer::lex(text);
    auto usable = [](std::string_view w) {
        return !w.empty() && w.size() < 40 && w.find_first_of("\"\\\n") == std::string_view::npos;
    };
    for (size_t i = 0; i < tokens.size(); ++i) {
        const token::Token& t = tokens[i];
        if (t.kind.tag == token::KindTag::Whitespace) continue;
        const std::string w = text.substr(t.start, t.len());
        if (usable(w) && seen.insert(w).second) v.tokens.push_back(w);
        if (i + 1 < tokens.size() && tokens[i + 1].start == t.end &&
            tokens[i + 1].kind.tag != token::KindTag::Whitespace) {
            const std::string pair = text.substr(t.start, tokens[i + 1].end - t.start);
            if (usable(pair) && seen.insert(pair).second) v.joined.push_back(pair);
        }
    }
    return v;
}

std::string upper(std::string w) {
    for (char& c : w)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return w;
}

bool plain_word(const std::string& w) {
    if (!(std::isalpha(static_cast<unsigned char>(w[0])) || w[0] == '_')) return false;
    return std::all_of(w.begin(), w.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

// `count` words drawn from the vocabulary: only plain word literals (the byte routes' lists), or
// a mix with typed tokens, case variants (capitals of a drawn word, which most often name no
// token of the text) and split words.
std::vector<std::string> draw(const Vocabulary& v, size_t count, bool words_only, std::mt19937& rng) {
    std::vector<std::string> out;
    auto pick = [&](const std::vector<std::string>& from) { return from[rng() % from.size()]; };
    while (out.size() < count) {
        std::string w = pick(v.tokens);
        if (words_only) {
            if (!plain_word(w)) continue;
            if (rng() % 5 == 0) w = upper(w);
        } else {
            const uint32_t k = rng() % 10;
            if (k == 0) w = upper(w);
            if (k == 1 && !v.joined.empty()) w = pick(v.joined);
        }
        out.push_back(std::move(w));
    }
    return out;
}

std::string alternation(const std::vector<std::string>& words) {
    std::string s;
    for (size_t i = 0; i < words.size(); ++i) s += (i ? " | \"" : "\"") + words[i] + "\"";
    return s;
}

// The same list with every branch in a one-item sequence: no word index, so the engines test
// branch by branch and the per-anchor road searches each word's bytes.
std::string branch_by_branch(const std::vector<std::string>& words) {
    std::string s;
    for (size_t i = 0; i < words.size(); ++i) s += (i ? " | (\"" : "(\"") + words[i] + "\")";
    return s;
}

// scan (whatever road it takes), is_match, find from the start and from the middle, and the
// capture pass of a bound list, against the single-pass engine branch by branch over a whole
// lex; the set engine too on the shorter texts.
void expect_roads_agree(const std::string& list, const std::string& plain, const std::string& text,
                        bool with_set_engine) {
    const ast::Pattern pattern = fixtures::parsed(list);
    const ast::Pattern reference = fixtures::parsed(plain);
    const auto tokens = lexer::lex(text);
    const auto want = nfa::scan_nfa_over(reference, text, tokens);
    ASSERT_TRUE(want.has_value());
    const std::vector<Span> got = engine::scan(pattern, text);
    expect_same_spans(got, *want, "scan");
    if (with_set_engine)
        expect_same_spans(set_engine::scan_set_over(pattern, text, tokens, false), *want, "set engine");

    EXPECT_EQ(engine::is_match(pattern, text), !want->empty());
    const auto first = cursor::find(pattern, text);
    EXPECT_EQ(first.has_value(), !want->empty());
    if (first && !want->empty()) {
        EXPECT_EQ(show({*first}), show({want->front()}));
    }
    // From the middle: the first match wholly inside the second half, cut at a line start.
    const size_t cut = text.find('\n', text.size() / 2) + 1;
    const std::string tail = text.substr(cut);
    const auto later = cursor::find(pattern, tail);
    const auto it = std::find_if(want->begin(), want->end(), [&](const Span& s) { return s.start >= cut; });
    ASSERT_EQ(later.has_value(), it != want->end());
    if (later) {
        EXPECT_EQ(later->start + cut, it->start);
    }

    const ast::Pattern bound = fixtures::parsed("(" + list + "):w");
    const std::vector<engine::Match> caps = engine::captures(bound, text, got);
    ASSERT_EQ(caps.size(), got.size());
    for (size_t i = 0; i < caps.size(); ++i) {
        const auto regs = caps[i].regs.as_slice();
        std::vector<Span> seen{Span{static_cast<uint32_t>(caps[i].start), static_cast<uint32_t>(caps[i].end)}};
        seen.insert(seen.end(), regs.begin(), regs.end());
        EXPECT_EQ(show(seen), show({got[i], got[i]})) << i;
    }
}

TEST(WordListRoads, RealWordListsGiveTheBranchByBranchAnswersOnEveryRoad) {
    const std::string text = corpus(400000);
    const Vocabulary v = vocabulary_of(text);
    ASSERT_GT(v.tokens.size(), 2000u);
    ASSERT_FALSE(v.joined.empty());
    std::mt19937 rng(4817);
    for (const size_t count : {10, 100, 1000}) {
        for (const bool words_only : {true, false}) {
            const std::vector<std::string> words = draw(v, count, words_only, rng);
            const std::string list = alternation(words);
            const std::string plain = branch_by_branch(words);
            SCOPED_TRACE(std::to_string(count) + (words_only ? " plain words" : " mixed tokens"));
            expect_roads_agree(list, plain, text, count <= 100);
            expect_roads_agree("(?orbit:case " + list + ")", "(?orbit:case " + plain + ")", text, false);
        }
    }
}

// Short texts where a word list meets what its neighbours glue to it: a word after a typed token
// ending on a letter, inside a longer word, the unit of a quantity after a glued number, case
// variants, and a split word.
TEST(WordListRoads, WordsBesideOtherTokensAgree) {
    const std::vector<std::string> words = {"error", "ERROR", "warn",  "x1",   "_id",   "10.0.0.1", "user",
                                            "root",  "ms",    "blk_1", "a-b",  "12:30", "Z",        "done"};
    // Only plain words: the byte routes' list.
    const std::vector<std::string> plain = {"error", "ERROR", "_error", "sec", "ms", "x1", "_id", "user", "root", "Z", "done"};
    const std::vector<std::string> texts = {
        "lifetime <1 sec, x=5 ms a5 ms 3 sec done\nsec <2 ms",
        "2024-01-01T10:00:00Z_error at 5ms_error user=root",
        "error errors xerror Error ERROR _error a_error",
        "10.0.0.1 10.0.0.12 110.0.0.1 user@10.0.0.1 a-b a - b",
        "blk_1 blk_12 x1y x1 _id id_id 12:30:00 12:30 done.",
    };
    for (const std::string& text : texts) {
        expect_roads_agree(alternation(words), branch_by_branch(words), text, true);
        expect_roads_agree(alternation(plain), branch_by_branch(plain), text, true);
        expect_roads_agree("(?orbit:case " + alternation(words) + ")", "(?orbit:case " + branch_by_branch(words) + ")",
                           text, true);
    }
}

}  // namespace

}  // namespace test_word_list_roads
