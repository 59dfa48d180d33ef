// The lex that stops at a call's first match: the tokens it hands over are the whole lex's first
// tokens (blob runs found a stretch at a time included), and the first match it settles is the
// one a sweep over the whole lex finds, on real log lines and on texts made to trip it (strings
// and blobs across its stretches, CR LF, a match at the very end, no match, empty matches).
#include <gtest/gtest.h>

#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "accel/parallel_lex.h"
#include "nfa/nfa_program.h"
#include "nfa/sig_parts.h"
#include "lang/parser.h"
#include "scan/call_lex.h"
#include "scan/compiled.h"
#include "scan/cursor.h"
#include "prefilter/prefix_settle.h"
#include "scan/scan.h"
#include "support/engine_fixtures.h"
#include "support/text_fixtures.h"
#include "token/lexer.h"
#include "token/trace.h"

namespace test_call_lex {

namespace {

using namespace vesk;
using engine::Span;
using fixtures::parsed;

// The whole input's significant tokens, as the single pass reads them.
lexer::Significant whole_significant(const std::string& text) {
    lexer::Significant sig;
    lexer::lex_chunk_significant_into(text, lexer::blob_runs_of(text), sig);
    return sig;
}

// A high-entropy blob of `n` bytes: drawn from enough symbols that every 64-byte window counts
// as hot, so one of 48 bytes or more is a blob run of the lexer.
std::string blob(size_t n, uint32_t seed) {
    static const std::string alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=_-.:!#%&*~^@$?;,|";
    std::mt19937 rng(seed);
    std::string out;
    for (size_t i = 0; i < n; ++i) out += alphabet[rng() % alphabet.size()];
    return out;
}

// Texts that put the lexer's lookahead across the places a stopped lex could cut: blobs before,
// at and past the first stretch of blob runs, a string that opens before it and closes after a
// blob, unclosed quotes, CR LF, a lone number at the very end, nothing to match.
std::vector<std::string> edge_texts() {
    const std::string pad(240, 'x');
    return {
        "",
        "7",
        "a b c",
        "word 42\r\nnext 43\r\n",
        "no digits here at all, only words and \"quotes\" and 'more'",
        "\"an unclosed quote 1 2 3",
        "it's 5 o'clock 'and' \"x\\\" 6\" 7",
        "key=" + blob(120, 1) + " after 9 " + blob(60, 2) + " 10.0.0.1",
        pad + " " + blob(200, 3) + " 11 and then 12",
        "open \"" + pad + " " + blob(200, 4) + " still quoted\" 13 " + blob(300, 5) + " 14",
        std::string(20, ' ') + "tail [x] (y) {z} at the very end 2017-05-16 00:00:00.008 15",
        "id 9f1c6f0e-6a4b-4b1e-8c2d-3a4b5c6d7e8f and 10.11.10.1 then done",
        blob(400, 6) + " 16",
        "1\xEF\xBF\xBDN 5E\nc",
    };
}

// Sample log lines: the first and every 97th of each public sample.
std::vector<std::string> sample_lines() {
    std::vector<std::string> out;
    for (const std::string& system : fixtures::log_systems()) {
        const std::string log = fixtures::log_sample(system);
        EXPECT_FALSE(log.empty()) << system;
        size_t start = 0;
        for (size_t i = 0; start < log.size(); ++i) {
            size_t end = log.find('\n', start);
            if (end == std::string::npos) end = log.size();
            if (i % 97 == 0) out.push_back(log.substr(start, end - start));
            start = end + 1;
        }
    }
    return out;
}

// A reader that stops the loop once it holds `stop_at` tokens.
struct StopAt {
    size_t stop_at;
    static size_t look(void* context, const lexer::Significant& sig) {
        const size_t stop_at = static_cast<StopAt*>(context)->stop_at;
        return sig.codes.size() >= stop_at ? 0 : stop_at;
    }
};

TEST(StoppingLex, HandsOverTheWholeLexsFirstTokens) {
    std::vector<std::string> texts = edge_texts();
    for (uint32_t seed = 1; seed <= 4; ++seed) texts.push_back(fixtures::random_text(seed, 1500, 0.15));
    // Blob runs around the first stretch's end and past it are what a stretch cut could get wrong.
    size_t with_runs_past_the_first_stretch = 0;
    for (const std::string& text : texts) {
        const std::vector<spectral::Span> runs = lexer::blob_runs_of(text);
        with_runs_past_the_first_stretch += !runs.empty() && runs.back().second > 256;
    }
    EXPECT_GE(with_runs_past_the_first_stretch, 3u);
    for (const std::string& text : texts) {
        const lexer::Significant whole = whole_significant(text);
        const size_t n = whole.codes.size();
        for (const size_t stop_at : {size_t{1}, size_t{3}, n / 2, n, n + 5}) {
            if (stop_at == 0) continue;
            StopAt reader{stop_at};
            lexer::StoppingSignificant sink;
            sink.next_look = stop_at;
            sink.look = &StopAt::look;
            sink.context = &reader;
            const bool ran_out = lexer::lex_significant_until(text, sink);
            const size_t held = sink.sig.codes.size();
            const std::string where = "stop at " + std::to_string(stop_at) + " of \"" + text.substr(0, 60) + "\"";
            EXPECT_EQ(held, std::min(stop_at, n)) << where;
            EXPECT_EQ(ran_out, stop_at > n) << where;
            for (size_t i = 0; i < held; ++i) {
                ASSERT_EQ(sink.sig.codes[i], whole.codes[i]) << where << " token " << i;
                ASSERT_EQ(sink.sig.spans[i], whole.spans[i]) << where << " token " << i;
            }
        }
    }
}

// Patterns whose first match a prefix of the lex settles: one token, kind pairs, matches that may
// be empty, optional and counted parts, a register, a literal, a built-in kind by name.
const char* const k_settling[] = {
    "\\N", "\\I", "\\T", "\\W \\N", "b?", "\\N?", "\\W (\\P \\W)?", "(\\W:w) \\N:n", "\\Q",
    "\\P \\N \\P", "\\W{2,3} \\N", "\"GET\" \\W", "\\{uuid}",
};

TEST(StoppingLex, FirstMatchEqualsTheWholeLexsOnLinesAndEdgeTexts) {
    std::vector<std::string> texts = edge_texts();
    for (std::string& line : sample_lines()) texts.push_back(std::move(line));
    for (const char* source : k_settling) {
        const ast::Pattern tree = parsed(source);
        ASSERT_TRUE(prefilter::prefix_can_settle(tree)) << source;
        const std::optional<size_t> reach = prefilter::settle_reach(tree);
        ASSERT_TRUE(reach.has_value()) << source;
        const auto program = nfa::compile_unless(tree, false);
        ASSERT_TRUE(program && program->runnable()) << source;
        for (const std::string& text : texts) {
            const std::vector<Span> whole = fixtures::whole_lex_spans(tree, text);
            const std::optional<Span> want = whole.empty() ? std::nullopt : std::optional<Span>(whole.front());
            const engine::call_lex::StoppedFirst got =
                engine::call_lex::first_by_stopping_lex(*program, typed::read_clock(), text, *reach);
            EXPECT_EQ(got.span, want) << source << " over \"" << text.substr(0, 80) << "\"";
        }
    }
}

// Whether a match exists, from the first match a prefix holds, bounded patterns and unbounded
// ones alike; the compiled call's answer is the same.
TEST(StoppingLex, AnyMatchEqualsTheWholeLexsOnLinesAndEdgeTexts) {
    std::vector<std::string> texts = edge_texts();
    for (std::string& line : sample_lines()) texts.push_back(std::move(line));
    std::vector<const char*> sources(std::begin(k_settling), std::end(k_settling));
    // Patterns that match empty too: an empty match over a prefix says nothing of a start whose
    // tokens are not all lexed yet ("E" at a prefix's end may still open "E c").
    for (const char* unbounded : {"\\W+ \\N", "\\W \\N+", "\\N+ \\W", "(\\W \\P)* \\N", "\\W* \\I", "(\\W \\W)*",
                                  "(\\N \\W)* \\W?"})
        sources.push_back(unbounded);
    size_t matched = 0, unmatched = 0;
    for (const char* source : sources) {
        const ast::Pattern tree = parsed(source);
        ASSERT_TRUE(prefilter::prefix_can_settle(tree)) << source;
        size_t look = 0;
        tree.widest_forward_window(look);
        const auto program = nfa::compile_unless(tree, false);
        ASSERT_TRUE(program && program->runnable()) << source;
        const auto p = compiled::compile(tree, custom::ShapeSet{});
        for (const std::string& text : texts) {
            const bool want = !fixtures::whole_lex_spans(tree, text).empty();
            const std::string where = std::string(source) + " over \"" + text.substr(0, 80) + "\"";
            EXPECT_EQ(engine::call_lex::any_by_stopping_lex(*program, typed::read_clock(), text,
                                                            prefilter::settle_reach(tree), look),
                      want)
                << where;
            EXPECT_EQ(compiled::any(*p, text), want) << where;
            (want ? matched : unmatched) += 1;
        }
    }
    EXPECT_GT(matched, 50u);
    EXPECT_GT(unmatched, 20u);
}

// The registers of a first match come from the stopped lex, and equal the whole road's.
TEST(StoppingLex, FindsRegistersFromTheStoppedLex) {
    const char* const sources[] = {"(\\W:w) \\N:n", "\\T:ts", "(\\W:a) (\\P:p) (\\N:n)"};
    std::vector<std::string> texts = edge_texts();
    for (std::string& line : sample_lines()) texts.push_back(std::move(line));
    size_t stopped_early = 0;
    for (const char* source : sources) {
        const ast::Pattern tree = parsed(source);
        const auto p = compiled::compile(tree, custom::ShapeSet{});
        for (const std::string& text : texts) {
            const std::string where = std::string(source) + " over \"" + text.substr(0, 80) + "\"";
            const std::vector<Span> whole = fixtures::whole_lex_spans(tree, text);
            std::optional<engine::Match> got;
            trace::clear();
            {
                trace::Hold hold;
                got = compiled::first(*p, text);
            }
            const uint64_t lexed = trace::LEXED_TOKENS.load();
            trace::clear();
            ASSERT_EQ(got.has_value(), !whole.empty()) << where;
            if (!got) continue;
            const std::vector<engine::Match> want =
                engine::captures(tree, text, std::span<const Span>(&whole.front(), 1));
            EXPECT_EQ(got->start, want.front().start) << where;
            EXPECT_EQ(got->end, want.front().end) << where;
            const auto g = got->regs.as_slice();
            const auto w = want.front().regs.as_slice();
            EXPECT_EQ(std::vector<Span>(g.begin(), g.end()), std::vector<Span>(w.begin(), w.end())) << where;
            if (lexed < whole_significant(text).codes.size()) ++stopped_early;
        }
    }
    // The point of the road: a match near the start of a line leaves the rest of it unlexed.
    EXPECT_GT(stopped_early, 0u);
}

// A clause that searches a sub-pattern in a token's decoded bytes runs a stopping lex from inside
// the outer one's reader; each keeps its own tokens and thread lists.
TEST(StoppingLex, ANestedSearchKeepsTheOuterLexIntact) {
    custom::ShapeSet set;
    ASSERT_TRUE(set.declare_let("num = \\W \\N").is_ok());
    const ast::Pattern tree = parser::parse_full("\\{base64}{match:num} \\N", set).value();
    const auto p = compiled::compile(tree, custom::ShapeSet{});
    // "user 12 logged in from host 7 at noon, all fine and quiet today ok" and the same without digits.
    const std::string with = "dXNlciAxMiBsb2dnZWQgaW4gZnJvbSBob3N0IDcgYXQgbm9vbiwgYWxsIGZpbmUgYW5kIHF1aWV0IHRvZGF5IG9r";
    const std::string without = "dXNlciBsb2dnZWQgaW4gZnJvbSBob3N0IGF0IG5vb24sIGFsbCBmaW5lIGFuZCBxdWlldCB0b2RheSBvaw==";
    size_t matched = 0;
    for (const std::string& text : {"a " + without + " 1 " + with + " 2 x", with + " 3", without + " 4 " + without + " 5"}) {
        const std::vector<Span> whole = fixtures::whole_lex_spans(tree, text);
        const std::optional<Span> got = compiled::first_span(*p, text);
        EXPECT_EQ(got, whole.empty() ? std::nullopt : std::optional<Span>(whole.front())) << text;
        // The match test lexes into the thread's workspace where it lies; the nested search
        // must take another.
        EXPECT_EQ(compiled::any(*p, text), !whole.empty()) << text;
        matched += got.has_value();
    }
    EXPECT_EQ(matched, 2u);
}

}  // namespace

}  // namespace test_call_lex
