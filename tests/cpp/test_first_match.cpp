// The first match and the settled matches of a prefix against a scan of the whole input: `find`
// must be the scan's first span whichever road answers (a route, the literal windows, a settled
// prefix or the walk), and a prefix's settled spans must be the leading spans of the whole scan.
// The texts put matches near the 4 KiB and 64 KiB prefix ends, inside strings that cross a line,
// and after indented lines, where a cut at the wrong byte would change the lex.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "accel/parallel_lex.h"
#include "nfa/nfa_scan.h"
#include "lang/parser.h"
#include "scan/compiled.h"
#include "scan/cursor.h"
#include "scan/is_match.h"
#include "prefilter/prefix_settle.h"
#include "scan/scan.h"
#include "support/engine_fixtures.h"
#include "token/lexer.h"
#include "token/trace.h"

namespace test_first_match {

namespace {

using namespace vesk;
using engine::Span;
using fixtures::parsed;

// Filler with no "tiger", then the word placed near `at`, inside a multi-line string or not.
std::string text_with_match_near(uint32_t seed, size_t length, size_t at) {
    std::mt19937 rng(seed);
    static const std::vector<std::string> filler = {"INFO", "GET", "250ms", "key=value", "12", "x", "(a, b)",
                                                    "don't", "'x'", "a@b.com", "10.0.0.1", ";", "="};
    static const std::vector<std::string> seps = {" ", "\n", "\t", "\n  ", "\r\n"};
    static const std::vector<std::string> placed = {"tiger 7 = 8\n", "\"open\ntiger 3\nclose\" tiger 4\n",
                                                    "\n   tiger 5 tiger 6\n", "tiger\n9 x", "'tiger 1'\ntiger 2"};
    std::string out;
    while (out.size() < length) {
        out += filler[rng() % filler.size()];
        out += seps[rng() % seps.size()];
        if (out.size() >= at && out.size() < at + 40) out += placed[rng() % placed.size()];
    }
    return out;
}

const std::vector<std::string>& patterns() {
    static const std::vector<std::string> p = {
        "\"tiger\" \\N",  "\"tiger\" \\N \"=\" \\N", "\\W \\N \"=\"", "\"tiger\" \\N+", "\\Q \"tiger\"",
        "(\"tiger\":t) \\N?", "\"tiger\" | \\N \"tiger\"", "\\N \\N \\N",
    };
    return p;
}

TEST(FirstMatch, FindIsTheWholeScansFirstSpan) {
    // Near the start, at both prefix ends, past them, and absent.
    const std::vector<size_t> places = {30, 4000, 4096, 4200, 65400, 65536, 66000, 200000};
    for (const std::string& source : patterns()) {
        const ast::Pattern p = parsed(source);
        for (uint32_t seed = 1; seed <= 3; ++seed) {
            for (const size_t at : places) {
                const std::string text = text_with_match_near(seed, 140000, at);
                const std::vector<Span> want = fixtures::whole_lex_spans(p, text);
                const std::optional<Span> got = cursor::find(p, text);
                ASSERT_EQ(got.has_value(), !want.empty()) << source << " seed " << seed << " at " << at;
                if (got) {
                    EXPECT_EQ(*got, want.front()) << source << " seed " << seed << " at " << at;
                }
            }
        }
    }
}

TEST(FirstMatch, PrefixSettlesOnlyWhatMoreInputCannotChange) {
    for (const std::string& source : patterns()) {
        const ast::Pattern p = parsed(source);
        const std::string text = text_with_match_near(5, 30000, 100);
        const std::vector<Span> want = fixtures::whole_lex_spans(p, text);
        for (const size_t prefix : {size_t{50}, size_t{1000}, size_t{4096}, size_t{20000}, text.size()}) {
            const auto settled = prefilter::settled_prefix_matches(p, text, prefix);
            if (!settled) {
                // Only an unbounded pattern declines, and only a part of the input.
                EXPECT_FALSE(prefilter::settle_reach(p)) << source;
                EXPECT_LT(prefix, text.size()) << source;
                continue;
            }
            EXPECT_EQ(settled->whole, prefix >= text.size());
            ASSERT_LE(settled->spans.size(), want.size()) << source << " prefix " << prefix;
            EXPECT_TRUE(std::equal(settled->spans.begin(), settled->spans.end(), want.begin()))
                << source << " prefix " << prefix;
            if (settled->whole) {
                EXPECT_EQ(settled->spans, want) << source;
            }
        }
    }
}

// The rungs of operation `op` that `f` recorded: which road answered.
std::vector<std::string> roads_of(std::string_view op, const std::function<void()>& f) {
    trace::clear();
    {
        trace::Hold hold;
        f();
    }
    std::vector<std::string> labels;
    for (const trace::Rung& r : trace::drain_recorded())
        if (r.route == op) labels.push_back(r.detail);
    trace::clear();
    return labels;
}

std::vector<std::string> find_roads(const ast::Pattern& p, const std::string& text) {
    return roads_of("find", [&] { (void)cursor::find(p, text); });
}

TEST(FirstMatch, AnEarlyMatchIsAnsweredWithoutAWholeLex) {
    const std::string text = text_with_match_near(2, 300000, 30);
    EXPECT_EQ(find_roads(parsed("\\W \\N"), text), std::vector<std::string>{"a widening prefix"});
    // Unbounded: no shorter prefix settles it, so the whole input is the prefix, walked to its
    // first match.
    EXPECT_EQ(find_roads(parsed("\\W \\N+"), text), std::vector<std::string>{"a widening prefix"});
}

TEST(FirstMatch, ReachCountsTheLongestMatchAndTheForwardLook) {
    EXPECT_EQ(prefilter::settle_reach(parsed("\"a\" \\N \\W")), std::optional<size_t>(3));
    EXPECT_EQ(prefilter::settle_reach(parsed("\"a\" \\N+")), std::nullopt);
    EXPECT_FALSE(prefilter::prefix_can_settle(parsed("\\A \"a\"")));
    // An unbounded pattern is never settled from a prefix: a match from an earlier start could
    // still reach past it.
    const std::string text = "a 1 2 3\n" + std::string(70000, 'x') + "\n4 5\n";
    const auto p = parsed("\"a\" \\N+");
    EXPECT_TRUE(
        prefilter::settle_first_from_a_prefix(p, *nfa::compile_unless(p, false), typed::read_clock(), text).declined);
}

}  // namespace

namespace {

// The splitn road a compiled pattern took, read from the trace.
std::vector<std::string> split_roads(const compiled::CompiledPattern& p, const std::string& text, uint64_t limit,
                                     std::vector<cursor::Piece>& pieces) {
    trace::clear();
    {
        trace::Hold hold;
        pieces = compiled::split(p, text, limit);
    }
    std::vector<std::string> labels;
    for (const trace::Rung& r : trace::drain_recorded())
        if (r.route == "splitn") labels.push_back(r.detail);
    trace::clear();
    return labels;
}

// A split with a limit names the mode it chose, a limit of one included (its one piece is the whole
// input, whatever the mode).
TEST(FirstMatch, ALimitedSplitNamesItsMode) {
    const std::string text = "x 1 y 2\nx 3 iban GB82WEST12345698765432 x 4\n";
    struct Case {
        const char* source;
        uint64_t limit;
        const char* mode;
    };
    const std::vector<Case> cases = {
        {"\"x\"", 1, "one separator at a time"},
        {"\"x\"", 3, "one separator at a time"},
        {"\\{iban}", 1, "a cursor over a lex under the library's shapes"},
        {"\\{iban}", 2, "a cursor over a lex under the library's shapes"},
        {"\"nowhere\" \\N", 1, "a cursor over every match"},
        {"\\N+ \"y\"", 1, "a prefix widened only when it runs out"},
        {"\\N+ \"y\"", 2, "a prefix widened only when it runs out"},
    };
    for (const Case& c : cases) {
        const auto p = compiled::compile(parsed(c.source), {});
        std::vector<cursor::Piece> got;
        EXPECT_EQ(split_roads(*p, text, c.limit, got), std::vector<std::string>{c.mode}) << c.source << " " << c.limit;
        const std::vector<cursor::Piece> whole = compiled::split(*p, text, std::nullopt);
        ASSERT_EQ(got.size(), std::min<size_t>(c.limit, whole.size())) << c.source;
        EXPECT_EQ(got.back().end, text.size()) << c.source;
        if (c.limit == 1) { EXPECT_EQ(got.front().start, 0u) << c.source; }
    }
}

// A limited split that seeks one separator at a time (byte routes, opening-literal windows) must
// give the unlimited split's leading pieces, also where its routes start to decline further on:
// past "http://x/'it'" the byte reader cannot read strings any more, and the split goes on with a
// walk from the offset it had reached.
TEST(FirstMatch, OneSeparatorAtATimeIsTheWholeSplitsLead) {
    const std::vector<std::string> sources = {"\"x\"", "\"x\" | \"y\"", "^ \"x\"", "\\W \"=\"", "\"x\" \\N",
                                              "(\"x\":a) (\\N:b)"};
    for (const bool gives_up : {false, true}) {
        std::mt19937 rng(gives_up ? 11 : 12);
        static const std::vector<std::string> words = {"x", "y", "12", "a=", "\"x 1\"", "'x'", "don't", "INFO",
                                                       "\n", "\n  ", "\t", "x 7", "xx", "9x 3"};
        std::string text;
        for (size_t i = 0; i < 3000; ++i) {
            text += words[rng() % words.size()];
            text += ' ';
            if (gives_up && i == 1500) text += "http://x/'it' 'a' x 5 ";
        }
        for (const std::string& source : sources) {
            const auto p = compiled::compile(parsed(source), {});
            const std::vector<cursor::Piece> whole = compiled::split(*p, text, std::nullopt);
            ASSERT_GT(whole.size(), 20u) << source;
            bool one_at_a_time = false;
            for (const uint64_t limit : {uint64_t{2}, uint64_t{7}, uint64_t(whole.size() / 2), uint64_t(whole.size()),
                                         uint64_t(whole.size() + 3)}) {
                std::vector<cursor::Piece> got;
                const std::vector<std::string> roads = split_roads(*p, text, limit, got);
                one_at_a_time |= roads == std::vector<std::string>{"one separator at a time"};
                ASSERT_EQ(got.size(), std::min<size_t>(limit, whole.size())) << source << " limit " << limit;
                EXPECT_TRUE(std::equal(got.begin(), got.end() - 1, whole.begin())) << source << " limit " << limit;
                EXPECT_EQ(got.back().start, whole[got.size() - 1].start) << source << " limit " << limit;
                EXPECT_EQ(got.back().end, text.size()) << source;
            }
            EXPECT_TRUE(one_at_a_time) << source << (gives_up ? " (the reader gives up)" : "");
        }
    }
}

}  // namespace

namespace {

// Matches beside strings that cross lines (a backslash before the line feed), blob runs, single
// quotes, indented lines and lines too short to hold a match's context, so that a window cut at
// a line start inside a string, or lexed without its blob run, would see other tokens.
std::string text_for_windows(uint32_t seed, size_t length) {
    std::mt19937 rng(seed);
    static const std::vector<std::string> pieces = {
        "tiger 7 = 8", "tiger x", "k = 12", "\"a\\\ntiger 3\\\nb = 4\"", "'tiger 1'", "don't", "tiger",
        "dGVzdGluZzEyMzQ1Njc4OXRpZ2VyMTIzNDU2Nzg5MDEyMzQ1Njc4OQ==", "tiger dGVzdGluZzEyMzQ1Njc4OXRpZ2VyMTIzNDU2Nzg5",
        "= 5", "x : y", "12", "(a, tiger 9)", "caf\xC3\xA9 = 3"};
    static const std::vector<std::string> seps = {" ", "\n", "\n", "\n  ", "\t", "\r\n", "\n\n"};
    std::string out;
    while (out.size() < length) {
        out += pieces[rng() % pieces.size()];
        out += seps[rng() % seps.size()];
    }
    return out;
}

bool same_tokens(std::span<const token::Token> a, std::span<const token::Token> b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const token::Token& x, const token::Token& y) {
        return x.kind == y.kind && x.start == y.start && x.end == y.end;
    });
}

