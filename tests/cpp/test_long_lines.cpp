// Literal-led patterns over one long line: every call on the literal road lexes the line a small
// number of times whatever the occurrences on it, and answers what the engines answer over a whole
// lex of the line and over the same text cut into lines. Work is counted, never timed: in tokens
// lexed (a window per occurrence that runs to the line's end lexes the line once per occurrence)
// and in bytes of runs the byte reader walks to settle words (a run with no blank, walked once
// per word in it, is walked once per occurrence).
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "lang/parser.h"
#include "nfa/nfa_program.h"
#include "output/redact.h"
#include "prefilter/opening_windows.h"
#include "scan/compiled.h"
#include "scan/cursor.h"
#include "scan/pattern_set.h"
#include "scan/scan.h"
#include "scan/streaming.h"
#include "shapes/custom.h"
#include "support/engine_fixtures.h"
#include "support/lex_count.h"
#include "token/lexer.h"
#include "token/trace.h"

namespace test_long_lines {

namespace {

using namespace vesk;
using engine::Span;
using fixtures::show;
using fixtures::tokens_lexed_by;

// `unit` repeated to at least `size` bytes, one line; and the same bytes with the last byte of
// every unit made a line feed (a separator the units end with), so offsets stay put.
std::string repeated(const std::string& unit, size_t size) {
    std::string out;
    out.reserve(size + unit.size());
    while (out.size() < size) out += unit;
    return out;
}
std::string cut_into_lines(std::string text, size_t unit) {
    for (size_t at = unit - 1; at < text.size(); at += unit) text[at] = '\n';
    return text;
}

struct Case {
    const char* unit;
    const char* pattern;
};

// Opening literals (a match, none, a longer sequence), a contained literal, gaps bounded and
// lazy, a minified payload with no blank at all (one run of 1 MB), and a one-line JSON text
// whose literals are punctuation and quoted keys. Every unit ends with a byte that is a
// separator no match reads, so the text cut into lines has the same matches.
const std::vector<Case>& cases() {
    static const std::vector<Case> c = {
        {"user x from 10.0.0.7 port 22 ", R"("from" \I)"},
        {"user x from 10.0.0.7 port 22 ", R"("from" \N)"},
        {"user x from 10.0.0.7 port 22 ", R"("from" \I "port" \N)"},
        {"user x from 10.0.0.7 port 22 ", R"((\W:who) "from" (\I:ip))"},
        {"user x from 10.0.0.7 port 22 ", R"("from" .{0,3} "port")"},
        {"user x from 10.0.0.7 port 22 ", R"("from" .*? "port")"},
        {"user x from 10.0.0.7 port 22 ", R"("port" (\N:p))"},
        {"a=1;from=10.0.0.7;port=22;", R"("from" "=" \I)"},
        {"a=1;from=10.0.0.7;port=22;", R"(("from":k) "=" (\I:v) ";")"},
        {R"({"user":"x","from":"10.0.0.7","port":22},)", R"("\"port\"" ":" \N)"},
        {R"({"user":"x","from":"10.0.0.7","port":22},)", R"(":" \N "}")"},
        {R"({"user":"x","from":"10.0.0.7","port":22},)", R"("\"from\"" ":" .{0,2} "\"port\"")"},
    };
    return c;
}

std::shared_ptr<const compiled::CompiledPattern> compile(const std::string& source) {
    return compiled::compile(fixtures::parsed(source), custom::ShapeSet{});
}

Span span_of(size_t start, size_t end) { return Span{static_cast<uint32_t>(start), static_cast<uint32_t>(end)}; }

std::vector<Span> spans_of(const std::vector<engine::Match>& matches) {
    std::vector<Span> out;
    for (const engine::Match& m : matches) out.push_back(span_of(m.start, m.end));
    return out;
}

// The pieces a split with `limit` gives when the matches are `spans`.
std::vector<cursor::Piece> pieces_between(const std::vector<Span>& spans, size_t length, size_t limit) {
    std::vector<cursor::Piece> out;
    size_t at = 0;
    for (const Span& s : spans) {
        if (out.size() + 1 == limit) break;
        out.push_back({at, s.start});
        at = s.end;
    }
    out.push_back({at, length});
    return out;
}

// One call on the literal road: its name and what it answers, as spans where it gives them.
struct Call {
    const char* name;
    std::function<std::vector<Span>(const std::string&, const compiled::CompiledPattern&, const std::string&)> run;
};

const std::vector<Call>& calls() {
    static const std::vector<Call> c = {
        {"is_match",
         [](const std::string&, const compiled::CompiledPattern& p, const std::string& t) {
             return compiled::any(p, t) ? std::vector<Span>{Span{0, 1}} : std::vector<Span>{};
         }},
        {"find",
         [](const std::string&, const compiled::CompiledPattern& p, const std::string& t) {
             const std::optional<engine::Match> m = compiled::first(p, t);
             return m ? std::vector<Span>{span_of(m->start, m->end)} : std::vector<Span>{};
         }},
        {"scan", [](const std::string&, const compiled::CompiledPattern& p,
                    const std::string& t) { return spans_of(compiled::all(p, t)); }},
        {"find_iter",
         [](const std::string&, const compiled::CompiledPattern& p, const std::string& t) {
             compiled::MatchBatches batches(p, t, [](const compiled::CompiledPattern& c, std::string_view piece) {
                 return compiled::all_held(c, piece);
             });
             std::vector<Span> out;
             while (!batches.finished()) {
                 const std::vector<Span> got = spans_of(batches.next().into_matches());
                 if (got.empty() && batches.finished()) break;
                 out.insert(out.end(), got.begin(), got.end());
             }
             return out;
         }},
        {"splitn",
         [](const std::string&, const compiled::CompiledPattern& p, const std::string& t) {
             std::vector<Span> out;
             for (const cursor::Piece& piece : compiled::split(p, t, 3)) out.push_back(span_of(piece.start, piece.end));
             return out;
         }},
        {"set scan",
         [](const std::string& source, const compiled::CompiledPattern&, const std::string& t) {
             std::vector<pattern_set::Member> members = {compile(source), compile(R"("absent" \N \N)")};
             const pattern_set::PatternSet set = pattern_set::make(std::move(members), {}, {});
             std::vector<Span> out;
             for (const pattern_set::MemberMatch& m : pattern_set::resolved(set, t))
                 if (m.first == 0) out.push_back(span_of(m.second.start, m.second.end));
             return out;
         }},
        {"stream",
         [](const std::string& source, const compiled::CompiledPattern&, const std::string& t) {
             streaming::StreamScanner s = streaming::StreamScanner::over(streaming::Source{compile(source), nullptr});
             std::vector<streaming::StreamMatch> got;
             const std::string_view all(t);
             for (size_t at = 0; at < all.size(); at += 65536)
                 for (const streaming::StreamMatch& m : streaming::push(s, all.substr(at, 65536))) got.push_back(m);
             for (const streaming::StreamMatch& m : streaming::finish(std::move(s))) got.push_back(m);
             std::vector<Span> out;
             for (const streaming::StreamMatch& m : got) out.push_back(span_of(m.start, m.end));
             return out;
         }},
        {"redact",
         [](const std::string&, const compiled::CompiledPattern& p, const std::string& t) {
             rewrite::Mask mask = *rewrite::Mask::parse("*");
             std::vector<Span> out;
             for (const files::Edit& e : rewrite::redact_everywhere(p, {}, t, mask, custom::ShapeSet{}))
                 out.push_back(span_of(e.start, e.end));
             return out;
         }},
    };
    return c;
}

// The work a call does: the tokens its lexes made, and the bytes of runs the byte reader walked
// to settle words (each run once, however many words in it are asked about).
struct Work {
    uint64_t tokens = 0;
    uint64_t walked = 0;
};
Work work_of(const std::function<void()>& f) {
    Work w;
    w.tokens = tokens_lexed_by([&] {
        f();
        for (const trace::Count& c : trace::drain_counts())
            if (std::string_view(c.label) == "the byte reader: run bytes walked to settle words") w.walked += c.value;
    });
    return w;
}

// What each call answers when the matches are `spans` (as the engines find them over a whole lex).
std::vector<Span> expected(const char* call, const std::vector<Span>& spans, size_t length) {
    const std::string name = call;
    if (name == "is_match") return spans.empty() ? std::vector<Span>{} : std::vector<Span>{Span{0, 1}};
    if (name == "find") return spans.empty() ? std::vector<Span>{} : std::vector<Span>{spans.front()};
    if (name == "splitn") {
        std::vector<Span> out;
        for (const cursor::Piece& piece : pieces_between(spans, length, 3))
            out.push_back(span_of(piece.start, piece.end));
        return out;
    }
    return spans;  // every match; the redaction's masked runs never touch in these texts
}

// Each call answers over a 1 MB line what the engines answer over a whole lex of it, lexes at
// most a few times the tokens of one lex of the line and walks a few times its bytes. A 64 KB
// line comes first, so that a road that works once per occurrence fails there instead of
// running for hours at 1 MB.
TEST(LongLines, EveryCallOnTheLiteralRoadLexesALongLineAFewTimesAtMost) {
    for (const size_t size : {size_t{64} << 10, size_t{1000000}}) {
        for (const Case& c : cases()) {
            const std::string text = repeated(c.unit, size);
            const uint64_t one_lex = tokens_lexed_by([&] { (void)lexer::lex(text); });
            const auto p = compile(c.pattern);
            const std::vector<Span> whole = fixtures::whole_lex_spans(p->tree, text);
            for (const Call& call : calls()) {
                const std::string where = std::string(call.name) + " of " + c.pattern + " over " +
                                          std::to_string(text.size()) + " bytes of " + c.unit;
                std::vector<Span> got;
                const Work work = work_of([&] { got = call.run(c.pattern, *p, text); });
                EXPECT_EQ(show(got), show(expected(call.name, whole, text.size()))) << where;
                ASSERT_LE(work.tokens, 4 * one_lex)
                    << where << ": " << work.tokens << " tokens lexed, one lex " << one_lex;
                ASSERT_LE(work.walked, 4 * text.size()) << where << ": " << work.walked << " run bytes walked";
            }
        }
    }
}

// The same calls over the line and over the same bytes cut into lines, where every window ends
// at its own line: both answer the engines' matches, which the cut does not move.
TEST(LongLines, ALongLineAnswersAsTheSameTextCutIntoLines) {
    for (const Case& c : cases()) {
        const std::string text = repeated(c.unit, size_t{256} << 10);
        const std::string lines = cut_into_lines(text, std::string(c.unit).size());
        const auto p = compile(c.pattern);
        const std::vector<Span> whole = fixtures::whole_lex_spans(p->tree, text);
        ASSERT_EQ(show(whole), show(fixtures::whole_lex_spans(p->tree, lines))) << c.pattern << " over " << c.unit;
        for (const Call& call : calls()) {
            const std::string where = std::string(call.name) + " of " + c.pattern + " over " + c.unit;
            EXPECT_EQ(show(call.run(c.pattern, *p, text)), show(call.run(c.pattern, *p, lines))) << where;
        }
    }
}

// Long lines of the opening word among strings, apostrophes, blob runs, digits glued to it and
// units that a number before it makes part of a quantity: many occurrences share one window's
// lex, which must show each of them what the whole lex shows.
std::string long_line_around_word(uint32_t seed, size_t length) {
    std::mt19937 rng(seed);
    static const std::vector<std::string> pieces = {"zebra",
                                                    "zebra 12",
                                                    "zebra 7 = 8",
                                                    "zebra x 3",
                                                    "9zebra 5",
                                                    "xzebra 4",
                                                    "zebra_ 5",
                                                    "zebra-3 4",
                                                    "250ms 6",
                                                    "ms 12",
                                                    "3 ms",
                                                    "\"zebra 9\"",
                                                    "'zebra 1'",
                                                    "don't zebra 2",
                                                    "\"a\nzebra 3\nb\"",
                                                    "zebra \"q 1\" 2",
                                                    "zebra 'x' 3",
                                                    "zebra dGVzdGluZzEyMzQ1Njc4OXplYnJhMTIzNDU2Nzg5MDEyMzQ1Njc4OQ==",
                                                    "zebra 10.0.0.1",
                                                    "zebra 3.5 GB",
                                                    "zebra (a, b)",
                                                    "=",
                                                    ",",
                                                    "1234",
                                                    "caf\xC3\xA9 zebra 8",
                                                    "zebra 12:30:00",
                                                    "ZEBRA 5",
                                                    "x=zebra,y=4;",
                                                    "{\"k\":zebra,\"n\":7}",
                                                    "http://h/zebra 5"};
    static const std::vector<std::string> seps = {" ", " ", "\t", "  ", ""};
    std::string out;
    while (out.size() < length) {
        out += pieces[rng() % pieces.size()];
        out += seps[rng() % seps.size()];
    }
    if (seed % 2 == 0) out += "zebra 4";
    return out;
}

TEST(LongLines, OpeningWindowsSharingALinesLexAreTheEngines) {
    const std::vector<std::string> sources = {
        R"("zebra" \N)",        R"("zebra" \N "=" \N)", R"(("zebra":z) (\W:w))",      R"("zebra" .{0,3}? \N)",
        R"("zebra" ("x")? \N)", R"("ms" \N)",           R"((?orbit:case "zebra") \N)"};
    for (const std::string& source : sources) {
        const ast::Pattern p = fixtures::parsed(source);
        const auto plan = prefilter::opening_window_plan(p);
        ASSERT_TRUE(plan) << source;
        size_t answered = 0;
        for (uint32_t seed = 1; seed <= 12; ++seed) {
            const std::string text = long_line_around_word(seed, 4000 + seed * 1500);
            const lexer::TokenList tokens = lexer::lex(text);
            std::mt19937 rng(seed);
            for (const size_t from : {size_t{0}, size_t(rng() % text.size())}) {
                const std::vector<Span> want =
                    engine::scan_over_tokens_from(p, text, tokens, static_cast<uint32_t>(from));
                if (auto all = prefilter::scan_by_literal_windows_at(*plan, text, from)) {
                    ++answered;
                    ASSERT_EQ(show(*all), show(want)) << source << " seed " << seed << " from " << from;
                }
                std::optional<prefilter::ByteReader> reader;
                const prefilter::FirstMatch first = prefilter::first_by_literal_windows_at(*plan, text, from, reader);
                if (first.tag == prefilter::FirstMatch::Tag::Declined) continue;
                ++answered;
                ASSERT_EQ(first.tag == prefilter::FirstMatch::Tag::Found, !want.empty()) << source << " seed " << seed;
                if (!want.empty()) {
                    EXPECT_EQ(show({Span{first.span.start, first.span.end}}), show({want.front()}))
                        << source << " seed " << seed << " from " << from;
                }
            }
            const std::vector<Span> spans = engine::scan_over_tokens_from(p, text, tokens, 0);
            const auto program = nfa::compile_unless(p, false);
            ASSERT_TRUE(program) << source;
            if (auto got = prefilter::captures_by_windows(p, *program, text, spans)) {
                ++answered;
                const std::vector<engine::Match> want = engine::captures_routed(p, text, tokens, spans, false);
                ASSERT_EQ(got->size(), want.size()) << source;
                for (size_t i = 0; i < want.size(); ++i) {
                    const auto g = (*got)[i].regs.as_slice();
                    const auto w = want[i].regs.as_slice();
                    EXPECT_TRUE((*got)[i].start == want[i].start && (*got)[i].end == want[i].end &&
                                std::equal(g.begin(), g.end(), w.begin(), w.end()))
                        << source << " seed " << seed << " match " << i;
                }
            }
        }
        EXPECT_GT(answered, 20u) << source;
    }
}

// An occurrence inside a token of the shared lex ("zebra" in "xzebra") starts no window there:
// the next token's match is not its own.
TEST(LongLines, AnOccurrenceInsideASharedLexsTokenIsNoMatch) {
    const ast::Pattern p = fixtures::parsed(R"(("zebra":z) (\N:n))");
    const auto program = nfa::compile_unless(p, false);
    ASSERT_TRUE(program);
    const std::string text = "zebra 1 xzebra zebra 4 " + repeated("pad 5 ", 4000);
    const std::vector<uint32_t> occurrences = {0, 9, 15};
    const nfa::AbsentLiterals none;
    for (const bool flat : {true, false}) {
        const auto got = prefilter::windows_capturing(text, occurrences, *program,
                                                      flat ? nfa::flat_shape(*program) : std::nullopt, none, 2);
        ASSERT_TRUE(got);
        ASSERT_EQ(got->size(), 3u);
        ASSERT_TRUE((*got)[0]);
        EXPECT_EQ(show({span_of((*got)[0]->start, (*got)[0]->end)}), show({Span{0, 7}}));
        EXPECT_FALSE((*got)[1]) << "flat " << flat;
        ASSERT_TRUE((*got)[2]);
        EXPECT_EQ(show({span_of((*got)[2]->start, (*got)[2]->end)}), show({Span{0, 7}}));
    }
}

}  // namespace

}  // namespace test_long_lines
