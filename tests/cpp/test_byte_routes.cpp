// Byte routes and kind routes against the engines: every route that answers must give exactly the
// spans of the single-pass engine over a whole lex, on random texts built from the fragments that
// make a byte-level reading hard (quotes, apostrophes after "://", non-ASCII, spaced units, base64
// "=", CRLF, stamps that cross blanks) and on real logs. The reader's verdicts get a few direct
// cases where a route alone would hide which probe went wrong.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "accel/byte_reader.h"
#include "accel/byte_routes.h"
#include "accel/kind_route.h"
#include "accel/prefilter.h"
#include "nfa/nfa_scan.h"
#include "lang/parser.h"
#include "scan/cursor.h"
#include "scan/routes.h"
#include "scan/scan.h"
#include "support/engine_fixtures.h"
#include "support/text_fixtures.h"
#include "token/byte_simd.h"
#include "token/lexer.h"
#include "token/trace.h"
#include "values/civil.h"

namespace test_byte_routes {

namespace {

using namespace vesk;
using engine::Span;
using fixtures::parsed;
using prefilter::ByteReader;
using prefilter::ByteVerdict;
using Tag = ByteVerdict::Tag;

// The engines' own spans: the single-pass engine over a whole lex, else the set engine.
std::vector<Span> engine_spans(const ast::Pattern& p, const std::string& text) {
    const lexer::TokenList tokens = lexer::lex(text);
    if (auto spans = nfa::scan_nfa_over(p, text, tokens)) return *spans;
    return engine::scan_tokens_from(p, text, tokens, 0);
}

std::string show(const std::vector<Span>& spans, const std::string& text) {
    std::string out;
    for (const Span& s : spans) out += "[" + text.substr(s.start, s.end - s.start) + "]@" + std::to_string(s.start) + " ";
    return out;
}

const std::vector<std::string>& fragments() {
    static const std::vector<std::string> f = {
        // words, the literals of the patterns below and their near misses
        "error", "errors", "_error", "error_", "9error", "GET", "GETS", "alpha", "beta", "key", "value", "foo_bar",
        "INFO", "x", "Dec", "Oct", "Jun", "ms", "abcdefghijklmnop", "Error",
        // case variants, and characters beyond ASCII that lower-case near the literals (the Kelvin
        // sign reads as 'k', a dotted capital I as 'i' and a dot)
        "ERROR", "eRrOr", "ERRORS", "Get", "\xE2\x84\xAA" "ey", "\xC4\xB0NFO", "\xC3\x89rror",
        // numbers, units and quantities, some glued
        "250ms", "5 ms", "10 GB", "1.5 KiB", "3 sec", "7 km", "12", "1234", "123456", "1 234", "0xdeadbeef", "v1.2.3",
        "1.2.beta", "x.y", "1.x", "10.0.0.1", "fe80::1", "aa:bb:cc:dd:ee:ff", "ab:cd",
        // stamps that reach across blanks or around a month name
        "Dec 10 06:55:46", "Dec  1 06:55:46", "Jun 14 15:16:01 combo", "[10/Oct/2000:13:55:36 -0700]",
        "2024-01-01T10:00:00Z", "2024-01-01 10:00:00", "10:00:00",
        // quotes, apostrophes, character literals, a URL that swallows an apostrophe
        "\"a b, c\"", "\"error = x\"", "'x'", "'\\n'", "'it is'", "don't", "'quoted error'", "http://x.com/it's", "http://x/'a b'",
        "\"unclosed", "'", "\"",
        // non-ASCII
        "é", "café", "erroré", "éerror", "naïve", "\xC2\xA0", "\xE2\x80\xAF",
        // base64 with '=', JWT, paths, mail, dashes
        "dGVzdGluZzEyMzQ1Njc4OQ==", "YWJj=", "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.abc", "/var/log/x", "C:/x",
        "a/b/c/d/e/f/g/h", "a@b.com", "x-y", "key=value", "foo(bar)", "GET,", "alpha;",
        // typed tokens that end on a letter, with a word glued on after an '_': the word is a token
        "5ms_error", "2024-01-01T10:00:00Z_error", "a@b.com_x", "250ms_errors", "abc_error",
        // punctuation
        "(", ")", ",", ";", "=", "!", "<", ">", "[", "]", "{", "}", ":", ".",
    };
    return f;
}

// Paths glued to their keys, whose words are no tokens, and an address before an '_', mixed in
// with the fragments above.
const std::vector<std::string>& glued_fragments() {
    static const std::vector<std::string> f = {
        "cwd=/home/alice/src", "Path:/home/alice",    "key=/alpha/x", "home", "alice",
        "2001:db8::17_x",      "file:/D:/x/alice.jar"};
    return f;
}

std::string random_fragment_text(uint32_t seed, size_t pieces) {
    std::mt19937 rng(seed);
    static const std::vector<std::string> seps = {" ", " ", " ", "\n", "\t", "", "\r\n", "  ", "\v"};
    static const std::string b64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < pieces; ++i) {
        if (rng() % 60 == 0) {
            const size_t n = 48 + rng() % 40;
            for (size_t k = 0; k < n; ++k) out += b64[rng() % b64.size()];
        } else {
            const size_t k = rng() % (fragments().size() + glued_fragments().size());
            out += k < fragments().size() ? fragments()[k] : glued_fragments()[k - fragments().size()];
        }
        out += seps[rng() % seps.size()];
    }
    return out;
}

// One pattern per route family, with the shapes near them that must not be taken.
const std::vector<std::string>& routed_patterns() {
    static const std::vector<std::string> p = {
        // word literals
        "\"error\"", "\"GET\"", "\"alpha\"|\"beta\"|\"alpha\"", "\"ms\"", "\"Dec\"", "\"Oct\"", "\"Jun\"",
        "\"x\"", "\"foo_bar\"", "\"INFO\"|\"error\"", "(\"error\":e)", "\"_error\"", "\"_x\"",
        // lists long enough for the hashed search
        "\"error\"|\"GET\"|\"alpha\"|\"x\"|\"ms\"|\"Dec\"|\"key\"|\"foo_bar\"",
        "\"_error\"|\"GET\"|\"alpha\"|\"_x\"|\"ms\"|\"Dec\"|\"key\"|\"_errors\"",
        "(?orbit:case \"error\") | (?orbit:case \"get\") | (?orbit:case \"alpha\") | (?orbit:case \"ms\") | "
        "(?orbit:case \"x\") | (?orbit:case \"info\")",
        // word literals under the Case group
        "(?orbit:case \"error\")", "(?orbit:case \"ERROR\")", "(?orbit:case \"get\") | (?orbit:case \"Info\")",
        "(?orbit:case \"ms\")", "(?orbit:case \"dec\")", "(?orbit:case \"error\") | (?orbit:case \"Error\")",
        // a line-anchored literal
        "^ \"GET\"", "^ \"alpha\"",
        // a word, then punctuation
        "\\W \",\"", "\\W \"=\"", "\\W \"(\"", "\\W \";\"", "(\\W:w) \",\"",
        // byte patterns with a literal opening
        "`err[a-z]*`", "`al(pha|x)`", "`GET`", "`ke\\w+`", "`x`", "`_err[a-z]*`",
        // a literal, a word, punctuation
        "\"key\" \\W \"=\"", "\"GET\" \\W \",\"", "\"error\" \\W \";\"",
        // kind sequences, runs and balanced groups
        "\\W \\N", "\\N{3}", "\\W", "\\Q", "\\W \\W", "\\N{2,3}", "\\W{1,4}", "\\B", "\\B(.*)", "\\B[.*]",
    };
    return p;
}

// The plan's answer must be the engines' spans; counts the answers so a route that always
// declines cannot pass unseen.
bool check(const std::string& source, const std::string& text) {
    const ast::Pattern p = parsed(source);
    const engine::routes::RoutePlan plan = engine::routes::plan_of(p);
    const auto routed = engine::routes::routed_spans(plan, text);
    if (!routed) return false;
    const std::vector<Span> want = engine_spans(p, text);
    EXPECT_EQ(*routed, want) << source << " over " << ::testing::PrintToString(text) << "\n  routed: "
                             << show(*routed, text) << "\n  engine: " << show(want, text);
    return true;
}

TEST(ByteRoutes, EveryRouteGivesTheEnginesSpansOnRandomTexts) {
    std::vector<std::string> sources = routed_patterns();
    // Literals that stand inside paths glued to their keys.
    sources.insert(sources.end(), {"\"home\"", "\"alice\"", "(?orbit:case \"home\")"});
    for (const std::string& source : sources) {
        size_t answered = 0;
        for (uint32_t seed = 1; seed <= 400; ++seed) answered += check(source, random_fragment_text(seed, 60));
        // The hard fragments make a route decline now and then, never always.
        EXPECT_GT(answered, 40u) << source;
    }
}

TEST(ByteRoutes, EveryRouteGivesTheEnginesSpansOnRealLogs) {
    const std::vector<std::string> patterns = {"\"INFO\"", "\"ERROR\"|\"WARN\"", "\"Jun\"",
                                               "(?orbit:case \"error\")", "(?orbit:case \"info\") | (?orbit:case \"Warn\")",
                                               "(?orbit:case \"error\") \\N", "(?orbit:case \"FAILED\") \\W", "\"Dec\"", "\"session\"", "^ \"Jun\"", "\\W \":\"",
                                               "\\W \"=\"", "`blk_\\d+`", "`user\\w*`", "\"for\" \\W \"=\"",
                                               "\\W \\N", "\\N{2,4}", "\\B[.*]", "\\B"};
    for (const std::string& system : fixtures::log_systems()) {
        const std::string log = fixtures::log_sample(system);
        ASSERT_FALSE(log.empty()) << system;
        size_t answered = 0;
        for (const std::string& source : patterns) answered += check(source, log);
        EXPECT_GT(answered, patterns.size() / 2) << system;
    }
}

// Literals the folded search could miss a match of (a 'k', which the Kelvin sign lowercases to;
// text beyond ASCII) or that are no word are left to the engines.
TEST(ByteRoutes, CaseFoldedLiteralsOnlyWhereEveryMatchIsAnAsciiVariant) {
    struct Case {
        const char* pattern;
        std::optional<std::vector<std::string>> folded;
    };
    using L = std::vector<std::string>;
    const Case cases[] = {
        {"(?orbit:case \"Error\")", L{"error"}},
        {"(?orbit:case \"ERROR\") | (?orbit:case \"error\") | (?orbit:case \"warn\")", L{"error", "warn"}},
        {"(?orbit:case \"key\")", std::nullopt},
        {"(?orbit:case \"caf\u00e9\")", std::nullopt},
        {"(?orbit:case \"x-y\")", std::nullopt},
        {"(?orbit:case \"error\") | \"warn\"", std::nullopt},
        {"\"error\"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(prefilter::byte_routable_folded_literals(parsed(c.pattern)), c.folded) << c.pattern;
    // Over a text where the Kelvin sign makes "key" match, the ladder still finds it.
    const std::string text = "a \xE2\x84\xAA" "ey b KEY c key";
    const ast::Pattern p = parsed("(?orbit:case \"key\")");
    EXPECT_EQ(engine_spans(p, text).size(), 3u);
    EXPECT_FALSE(engine::routes::routed_spans(engine::routes::plan_of(p), text).has_value());
}

TEST(ByteRoutes, OnePassAndCutAcrossTheCoresAgree) {
    std::string big;
    while (big.size() < prefilter::CUT_ACROSS_CORES_FROM + 4096) big += fixtures::log_sample("Linux");
    for (const char* source : {"\"Jun\"", "\"session\"|\"root\"", "(?orbit:case \"jun\")", "^ \"Jun\"", "`sshd\\w*`", "\"for\" \\W \"=\"", "\\W \\N"}) {
        const ast::Pattern p = parsed(source);
        const auto plan = engine::routes::plan_of(p);
        // One byte short of the cut is one pass; the cut itself is taken at the threshold.
        const std::string below = big.substr(0, prefilter::CUT_ACROSS_CORES_FROM - 1);
        const std::string at = big.substr(0, prefilter::CUT_ACROSS_CORES_FROM);
        for (const std::string* text : {&below, &at}) {
            const auto routed = engine::routes::routed_spans(plan, *text);
            ASSERT_TRUE(routed.has_value()) << source;
            EXPECT_EQ(*routed, engine_spans(p, *text)) << source << " over " << text->size() << " bytes";
        }
    }
    trace::clear();
    {
        trace::Hold hold;
        const std::string at = big.substr(0, prefilter::CUT_ACROSS_CORES_FROM);
        (void)engine::routes::routed_spans(engine::routes::plan_of(parsed("\"Jun\"")), at);
    }
    std::vector<std::string> labels;
    for (const trace::Rung& r : trace::drain_recorded()) labels.push_back(r.route + ": " + r.detail);
    trace::clear();
    ASSERT_GE(labels.size(), 3u);
    EXPECT_EQ(labels[0], "byte route: word literals, cut across the cores");
    EXPECT_EQ(labels[1], "byte route across: leaves");
    EXPECT_EQ(labels[2], "scan: a word literal route, no lex");
}

// The hashed search over a word list must find what one search per literal finds, declines
// included, over texts where literals sit glued to digits, letters and underscores: every
// opening inside a run of word bytes is a candidate of its own.
TEST(ByteRoutes, HashedWordListAgreesWithOneSearchPerLiteral) {
    const std::vector<std::string> words = {"error", "errors", "_error", "error_", "GET", "x", "b", "ms", "alpha",
                                            "beta", "foo_bar", "Dec", "a1b", "b2", "get", "info", "INFO", "key",
                                            "abcdefghijklmnop", "quoted", "it", "is", "com", "s", "n", "http"};
    const std::vector<std::string> glued = {"a1b", "a1b2", "9error", "x1x", "1x", "GET1GET", "b2b2", "_x", "x_",
                                            "error9", "1ms", "ms1ms", "eRRor", "Get9", "kEY"};
    std::mt19937 rng(48);
    size_t answered = 0;
    for (uint32_t round = 0; round < 300; ++round) {
        std::vector<std::string> list;
        const size_t n = 1 + rng() % 12;
        for (size_t k = 0; k < n; ++k) list.push_back(words[rng() % words.size()]);
        const bool folded = round % 3 == 0;
        if (folded)
            for (std::string& w : list)
                for (char& c : w) c = static_cast<char>(byte_simd::fold_byte(static_cast<uint8_t>(c)));
        prefilter::drop_repeats(list);
        std::string text = random_fragment_text(round + 1000, 40);
        for (size_t k = 0; k < 8; ++k) text.insert(rng() % (text.size() + 1), glued[rng() % glued.size()] + " ");
        const prefilter::WordLiterals set = prefilter::WordLiterals::of(list, folded);
        const auto each = prefilter::byte_route_word_literals_each(list, text, folded);
        const auto hashed = prefilter::byte_route_word_literals_hashed(set, text);
        ASSERT_EQ(hashed, each) << ::testing::PrintToString(list) << " over " << ::testing::PrintToString(text);
        if (!each) continue;
        ++answered;
        // The first match from every offset, through one reader as a find loop keeps it.
        ByteReader r1(text), r2(text);
        for (size_t from = 0; from <= text.size(); ++from) {
            const prefilter::FirstMatch a = prefilter::first_word_literals_each(list, r1, from, folded);
            const prefilter::FirstMatch b = prefilter::first_word_literals_hashed(set, r2, from);
            if (a.tag == prefilter::FirstMatch::Tag::Declined || b.tag == prefilter::FirstMatch::Tag::Declined) break;
            ASSERT_EQ(a.tag, b.tag) << ::testing::PrintToString(list) << " from " << from;
            ASSERT_EQ(a.span, b.span) << ::testing::PrintToString(list) << " from " << from;
        }
    }
    EXPECT_GT(answered, 100u);
}

TEST(ByteRoutes, TheLadderTakesTheRouteAndSaysWhich) {
    struct Case {
        const char* pattern;
        const char* text;
        std::vector<std::string> rungs;
    };
    const Case cases[] = {
        {"\"error\"", "an error here, error_x and error", {"a word literal route, no lex", "a route, not the engine"}},
        {"(\"error\":e)", "an error", {"a word literal route, no lex", "a route, with the bindings off", "a route, not the engine"}},
        {"^ \"GET\"", "GET /a\n  GET /b\nx GET", {"a line-anchored literal route, no lex", "a route, not the engine"}},
        {"\\W \"=\"", "a = 1, b=2", {"a word-then-punctuation route, no lex", "a route, not the engine"}},
        {"`err[a-z]*`", "errno error 9err", {"a byte-pattern route, no lex", "a route, not the engine"}},
        {"\"key\" \\W \"=\"", "key a = 1 key b;", {"a literal, word, punctuation route, no lex", "a route, not the engine"}},
        {"\\W \\N", "a 1 b c 2", {"a route, not the engine"}},
        // A URL that swallows an apostrophe: the reader gives up and the engines answer.
        {"\"error\"", "http://x/'it' 'error'", {"one serial sweep of the stream", "the single-pass engine over a whole lex"}},
    };
    for (const Case& c : cases) {
        const ast::Pattern p = parsed(c.pattern);
        std::vector<Span> got;
        trace::clear();
        {
            trace::Hold hold;
            got = engine::scan(p, c.text);
        }
        std::vector<std::string> labels;
        for (const trace::Rung& r : trace::drain_recorded())
            if (r.route == "scan") labels.push_back(r.detail);
        trace::clear();
        EXPECT_EQ(labels, c.rungs) << c.pattern;
        EXPECT_EQ(got, engine_spans(p, c.text)) << c.pattern;
    }
}

// First-match routes: the answer is the engines' first span, and from an offset the first span of
// a scan resumed there.
const std::vector<std::string>& first_patterns() {
    static const std::vector<std::string> p = [] {
        std::vector<std::string> all = routed_patterns();
        for (const char* more : {"\\N", "\\W{3}", "(\\W:a) \\W"}) all.emplace_back(more);
        return all;
    }();
    return p;
}

std::optional<Span> first_from(const ast::Pattern& p, const std::string& text, uint32_t from) {
    const lexer::TokenList tokens = lexer::lex(text);
    const auto spans = engine::scan_over_tokens_from(p, text, tokens, from);
    if (spans.empty()) return std::nullopt;
    return spans.front();
}

std::optional<Span> span_of(const prefilter::FirstMatch& m) {
    if (m.tag != prefilter::FirstMatch::Tag::Found) return std::nullopt;
    return Span{m.span.start, m.span.end};
}

TEST(FirstMatchRoutes, TheFirstAnswerIsTheEnginesFirstSpan) {
    for (const std::string& source : first_patterns()) {
        const ast::Pattern p = parsed(source);
        const auto plan = engine::routes::plan_of(p);
        size_t answered = 0;
        // Hard fragments, then plainer texts of words, numbers and punctuation.
        for (uint32_t seed = 1; seed <= 400; ++seed) {
            const std::string text =
                seed <= 300 ? random_fragment_text(seed + 7000, 30) : fixtures::random_text(seed, 200, 0.02);
            const auto got = engine::routes::routed_first_early(plan, text);
            if (got.declined) continue;
            ++answered;
            const auto want = engine_spans(p, text);
            const std::optional<Span> first = want.empty() ? std::nullopt : std::optional<Span>(want.front());
            EXPECT_EQ(got.span, first) << source << " over " << ::testing::PrintToString(text);
        }
        // Balanced groups and runs of one kind have no first-match route.
        const bool has_first_route =
            !plan.order_of(engine::routes::Question::FirstEarly).empty() || plan.unbound;
        if (has_first_route) {
            EXPECT_GT(answered, 30u) << source << " answered " << answered;
        }
    }
}

// A URL's token reaches over brackets, '=' and ';', so a number after one of them inside a URL
// is no token of its own: the route declines there and answers as the engines elsewhere.
TEST(FirstMatchRoutes, ANumberInsideAUrlIsNotTakenForOneOfItsOwn) {
    const ast::Pattern p = parsed("\\N");
    const auto plan = engine::routes::plan_of(p);
    const std::string long_run = "http://x.io/" + std::string(300, 'a') + "?b=7 x";
    for (const std::string& text :
         std::vector<std::string>{"see http://x.io/a?b=1 x", "http://x.io/a(1) 2", "GET http://h/p?id=5 200",
                                  "http://x.io/p;1 q", "u=http://x.io/a[{1 , 3", long_run}) {
        const auto want = engine_spans(p, text);
        const auto got = engine::routes::routed_first_early(plan, text);
        if (!got.declined) {
            EXPECT_EQ(got.span, want.empty() ? std::nullopt : std::optional<Span>(want.front())) << text;
        }
    }
    for (const std::string& text : std::vector<std::string>{"x=1", "f(2)", "path=/usr/a=1 x", "a[3]"}) {
        const auto got = engine::routes::routed_first_early(plan, text);
        EXPECT_FALSE(got.declined) << text;
        EXPECT_EQ(got.span, std::optional<Span>(engine_spans(p, text).front())) << text;
    }
}

TEST(FirstMatchRoutes, ReadingFormsFromEveryOffsetResumeAsTheEnginesDo) {
    const std::vector<std::string> sources = {"\\W \",\"", "`err[a-z]*`", "\\W", "\\Q", "\\N", "\\W \\W"};
    for (const std::string& source : sources) {
        const ast::Pattern p = parsed(source);
        const auto plan = engine::routes::plan_of(p);
        size_t answered = 0;
        for (uint32_t seed = 1; seed <= 40; ++seed) {
            const std::string text = random_fragment_text(seed + 9000, 12);
            std::optional<ByteReader> kept;
            for (uint32_t from = 0; from <= text.size() + 1; ++from) {
                prefilter::FirstMatch got = prefilter::FirstMatch::declined();
                if (!kept) kept.emplace(text);
                if (const auto* wtp = plan.find<engine::routes::WordThenPunctRoute>())
                    got = prefilter::byte_route_first_word_then_punct_reading(wtp->punct, *kept, from);
                else if (const auto* bp = plan.find<engine::routes::BytePatternRoute>())
                    got = prefilter::byte_route_first_byte_pattern_reading(bp->route, *kept, from);
                else
                    got = prefilter::byte_route_kind_reading(p, text, kept, from);
                if (got.tag == prefilter::FirstMatch::Tag::Declined) continue;
                ++answered;
                EXPECT_EQ(span_of(got), first_from(p, text, from))
                    << source << " from " << from << " over " << ::testing::PrintToString(text);
            }
        }
        EXPECT_GT(answered, 100u) << source;
    }
}

TEST(FirstMatchRoutes, FindTakesTheFirstMatchRoute) {
    // A literal near the start of a long input is found without reading the rest.
    std::string text = "first error here\n";
    while (text.size() < 300000) text += "plain words and 'quoted text' without the word\n";
    const ast::Pattern p = parsed("\"error\"");
    trace::clear();
    std::optional<Span> got;
    {
        trace::Hold hold;
        got = cursor::find(p, text);
    }
    std::vector<std::string> labels;
    for (const trace::Rung& r : trace::drain_recorded()) labels.push_back(r.route + ": " + r.detail);
    trace::clear();
    EXPECT_EQ(labels, (std::vector<std::string>{"find: a route, not the cursor"}));
    EXPECT_EQ(got, (Span{6, 11}));
    // An input with a non-ASCII letter before the first Word leaves it to the engines.
    EXPECT_EQ(engine::routes::routed_first_early(engine::routes::plan_of(parsed("\\W")), "1 \xC3\xA9t\xC3\xA9 x").declined,
              true);
}

TEST(ByteReader, VerdictsOnTheCasesBytesAloneCannotSettle) {
    struct Case {
        const char* text;
        size_t end;  // a word ending here
        Tag probe;
        Tag lex;
    };
    const Case cases[] = {
        {"a plain word", 7, Tag::Ends, Tag::Ends},
        {"x-y", 1, Tag::Ask, Tag::Ends},             // a '-' in the run: never from bytes
        {"5 ms later", 4, Tag::Ask, Tag::NotHere},   // the unit of a quantity
        // A number glued to what precedes it may or may not open a quantity: the line's lex tells.
        {"a5 ms", 5, Tag::Ask, Tag::Ends},
        {"lifetime <1 sec", 15, Tag::Ask, Tag::Ends},  // the end of the quantity "1 sec"
        {"x=5 ms y", 6, Tag::Ask, Tag::Ends},
        {"Dec 10 06:55:46 x", 3, Tag::Ask, Tag::NotHere},  // a month opening a syslog stamp
        {"v1.2 ab:cd", 10, Tag::Ask, Tag::Ends},     // up to four hex digits beside a colon
        {"say \"a word\" now", 10, Tag::NotHere, Tag::NotHere},
        {"http://x/'it' word", 19, Tag::Unsure, Tag::Unsure},
    };
    for (const Case& c : cases) {
        ByteReader probe(c.text);
        EXPECT_EQ(probe.probe_ending_at_carrying(c.end).tag, c.probe) << c.text;
        ByteReader lex(c.text);
        const ByteVerdict v = lex.lex_ending_at(c.end);
        EXPECT_EQ(v.tag, c.lex) << c.text;
        // A token the lex places is the whole input's token.
        if (v.tag == Tag::Ends) {
            const lexer::TokenList whole = lexer::lex(c.text);
            EXPECT_TRUE(std::any_of(whole.begin(), whole.end(), [&](const token::Token& t) {
                return t.start == v.offset && t.end == c.end;
            })) << c.text;
        }
    }
    // After an apostrophe that follows "://", every probe is Unsure, even far from it.
    ByteReader gave_up("http://x/'it' 'a'\nlater words here");
    EXPECT_TRUE(gave_up.string_span(20) == std::nullopt);
    EXPECT_TRUE(gave_up.gave_up());
    EXPECT_EQ(gave_up.probe_starting_at(25).tag, Tag::Unsure);
    // A character literal is no string: the word after it is probed as usual.
    ByteReader literal("'x' word");
    EXPECT_EQ(literal.probe_starting_at(4).tag, Tag::Starts);
    // '=' after 14 letters and digits may end a Base64 text; after 13 it is punctuation.
    ByteReader b64("abcdefghijklmn= abcdefghijklm=");
    EXPECT_EQ(b64.probe_punct_at(14).tag, Tag::Ask);
    EXPECT_EQ(b64.probe_punct_at(29).tag, Tag::Single);
}

TEST(KindRoutes, SequencesRunsAndGroups) {
    auto codes = [](const char* source) { return kind_route::kind_sequence(parsed(source)); };
    EXPECT_EQ(codes("\\N \\W{3}"), (std::vector<uint32_t>{0, 1, 1, 1}));
    EXPECT_FALSE(codes("\\W{2,3}").has_value());
    EXPECT_FALSE(kind_route::kind_run(parsed("\\W{0,5}")).has_value());
    EXPECT_FALSE(kind_route::kind_run(parsed("\\W{2,5}?")).has_value());
    EXPECT_TRUE(kind_route::kind_run(parsed("\\W{2,5}")).has_value());

    // A run split across two parts counts as one run.
    std::vector<lexer::Significant> parts(2);
    parts[0].codes = {1, 1};
    parts[0].spans = {{0, 1}, {2, 3}};
    parts[1].codes = {1, 0, 1, 1};
    parts[1].spans = {{4, 5}, {6, 7}, {8, 9}, {10, 11}};
    EXPECT_EQ(kind_route::scan_kind_run(1, 2, 3, parts), (std::vector<kind_route::KindSpan>{{0, 5}, {8, 11}}));
    EXPECT_EQ(kind_route::scan_kind_sequence(std::vector<uint32_t>{1, 1}, parts),
              (std::vector<kind_route::KindSpan>{{0, 3}, {8, 11}}));
}

// The sequence scan skips to each token that can open the sequence; against a plain scan of the
// parts joined into one list, over random kinds cut into random parts (empty ones too), for one
// code and for sequences whose tokens cross from one part to the next.
TEST(KindRoutes, SequenceScanEqualsAPlainScanOverTheJoinedParts) {
    std::mt19937 rng(11);
    const std::vector<std::vector<uint32_t>> sequences = {{1}, {0}, {1, 1}, {0, 1}, {1, 0, 1}, {2, 2, 2}};
    for (int round = 0; round < 300; ++round) {
        std::vector<uint32_t> all_codes(rng() % 60);
        for (uint32_t& c : all_codes) c = rng() % 3;
        std::vector<lexer::Significant> parts(1 + rng() % 5);
        for (size_t i = 0; i < all_codes.size(); ++i) {
            lexer::Significant& part =
                parts[std::min(parts.size() - 1, i * parts.size() / std::max<size_t>(all_codes.size(), 1) + rng() % 2)];
            if (!part.codes.empty() && part.spans.back().first > 2 * i) continue;  // keep each part in order
            part.codes.push_back(all_codes[i]);
            part.spans.emplace_back(static_cast<uint32_t>(2 * i), static_cast<uint32_t>(2 * i + 1));
        }
        std::vector<uint32_t> joined;
        std::vector<kind_route::KindSpan> spans;
        for (const lexer::Significant& part : parts) {
            joined.insert(joined.end(), part.codes.begin(), part.codes.end());
            spans.insert(spans.end(), part.spans.begin(), part.spans.end());
        }
        for (const std::vector<uint32_t>& codes : sequences) {
            std::vector<kind_route::KindSpan> want;
            for (size_t i = 0; i + codes.size() <= joined.size();) {
                if (std::equal(codes.begin(), codes.end(), joined.begin() + static_cast<std::ptrdiff_t>(i))) {
                    want.emplace_back(spans[i].first, spans[i + codes.size() - 1].second);
                    i += codes.size();
                } else {
                    ++i;
                }
            }
            EXPECT_EQ(kind_route::scan_kind_sequence(codes, parts), want) << "round " << round;
        }
    }
}

// A scan over the input lexed a slab at a time must equal the scan over one whole lex wherever
// the slabs end: inside a run that goes on through many slabs, between the tokens of a sequence,
// right after a match, and (for a sequence closing with `$`) between a match and the token after
// it that decides it.
TEST(KindRoutes, ScansOverSlabsEqualTheScanOverOneLex) {
    std::string numbers, pairs, lines;
    for (int i = 0; i < 9000; ++i) numbers += std::to_string(i) + (i % 7 == 6 ? "\n" : " ");
    for (int i = 0; i < 6000; ++i) pairs += "w" + std::to_string(i % 13) + " " + std::to_string(i) + (i % 5 ? " " : ", ");
    // A line of one token after every third: the number before it ends a match of `\N $`.
    for (int i = 0; i < 90000; ++i)
        lines += "w" + std::to_string(i) + " " + std::to_string(i % 97) + (i % 3 ? " \n" : "\nx \r\n");
    const std::string texts[] = {numbers, pairs, lines, fixtures::log_sample("OpenStack").substr(0, 120000),
                                 fixtures::random_text(7, 80000)};
    const char* const sequences[] = {"\\N", "\\N \\N", "\\W \\N \\W", "\\N{5}"};
    const char* const runs[] = {"\\N{1,2}", "\\N{2,100000}", "\\W{3,7}"};
    const char* const tested[] = {"\\N{>50}", "\\N{>50} \\N", "\\N $", "\\W \\N{<60} $", "\\N{>5} \\N{>5} \\N{>5} $"};
    const typed::ClockReading clock = typed::read_clock();
    size_t line_end_found = 0;  // matches of the sequences closing with `$`
    const parallel_lex::Cutting cuttings[] = {{2, 1024}, {3, 4096}, {8, 0}};
    int many_slabs = 0;
    for (const std::string& text : texts) {
        ASSERT_FALSE(text.empty());
        lexer::Significant whole;
        lexer::lex_chunk_significant_into(text, lexer::blob_runs_of(text), whole);
        const std::span<const lexer::Significant> one(&whole, 1);
        for (const parallel_lex::Cutting& cutting : cuttings) {
            for (size_t slab_bytes : {size_t{1}, size_t{20000}, parallel_lex::SLAB_BYTES}) {
                size_t slabs = 0;
                parallel_lex::lex_significant_slabs(text, cutting, [&](auto&, bool) { ++slabs; }, slab_bytes);
                many_slabs += slabs > 2;
                const std::string where = "cut by " + std::to_string(cutting.workers) + " workers, slabs of " +
                                          std::to_string(slab_bytes) + " bytes, " + std::to_string(slabs) + " slabs";
                for (const char* source : sequences) {
                    const std::vector<uint32_t> codes = kind_route::kind_sequence(parsed(source)).value();
                    const auto want = kind_route::scan_kind_sequence(codes, one);
                    EXPECT_EQ(kind_route::scan_kind_sequence_slabs(codes, text, cutting, slab_bytes), want)
                        << source << ", " << where;
                }
                for (const char* source : tested) {
                    const kind_route::TestedSequence sequence =
                        kind_route::tested_kind_sequence(parsed(source)).value();
                    const auto want = kind_route::scan_tested_sequence(sequence, text, clock, one);
                    EXPECT_EQ(kind_route::scan_tested_sequence_slabs(sequence, text, clock, cutting, slab_bytes), want)
                        << source << ", " << where;
                    if (std::string_view(source).ends_with("$")) line_end_found += want.size();
                }
                for (const char* source : runs) {
                    const kind_route::KindRun run = kind_route::kind_run(parsed(source)).value();
                    const auto want = kind_route::scan_kind_run(run.code, run.min, run.max, one);
                    EXPECT_EQ(kind_route::scan_kind_run_slabs(run.code, run.min, run.max, text, cutting, slab_bytes),
                              want)
                        << source << ", " << where;
                }
            }
        }
    }
    EXPECT_GT(many_slabs, 0);
    EXPECT_GT(line_end_found, 0u);
}

}  // namespace

}  // namespace test_byte_routes