size_t significant_in(const lexer::TokenList& tokens, size_t from, size_t to) {
    return static_cast<size_t>(std::count_if(tokens.begin(), tokens.end(), [&](const token::Token& t) {
        return t.kind.tag != token::KindTag::Whitespace && t.start >= from && t.end <= to;
    }));
}

const std::vector<std::string>& bounded_patterns() {
    static const std::vector<std::string> p = {
        "(\"tiger\":t) \\N? (\\W:w)?", "(\\W:a) (\"=\" | \":\") (\\N:b)?", "\"tiger\" ((\\W | \\N):x) (\\N:y)?",
        "(\\W:a) \"=\" (\\N:n)", "(\\Q:q) | (\"tiger\":t) \\W"};
    return p;
}

// A settled window holds exactly the whole lex's tokens between its cuts and 2n significant
// tokens on each side of its match, or reaches the input's end there; the cuts read strings the
// same from the input's quoted spans as from a byte reader's lazy scan.
TEST(SettledWindows, AWindowIsTheWholeLexAroundItsMatch) {
    size_t answered = 0;
    for (const std::string& source : bounded_patterns()) {
        const ast::Pattern p = parsed(source);
        const size_t n = *prefilter::settle_reach(p);
        for (uint32_t seed = 1; seed <= 6; ++seed) {
            const std::string text = text_for_windows(seed, 3000 + 500 * seed);
            const lexer::TokenList whole = lexer::lex(text);
            const std::vector<parallel_lex::QuotedSpan> quoted = parallel_lex::quoted_spans(text);
            const prefilter::Quoted view(quoted);
            prefilter::ByteReader reader(text);
            for (const Span& span : fixtures::whole_lex_spans(p, text)) {
                const auto by_reader = prefilter::settle_window(text, nullptr, &reader, span.start, span.end, n);
                const auto by_spans = prefilter::settle_window(text, &view, nullptr, span.start, span.end, n);
                ASSERT_EQ(by_reader.has_value(), by_spans.has_value()) << source << " at " << span.start;
                if (!by_reader) continue;
                ++answered;
                const prefilter::SettledWindow& w = *by_reader;
                EXPECT_EQ(w.start, by_spans->start);
                EXPECT_EQ(w.end, by_spans->end);
                const auto first = std::find_if(whole.begin(), whole.end(),
                                                [&](const token::Token& t) { return t.start >= w.start; });
                const auto last = std::find_if(first, whole.end(), [&](const token::Token& t) { return t.start >= w.end; });
                ASSERT_TRUE(same_tokens(w.tokens, std::span<const token::Token>(&*first, size_t(last - first))))
                    << source << " window [" << w.start << ", " << w.end << ")";
                EXPECT_TRUE(w.start == 0 || significant_in(w.tokens, w.start, span.start) >= 2 * n);
                EXPECT_TRUE(w.end == text.size() || significant_in(w.tokens, span.end, w.end) >= 2 * n);
            }
        }
    }
    EXPECT_GT(answered, 200u);
    // One line: the whole input at the first try.
    prefilter::ByteReader reader("tiger 7 = 8");
    const auto w = prefilter::settle_window("tiger 7 = 8", nullptr, &reader, 6, 7, 3);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->start, 0u);
    EXPECT_EQ(w->end, 11u);
}

