// The set engine's registers read from windows lexed around the spans against the same engine
// over a lex of the whole input: public log samples and random patterns of five names and more,
// which only the set engine captures.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "lang/parser.h"
#include "scan/compiled.h"
#include "scan/cursor.h"
#include "scan/is_match.h"
#include "scan/scan.h"
#include "scan/set_road.h"
#include "shapes/custom.h"
#include "support/lex_count.h"
#include "support/text_fixtures.h"
#include "token/lexer.h"
#include "token/trace.h"

namespace test_span_captures {

namespace {

using namespace vesk;
using engine::Match;
using engine::Span;

ast::Pattern parsed(const std::string& text) {
    auto r = parser::parse_full(text, custom::ShapeSet{});
    if (!r.is_ok()) {
        ADD_FAILURE() << "parse of " << text << ": " << r.error().display();
        return ast::Pattern{};
    }
    return std::move(r).value();
}

std::vector<std::string> labels_of(const std::string& op, const std::function<void()>& f) {
    trace::clear();
    {
        trace::Hold hold;
        f();
    }
    std::vector<std::string> out;
    for (const trace::Rung& r : trace::drain_recorded()) {
        if (r.route == op) out.push_back(r.detail);
    }
    trace::clear();
    return out;
}

std::vector<std::string> capture_labels(const std::function<void()>& f) { return labels_of("captures", f); }

void expect_same(const std::vector<Match>& got, const std::vector<Match>& want, const std::string& what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].start, want[i].start) << what << " match " << i;
        EXPECT_EQ(got[i].end, want[i].end) << what << " match " << i;
        const auto g = got[i].regs.as_slice();
        const auto w = want[i].regs.as_slice();
        EXPECT_EQ(std::vector<Span>(g.begin(), g.end()), std::vector<Span>(w.begin(), w.end()))
            << what << " match " << i;
        ASSERT_EQ(got[i].names == nullptr, want[i].names == nullptr) << what;
        if (got[i].names) { EXPECT_EQ(*got[i].names, *want[i].names) << what; }
        EXPECT_EQ(got[i].lists.has_value(), want[i].lists.has_value()) << what;
    }
}

// The whole-lex road of the set engine, the plain one.
std::vector<Match> over_the_whole_lex(const ast::Pattern& p, const std::string& text, std::span<const Span> spans) {
    const lexer::TokenList tokens = lexer::lex(text);
    return engine::set_road::captures(p, text, tokens, spans, false);
}

// Every `stride`-th span: any subset of a scan's spans is a valid list to capture.
std::vector<Span> every(const std::vector<Span>& spans, size_t stride) {
    std::vector<Span> out;
    for (size_t i = 0; i < spans.size(); i += stride) out.push_back(spans[i]);
    return out;
}

bool plain_word(const std::string& s) {
    if (s.empty() || s.size() > 20) return false;
    for (const char c : s) {
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '=' || c == ':' || c == '.' || c == '-' ||
              c == '[' || c == ']' || c == '(' || c == ')' || c == ','))
            return false;
    }
    return true;
}

// A pattern of 5 to 8 named items drawn from a run of tokens of one line of `text`: each item
// is the token itself, its kind, any token, an alternation with a number, or optional. It
// matches at least at the line it was drawn from.
std::string random_named_pattern(std::mt19937& rng, const std::string& text, const lexer::TokenList& tokens) {
    for (;;) {
        const size_t at = rng() % tokens.size();
        const size_t want = 5 + rng() % 4;
        std::vector<std::string> words;
        for (size_t i = at; i < tokens.size() && words.size() < want; ++i) {
            const std::string w = text.substr(tokens[i].start, tokens[i].end - tokens[i].start);
            if (w.find('\n') != std::string::npos) break;
            if (tokens[i].kind.tag == token::KindTag::Whitespace) continue;
            if (!plain_word(w)) break;
            words.push_back(w);
        }
        if (words.size() < want) continue;
        std::string out;
        for (size_t k = 0; k < words.size(); ++k) {
            const std::string lit = "\"" + words[k] + "\"";
            const bool digits = std::all_of(words[k].begin(), words[k].end(), [](char c) { return std::isdigit(c); });
            std::string item;
            switch (rng() % 6) {
                case 0: item = digits ? "\\N" : lit; break;
                case 1: item = "."; break;
                case 2: item = "(" + lit + " | \\N)"; break;
                case 3: item = k == 0 ? lit : "(" + lit + ")?"; break;
                default: item = lit; break;
            }
            out += (k ? " " : "") + std::string("(") + item + "):r" + std::to_string(k);
        }
        return out;
    }
}