// Each span over its own region against the capture pass over a whole lex, for patterns the
// windows at each span cannot take (optional parts, alternations, registers left unset).
TEST(SettledWindows, CapturesAreTheWholeLexCapturePass) {
    size_t answered = 0;
    for (const std::string& source : bounded_patterns()) {
        const ast::Pattern p = parsed(source);
        const auto program = nfa::compile_unless(p, false);
        ASSERT_TRUE(program && program->runnable()) << source;
        for (uint32_t seed = 10; seed <= 16; ++seed) {
            // Stretches of plain words hold no match, so the windows lex well under the whole.
            std::string text;
            for (uint32_t k = 0; k < 6; ++k) {
                text += text_for_windows(seed * 10 + k, 200);
                for (int line = 0; line < 80; ++line) text += "\nalpha beta gamma delta epsilon zeta eta theta";
                text += "\n";
            }
            const std::vector<Span> spans = fixtures::whole_lex_spans(p, text);
            const std::vector<engine::Match> want = engine::captures_routed(p, text, lexer::lex(text), spans, false);
            // Every span together, and each alone as the capture pass of a first match asks.
            const auto all = prefilter::captures_by_settled_windows(p, *program, typed::read_clock(), text, spans);
            if (all) {
                ++answered;
                ASSERT_EQ(all->size(), want.size());
            }
            for (size_t i = 0; i < spans.size(); ++i) {
                const auto one = prefilter::captures_by_settled_windows(p, *program, typed::read_clock(), text,
                                                                        std::span(&spans[i], 1));
                ASSERT_TRUE(one) << source << " seed " << seed << " span " << i;
                for (const engine::Match* got : {&one->front(), all ? &(*all)[i] : nullptr}) {
                    if (!got) continue;
                    const auto g = got->regs.as_slice();
                    const auto w = want[i].regs.as_slice();
                    EXPECT_EQ(std::vector<Span>(g.begin(), g.end()), std::vector<Span>(w.begin(), w.end()))
                        << source << " seed " << seed << " span " << i;
                    EXPECT_EQ(got->start, want[i].start);
                    EXPECT_EQ(got->end, want[i].end);
                }
            }
        }
    }
    EXPECT_GT(answered, 20u);
    // The capture pass of one span takes this way.
    const ast::Pattern p = parsed("(\"tiger\":t) \\N? (\\W:w)?");
    const std::string text = text_for_windows(3, 2000);
    const std::vector<Span> spans = fixtures::whole_lex_spans(p, text);
    ASSERT_FALSE(spans.empty());
    EXPECT_EQ(roads_of("captures", [&] { (void)engine::captures(p, text, std::span(&spans[0], 1)); }),
              std::vector<std::string>{"one span, over its own region"});
}

// A span that is not the pattern's match is never given registers; an unbounded pattern or one
// reading past its lines is left to the whole lex.
TEST(SettledWindows, DeclinesWhatItCannotSettle) {
    const std::string text = "tiger 7 x\ntiger y\n";
    auto captured = [&](const char* source, Span span) {
        const ast::Pattern p = parsed(source);
        const auto program = nfa::compile_unless(p, false);
        return program &&
               prefilter::captures_by_settled_windows(p, *program, typed::read_clock(), text, std::vector<Span>{span});
    };
    EXPECT_TRUE(captured("(\"tiger\":t) \\N?", {0, 7}));
    EXPECT_FALSE(captured("(\"tiger\":t) \\N?", {0, 5}));   // the match runs on to the number
    EXPECT_FALSE(captured("(\"tiger\":t) \\N?", {6, 7}));   // no match starts there
    EXPECT_FALSE(captured("(\"tiger\":t) \\W+", {0, 9}));   // unbounded
    EXPECT_FALSE(captured("\\A (\"tiger\":t) \\N", {0, 7}));  // reads the input's start
}

}  // namespace

namespace {

// Whether a pattern matches, asked of every road of the match test, against the whole scan and
// the first-match search: routes that read bytes, the windows an opening literal opens, the
// copy without bindings, growing prefixes (unbounded patterns and guards included), the windows
// of a contained literal, the walk, and the library and set engine roads.
TEST(IsMatch, IsWhetherTheWholeScanFindsAMatch) {
    const std::vector<std::string> sources = {
        "\"tiger\"",          "\"tiger\" | \"close\"", "\"tiger\" \\N",      "(\"tiger\":t) \\N",
        "\\W \\N+",           "\"tiger\" \\N+",        "\\Q \"tiger\"",      "\\N \"=\" \\N",
        "\\W ~\"tiger\"",     "\\N !~\"tiger\"",       "\\W \\N \\W \\N \\W", "(\\W:a) \"=\" (\\N:b)?",
        "\\A \\W",            "\\{cve}",               "(\\W:a) (\"=\":b) (\\W:c) (\";\":d)",
    };
    const std::vector<size_t> places = {30, 4000, 65400, 66000, 200000};
    size_t matched = 0;
    size_t unmatched = 0;
    for (const std::string& source : sources) {
        const ast::Pattern p = parsed(source);
        const auto compiled = compiled::compile(p, custom::ShapeSet{});
        for (uint32_t seed = 7; seed <= 8; ++seed) {
            for (const size_t at : places) {
                const std::string text = text_with_match_near(seed, 140000, at);
                const bool want = !engine::scan(p, text).empty();
                (want ? matched : unmatched) += 1;
                EXPECT_EQ(engine::is_match(p, text), want) << source << " seed " << seed << " at " << at;
                EXPECT_EQ(compiled::any(*compiled, text), want) << source << " seed " << seed << " at " << at;
                EXPECT_EQ(cursor::find(p, text).has_value(), want) << source << " seed " << seed << " at " << at;
            }
            for (const std::string small : {"", "tiger 7 = 8", "x\n  y"}) {
                EXPECT_EQ(engine::is_match(p, small), !engine::scan(p, small).empty()) << source << " over " << small;
            }
        }
    }
    EXPECT_GT(matched, 20u);
    EXPECT_GT(unmatched, 20u);
}

std::vector<std::string> is_match_roads(const ast::Pattern& p, const std::string& text) {
    return roads_of("is_match", [&] { (void)engine::is_match(p, text); });
}

// A prefix answers a match test that the first-match search cannot settle from it: any match a
// prefix holds is one of the whole input, however long the pattern's matches may grow; a match
// whose assertions look past the prefix's end is not taken from it.
TEST(IsMatch, APrefixAnswersUnboundedPatternsEarly) {
    const std::string early = text_with_match_near(2, 300000, 30);
    EXPECT_EQ(is_match_roads(parsed("\\W \\N+"), early), std::vector<std::string>{"a prefix that found one"});
    EXPECT_EQ(is_match_roads(parsed("\\W \\N"), early), std::vector<std::string>{"a prefix that found one"});
    EXPECT_EQ(is_match_roads(parsed("\"tiger\""), early), std::vector<std::string>{"a word literal route, no lex"});
    EXPECT_EQ(is_match_roads(parsed("\"nowhere\" \\N+"), early), std::vector<std::string>{"an absent literal, no lex"});
    // The only match ends the input, which only the walk reaches.
    std::string late(70000, 'x');
    for (size_t i = 79; i < late.size(); i += 80) late[i] = '\n';
    late += "\nzz 5\n";
    EXPECT_TRUE(engine::is_match(parsed("\"zz\" \\N+"), late));
    EXPECT_EQ(is_match_roads(parsed("\\W \\N+"), late),
              std::vector<std::string>{"the held walk, windowed from the first ask"});
    // A guard's literal that no prefix holds may still occur past it: every number here is
    // followed, far off, by the word, so none matches.
    std::string numbers;
    while (numbers.size() < 200000) numbers += "12 34\n";
    numbers += "tiger\n";
    for (const char* source : {"\\N !~\"tiger\"", "\\N \\N !~\"tiger\""}) {
        EXPECT_FALSE(engine::is_match(parsed(source), numbers)) << source;
        EXPECT_FALSE(cursor::find(parsed(source), numbers)) << source;
    }
}

}  // namespace

}  // namespace test_first_match