// Named patterns the set engine alone captures, over every public sample: the windows give what
// the whole lex gives, on every span and on a sparse subset of them.
TEST(SpanCaptures, WindowsAgreeWithTheWholeLexOverTheSamples) {
    const std::vector<std::string> fixed = {
        R"((\W:a) ("=":b) (\N:c) (\W:d)? (\N:e)?)",
        R"(("took" | "for"):w (\R:d | \{quantity}:q | \N:n ("ms" | "s"):u))",
        R"((\W:a) (":":b) (. :c) (. :d) (\N:e))",
        R"(^ (\W:a) (\W:b) (\N:c) (":":d) (\N:e))",
        R"((\N:a) (":":b) (\N:c) (":":d) (\N:e) $)",
        R"((\W:a) ("[":b) (\N:c) ("]":d) (":":e))",
    };
    std::mt19937 rng(2026);
    for (const std::string& system : fixtures::log_systems()) {
        const std::string text = fixtures::log_sample(system);
        ASSERT_FALSE(text.empty()) << system;
        const lexer::TokenList tokens = lexer::lex(text);
        std::vector<std::string> patterns = fixed;
        for (int i = 0; i < 12; ++i) patterns.push_back(random_named_pattern(rng, text, tokens));
        for (const std::string& source : patterns) {
            const ast::Pattern p = parsed(source);
            const std::vector<Span> spans = engine::scan(p, text);
            if (spans.empty()) continue;
            for (const size_t stride : {size_t{1}, std::max<size_t>(1, spans.size() / 7)}) {
                const std::vector<Span> some = every(spans, stride);
                const std::string what = system + ": " + source + " every " + std::to_string(stride);
                const auto windowed = engine::set_road::captures_in_windows(p, text, some);
                // A dense list may lex more than a quarter of the input in windows: it declines.
                if (stride == 1 && !windowed) continue;
                ASSERT_TRUE(windowed.has_value()) << what;
                expect_same(*windowed, over_the_whole_lex(p, text, some), what);
            }
        }
    }
}

// Matches on neighbouring lines share or overlap windows, far ones leave gaps between runs of
// the stitched tokens; a bracket opened before a window and closed in it keeps no partner there.
TEST(SpanCaptures, StitchedRunsWithOverlapsAndGaps) {
    std::string text;
    for (int i = 0; i < 400; ++i) {
        if (i % 97 == 3 || i % 97 == 4 || i == 200) {
            text += "job " + std::to_string(i) + " took " + std::to_string(i * 7) + " units (x\n";
        } else {
            text += "line " + std::to_string(i) + " [filler words here] ok)\n";
        }
    }
    const ast::Pattern p = parsed(R"(("job":a) (\N:b) ("took":c) (\N:d) ("units" | "items"):e)");
    const std::vector<Span> spans = engine::scan(p, text);
    ASSERT_EQ(spans.size(), 11u);
    const auto windowed = engine::set_road::captures_in_windows(p, text, spans);
    ASSERT_TRUE(windowed.has_value());
    expect_same(*windowed, over_the_whole_lex(p, text, spans), "stitched");
    EXPECT_EQ((*windowed)[2].regs.as_slice()[3].start, text.find("took 700 ") + 5);
}

// The capture pass of a few matches of a pattern only the set engine captures records its own
// rung and answers as the whole lex does, over an input past the parallel-lex threshold; a
// pattern whose attempts read past their lines declines the windows and still answers.
TEST(SpanCaptures, TheRungAnswersFromWindowsOrTheWholeLex) {
    std::string text;
    for (int i = 0; i < 6000; ++i) {
        text += i % 500 == 7 ? "request " + std::to_string(i) + " took " + std::to_string(i % 90) + " s\n"
                             : "noise " + std::to_string(i) + " = value\n";
    }
    struct Case {
        const char* pattern;
        bool windows;
    };
    const Case cases[] = {
        {R"(("request":a) (\N:b) ("took":c) (\N:d) ("ms" | "s"):e)", true},
        // Unbounded: no window is sure to hold all an attempt reads.
        {R"(("request":a) (\N:b) ("took":c) (\N:d) (\W)* ("ms" | "s"):e)", false},
    };
    for (const Case& c : cases) {
        const ast::Pattern p = parsed(c.pattern);
        const std::vector<Span> spans = engine::scan(p, text);
        ASSERT_EQ(spans.size(), 12u) << c.pattern;
        EXPECT_EQ(engine::set_road::captures_in_windows(p, text, spans).has_value(), c.windows) << c.pattern;
        std::vector<Match> got;
        EXPECT_EQ(capture_labels([&] { got = engine::captures(p, text, spans); }),
                  std::vector<std::string>{"the set engine over a whole stitched lex"})
            << c.pattern;
        expect_same(got, over_the_whole_lex(p, text, spans), c.pattern);
        // The windows lex a few lines a span; the whole lex every token.
        const uint64_t whole = lexer::lex(text).size();
        const uint64_t lexed = fixtures::tokens_lexed_by([&] { engine::captures(p, text, spans); });
        if (c.windows)
            EXPECT_LT(lexed, whole / 10) << c.pattern;
        else
            EXPECT_GE(lexed, whole) << c.pattern;
        // No span, no lex, whatever the road.
        std::vector<Match> none;
        EXPECT_EQ(fixtures::tokens_lexed_by([&] { none = engine::captures(p, text, {}); }), 0u) << c.pattern;
        EXPECT_TRUE(none.empty());
        // One span (a first match) reads one window.
        const std::vector<Span> one = {spans[5]};
        expect_same(engine::captures(p, text, one), over_the_whole_lex(p, text, one), c.pattern);
    }
}

// A pattern the single-pass engine refuses for its four names and more scans on the road of its
// copy without bindings, through its tree and compiled alike, with the set engine's own spans.
TEST(SpanCaptures, NamesKeepTheirPlainFormsScanRoad) {
    const std::vector<std::string> named = {
        R"(("took" | "for"):w (\R:d | \{quantity}:q | \N:n ("ms" | "s"):u))",
        R"((\W:a) ("=":b) (\N:c) (\W:d)? (\N:e)?)",
        R"((\W:a) ("[":b) (\N:c) ("]":d) (":":e))",
        R"(^ (\W:a) (\W:b) (\N:c) (":":d) (\N:e))",
    };
    std::vector<std::string> systems = fixtures::log_systems();
    systems.push_back("");  // no sample: a text with no match
    for (const std::string& system : systems) {
        const std::string text = system.empty() ? "nothing here took\n" : fixtures::log_sample(system);
        for (const std::string& source : named) {
            const ast::Pattern p = parsed(source);
            const ast::Pattern plain = p.without_bindings();
            const std::string what = system + ": " + source;
            const std::vector<Span> set_spans = engine::set_road::scan_whole(p, text);
            std::vector<Span> got;
            const auto road = labels_of("scan", [&] { got = engine::scan(p, text); });
            EXPECT_EQ(got, set_spans) << what;
            EXPECT_EQ(road, labels_of("scan", [&] { engine::scan(plain, text); })) << what;
            EXPECT_EQ(std::count(road.begin(), road.end(), "the set engine over a whole lex"), 0) << what;
            const auto compiled = compiled::compile(p, custom::ShapeSet{});
            const auto compiled_road = labels_of("scan", [&] { got = compiled::spans(*compiled, text); });
            EXPECT_EQ(got, set_spans) << what;
            EXPECT_EQ(compiled_road, road) << what;
            // The first match and whether there is one, on the roads of the copy too.
            const std::optional<Span> first = set_spans.empty() ? std::nullopt : std::optional<Span>(set_spans.front());
            std::optional<Span> found;
            const auto find_road = labels_of("find", [&] { found = cursor::find(p, text); });
            EXPECT_EQ(found, first) << what;
            EXPECT_EQ(find_road, labels_of("find", [&] { cursor::find(plain, text); })) << what;
            EXPECT_EQ(compiled::first_span(*compiled, text), first) << what;
            const std::optional<Match> whole_first = compiled::first(*compiled, text);
            ASSERT_EQ(whole_first.has_value(), first.has_value()) << what;
            if (first) expect_same({*whole_first}, over_the_whole_lex(p, text, {&*first, 1}), what + " first");
            bool yes = false;
            const auto any_road = labels_of("is_match", [&] { yes = engine::is_match(p, text); });
            EXPECT_EQ(yes, first.has_value()) << what;
            EXPECT_EQ(any_road, labels_of("is_match", [&] { engine::is_match(plain, text); })) << what;
            EXPECT_EQ(compiled::any(*compiled, text), first.has_value()) << what;
        }
    }
}

// A span no scan of the pattern returned: the windows decline instead of failing, and the
// whole lex's attempt stops the call with its fixed message.
TEST(SpanCaptures, ASpanNotReproducedDeclinesTheWindows) {
    const std::string text = "a 1 took 2 s\nb 3 took 4 ms\n";
    const ast::Pattern p = parsed(R"((\W:a) (\N:b) ("took":c) (\N:d) ("ms" | "s"):e)");
    const std::vector<Span> wrong = {Span{2, 12}};
    EXPECT_FALSE(engine::set_road::captures_in_windows(p, text, wrong).has_value());
}

}  // namespace

}  // namespace test_span_captures
