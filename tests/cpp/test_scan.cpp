// The scan ladder and the capture pass: which rung answers (read back from the trace recorder and
// from the VESK_TRACE lines), that every rung returns the engines' own spans, and that captures
// carry the engines' registers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "support/engine_fixtures.h"
#include "nfa/nfa_scan.h"
#include "lang/parser.h"
#include "scan/call_lex.h"
#include "scan/compiled.h"
#include "scan/cursor.h"
#include "scan/scan.h"
#include "scan/shaping.h"
#include "shapes/custom.h"
#include "shapes/library.h"
#include "token/lexer.h"
#include "token/trace.h"

namespace test_scan {

namespace {

using fixtures::panic_of;

using namespace vesk;
using engine::Span;
using Labels = std::vector<std::string>;

ast::Pattern parsed(const std::string& text) {
    auto r = parser::parse_full(text, custom::ShapeSet{});
    if (!r.is_ok()) {
        ADD_FAILURE() << "parse of " << text << ": " << r.error().display();
        return ast::Pattern{};
    }
    return std::move(r).value();
}

// Runs `f` while the recorder holds and returns the labels of the rungs of operation `op`.
Labels rungs_of(const std::string& op, const std::function<void()>& f) {
    trace::clear();
    {
        trace::Hold hold;
        f();
    }
    Labels out;
    for (const trace::Rung& r : trace::drain_recorded()) {
        if (r.route == op) out.push_back(r.detail);
    }
    trace::clear();
    return out;
}

// The single-pass engine's own spans over a plain lex, or over a lex under the set.
std::vector<Span> engine_spans(const ast::Pattern& p, const std::string& text, const custom::ShapeSet* set = nullptr) {
    const lexer::TokenList tokens =
        set ? engine::shaping::lex_under(text, lexer::blob_runs_of(text), *set, 0) : lexer::lex(text);
    auto spans = nfa::scan_nfa_over(p, text, tokens);
    if (!spans) {
        ADD_FAILURE() << "the single-pass engine refused " << ast::debug(p);
        return {};
    }
    return *spans;
}

constexpr const char* SWEEP = "one serial sweep of the stream";
constexpr const char* SINGLE = "the single-pass engine over a whole lex";
constexpr const char* ROUTE = "a route, not the engine";
constexpr const char* SHAPED = "the engines over a lex under the declared shapes";

TEST(ScanLadder, EachRungAnswersWithTheEnginesSpans) {
    struct Case {
        const char* pattern;
        std::string text;
        Labels rungs;
    };
    const std::string log = "GET /a 200\nPOST /b 404\nGET /c 500 CVE-2021-44228 and CVE-2019-0708\n";
    const Case cases[] = {
        // A literal every match needs is absent: answered without a lex.
        {"\"DELETE\" \\W", log, {ROUTE}},
        {"(\"DELETE\":verb) \\W", log, {"a route, with the bindings off", ROUTE}},
        // The bound element need not hold the absent literal.
        {"(\\W:v) \"DELETE\"", log, {"a route, with the bindings off", ROUTE}},
        // A flat sequence opening with a word: windows lexed from each occurrence of the word.
        {"\"GET\" \\W", log, {"windows around the opening literal", ROUTE}},
        // A sequence of kinds is read off the significant tokens, with the bindings off.
        {"(\\W:verb) (\\N:code)", log, {"a route, with the bindings off", ROUTE}},
        {"\\N+", log, {SWEEP, SINGLE}},
        {"\\G \\W", log, {SWEEP, SINGLE}},
        {"\"GET\" \\K \\W", log, {SWEEP, SINGLE}},
        {"b?", "a b c", {SWEEP, SINGLE}},  // empty matches move one token on
        {"\\W", "", {ROUTE}},
        // The library shape the pattern names is lexed in even though the caller gave no set.
        {"\\{cve}", log, {SHAPED, SWEEP}},
        {"\"and\" (\\{cve}:id)", log, {SHAPED, SWEEP}},
    };
    for (const auto& c : cases) {
        const ast::Pattern p = parsed(c.pattern);
        std::vector<Span> got;
        EXPECT_EQ(rungs_of("scan", [&] { got = engine::scan(p, c.text); }), c.rungs) << c.pattern;
        const auto library = library::shapes_for(p);
        EXPECT_EQ(got, engine_spans(p, c.text, library ? &*library : nullptr)) << c.pattern;
        // An empty caller set changes nothing.
        EXPECT_EQ(engine::scan_with_shapes(p, c.text, custom::ShapeSet{}), got) << c.pattern;
    }
    // The library rung is really taken: a plain lex has no CVE token.
    const ast::Pattern cve = parsed("\\{cve}");
    EXPECT_EQ(engine::scan(cve, log).size(), 2u);
    EXPECT_TRUE(engine_spans(cve, log).empty());
}

TEST(ScanLadder, DeclaredShapesLexTheInputUnderTheSet) {
    custom::ShapeSet set;
    ASSERT_TRUE(set.declare("ticket = `T-[0-9]{3}`", false));
    const auto p = parser::parse_full("\\{ticket} \\W", set).value();
    const std::string text = "see T-123 now and T-9 later and T-456 again";
    std::vector<Span> got;
    EXPECT_EQ(rungs_of("scan", [&] { got = engine::scan_with_shapes(p, text, set); }), (Labels{SHAPED, SWEEP}));
    EXPECT_EQ(got, engine_spans(p, text, &set));
    EXPECT_EQ(got.size(), 2u);
}

TEST(ScanLadder, ResumedScansStartAtTheOffset) {
    const std::string text = "a 1 b 2 c 3 d 4";
    const ast::Pattern p = parsed("\\W \\N");
    const auto all = engine::scan(p, text);
    ASSERT_EQ(all.size(), 4u);
    const lexer::TokenList tokens = lexer::lex(text);
    for (uint32_t from = 0; from <= text.size() + 1; ++from) {
        std::vector<Span> want;
        for (const Span& s : all) {
            if (s.start >= from) want.push_back(s);
        }
        EXPECT_EQ(engine::scan_over_tokens_from(p, text, tokens, from), want) << from;
        EXPECT_EQ(engine::scan_with_shapes_from(p, text, custom::ShapeSet{}, from), want) << from;
    }
    // A shaped resumed scan lexes the whole input and counts it.
    trace::clear();
    std::vector<Span> shaped;
    {
        trace::Hold hold;
        shaped = engine::scan_with_shapes_from(parsed("\\{cve}"), "x CVE-2020-1234 y CVE-2021-5678", {}, 3);
    }
    uint64_t lexed = 0;
    for (const trace::Count& c : trace::drain_counts()) {
        if (std::string(c.label) == "the resumed scan: bytes it lexes") lexed = c.value;
    }
    trace::clear();
    EXPECT_EQ(shaped, (std::vector<Span>{{18, 31}}));
    EXPECT_EQ(lexed, 31u);
}

TEST(ScanLadder, RoutedSpansAtAnswersOnlyForAnAbsentLiteral) {
    const std::string text = "alpha beta gamma";
    std::optional<std::vector<Span>> got;
    EXPECT_EQ(rungs_of("routed_spans_at", [&] { got = engine::routed_spans_at(parsed("\"delta\""), text, 3); }),
              (Labels{"a literal the input does not hold"}));
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->empty());  // an answer of no spans, not a decline
    EXPECT_FALSE(engine::routed_spans_at(parsed("\"beta\""), text, 0));
    // With no shape involved, the resumed scan takes that answer.
    EXPECT_TRUE(engine::scan_with_shapes_from(parsed("\"delta\""), text, {}, 0).empty());
}

TEST(ScanLadder, TraceLinesGoToStandardError) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto traced = [] {
        setenv("VESK_TRACE", "1", 1);
        trace::ON.store(0);  // read the variable again in this process
        const std::string text = "GET /a 200";
        (void)engine::scan(parsed("\\W \"/\""), text);
        (void)engine::scan(parsed("\"PUT\""), text);
        std::cerr.flush();
        std::exit(0);
    };
    EXPECT_EXIT(traced(), testing::ExitedWithCode(0),
                "vesk route: scan over 10 bytes -> one serial sweep of the stream\n"
                "vesk route: scan over 10 bytes -> the single-pass engine over a whole lex\n"
                "vesk route: scan over 10 bytes -> a route, not the engine");
}

// ---- The capture pass ------------------------------------------------------------------------

struct CaptureCase {
    const char* pattern;
    std::string text;
    const char* rung;
};

TEST(Captures, AgreeWithTheEnginesRegisters) {
    const std::string kv = "k1 = v1 ; k2 = 22 ; k3 = v3 ; x y";
    const std::string mixed =
        "2024-05-01T10:00:02Z 10.0.0.7 7 took 12 ms, -3.5e2 at 10.1.2.3 4 12ms 9 2024-05-01T10:00:03Z";
    const CaptureCase cases[] = {
        {"\\W \"=\" \\W", kv, "nothing bound, the spans back"},
        {"(\\W:key) \"=\" \\W", kv, "the registers off each match's own bytes"},
        {"(\\W:key) \"=\" (\\W:val)", kv, "the registers off each match's own bytes"},
        {"(\\W:c) (\"=\":b) (\\W:a)", kv, "the registers off each match's own bytes"},
        {"(\\W:key) \"=\" (\\N:num)?", kv, "an attempt a span, over the lexer's parts"},  // (0, 0) when absent
        {"(\\W:w)+ \";\"", kv, "an attempt a span, over the lexer's parts"},  // the last binding of a repetition
        {"(\\W \\W:pair){2}", kv, "the registers off each match's own bytes"},  // a counted repeat unrolled
        {"\\G (\\W:k) \"=\"", kv, "an attempt a span, over the lexer's parts"},
        {"\";\" \\K (\\W:k)", kv, "an attempt a span, over the lexer's parts"},
        // A word the flat read cannot take whole sends the pass on to a window at each span.
        {"(\\W:key) \"=\" (\\W:val)", "caf\xc3\xa9 = na\xc3\xafve ; x = y", "a window at each span"},
        {"(\\W:k) \"=\"", "", "the registers off each match's own bytes"},
        // One bound atom of any kind: its token is the match, read with no lex.
        {"\\N:n", mixed, "the registers off each match's own bytes"},
        {"(\\I:a):b", mixed, "a window at each span"},  // binds in binds: not straight-line
        {"\\T:t", mixed, "the registers off each match's own bytes"},
        {"\\N{>5}:big", mixed, "the registers off each match's own bytes"},
        // Two atoms of kinds the bytes do not delimit: a window at each span.
        {"\\I:a \\N:n", mixed, "a window at each span"},
    };
    for (const auto& c : cases) {
        const ast::Pattern p = parsed(c.pattern);
        const std::vector<Span> spans = engine::scan(p, c.text);
        std::vector<engine::Match> got;
        EXPECT_EQ(rungs_of("captures", [&] { got = engine::captures(p, c.text, spans); }), (Labels{c.rung}))
            << c.pattern;
        ASSERT_EQ(got.size(), spans.size()) << c.pattern;
        const lexer::TokenList tokens = lexer::lex(c.text);
        const auto want = nfa::captures_over(p, c.text, tokens, spans);
        ASSERT_TRUE(want) << c.pattern;
        for (size_t i = 0; i < spans.size(); ++i) {
            EXPECT_EQ(got[i].start, spans[i].start);
            EXPECT_EQ(got[i].end, spans[i].end);
            EXPECT_FALSE(got[i].lists);
            if (!p.binds_anything()) {
                EXPECT_TRUE(got[i].regs.is_none()) << c.pattern;
                continue;
            }
            const auto a = got[i].regs.as_slice();
            const auto b = (*want)[i].regs.as_slice();
            EXPECT_EQ(std::vector<Span>(a.begin(), a.end()), std::vector<Span>(b.begin(), b.end())) << c.pattern;
            ASSERT_TRUE(got[i].names) << c.pattern;
            EXPECT_EQ(*got[i].names, *(*want)[i].names);
        }
        // The list entry points give the same answer when no register sits under a repetition.
        std::vector<std::string> lists;
        p.collect_list_registers(lists);
        if (lists.empty()) {
            const auto listed = engine::captures_with_lists(p, c.text, spans);
            ASSERT_EQ(listed.size(), got.size());
            for (size_t i = 0; i < got.size(); ++i) {
                const auto a = listed[i].regs.as_slice();
                const auto b = got[i].regs.as_slice();
                EXPECT_EQ(std::vector<Span>(a.begin(), a.end()), std::vector<Span>(b.begin(), b.end()));
            }
        }
    }
}

TEST(Captures, RegisterLayoutsAndTheOptionalRegister) {
    const std::string text = "k1 = v1 ; k2 = 22";
    const auto one = parsed("(\\W:key) \"=\" (\\W:val)");
    auto m = engine::captures(one, text, engine::scan(one, text));
    ASSERT_EQ(m.size(), 1u);  // "k2 = 22" is a number on the right
    EXPECT_TRUE(m[0].regs.is_inline());
    EXPECT_EQ(*m[0].names, (std::vector<std::string>{"key", "val"}));
    const auto three = parsed("(\\W:c) (\"=\":b) (\\W:a)");
    auto s = engine::captures(three, text, engine::scan(three, text));
    ASSERT_EQ(s.size(), 1u);
    EXPECT_TRUE(s[0].regs.is_shared());
    const auto opt = parsed("(\\W:key) \"=\" (\\W:w)?");
    auto o = engine::captures(opt, text, engine::scan(opt, text));
    ASSERT_EQ(o.size(), 2u);
    EXPECT_EQ(o[1].regs.as_slice()[1], (Span{0, 0}));
}

TEST(Captures, LibraryShapesAndDeclaredSets) {
    const std::string text = "fixed CVE-2021-44228 and CVE-2019-0708 today";
    const auto p = parsed("(\\{cve}:id) (\\W:next)");
    const auto spans = engine::scan(p, text);
    ASSERT_EQ(spans.size(), 2u);
    const auto got = engine::captures(p, text, spans);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(text.substr(got[0].regs.as_slice()[0].start, 14), "CVE-2021-44228");
    EXPECT_EQ(text.substr(got[1].regs.as_slice()[1].start, 5), "today");

    custom::ShapeSet set;
    ASSERT_TRUE(set.declare("ticket = `T-[0-9]{3}`", false));
    const auto q = parser::parse_full("(\\{ticket}:t) \\W", set).value();
    const std::string tickets = "see T-123 now, T-456 then";
    const auto qs = engine::scan_with_shapes(q, tickets, set);
    ASSERT_EQ(qs.size(), 2u);
    const auto qm = engine::captures_with_shapes(q, tickets, set, qs);
    ASSERT_EQ(qm.size(), 2u);
    EXPECT_EQ(qm[1].regs.as_slice()[0], (Span{15, 20}));
    const auto ql = engine::captures_with_shapes_and_lists(q, tickets, set, qs);
    EXPECT_EQ(ql[1].regs.as_slice()[0], (Span{15, 20}));
    // Nothing bound under a set: the spans back.
    const auto bare = parser::parse_full("\\{ticket}", set).value();
    const auto bm = engine::captures_with_shapes(bare, tickets, set, engine::scan_with_shapes(bare, tickets, set));
    ASSERT_EQ(bm.size(), 2u);
    EXPECT_TRUE(bm[0].regs.is_none());
}

TEST(Captures, EmptySpansAndSpansNoScanReturned) {
    const auto p = parsed("(\\W:w) \"=\"");
    EXPECT_TRUE(engine::captures(p, "a = b", {}).empty());
    const std::vector<Span> foreign{{4, 5}};  // "b" is not followed by "="
    EXPECT_EQ(panic_of([&] { (void)engine::captures(p, "a = b", foreign); }), nfa::SPAN_REPRODUCED_MSG);
    // The set engine's road stops on the same message, also for a span starting on whitespace.
    const auto four = parsed("(\\W:a) (\"=\":b) (\\W:c) (\";\":d)");
    EXPECT_EQ(panic_of([&] { (void)engine::captures(four, "a = b ;", foreign); }), nfa::SPAN_REPRODUCED_MSG);
    EXPECT_EQ(panic_of([&] { (void)engine::captures(four, "a = b ;", std::vector<Span>{{1, 7}}); }),
              nfa::SPAN_REPRODUCED_MSG);
    EXPECT_EQ(engine::captures(four, "a = b ;", std::vector<Span>{{0, 7}}).size(), 1u);
    // No span leaves the call's input unlexed on every road of the pass, the attempts over the
    // lexer's parts included: a scan that found nothing through windows lexes nothing here.
    for (const char* source : {"(\\W:w) \"=\"", "(\"took\":t) \\N (\"ms\" | \"s\"):u", "(\\W:k) \"=\" (\\N:n)?"}) {
        const auto compiled = compiled::compile(parsed(source), {});
        ASSERT_NE(compiled->runnable(), nullptr) << source;
        engine::call_lex::CallInput call(std::string_view("a = b took 1 x\n"));
        EXPECT_TRUE(compiled::captures(*compiled, call, {}, false).empty()) << source;
        EXPECT_FALSE(call.lexed()) << source;
    }
}

}  // namespace

namespace {

TEST(CursorFind, FirstSpanOfTheLadder) {
    struct Case {
        const char* pattern;
        std::string text;
        const char* rung;
    };
    const Case cases[] = {
        // A bare Number is read from bytes up to the first match; a pair of kinds is not.
        {"\\N", "a 1 b 2", "a route, not the cursor"},
        {"\\N", "a b", "a route, not the cursor"},
        {"\\W \\N", "a 1 b 2", "a widening prefix"},
        {"\"zz\" \\N", "a 1 b 2", "a route, not the cursor"},
        {"\\{cve}", "x CVE-2020-1234 CVE-2021-5678", "a lex under the library's shapes"},
        {"b?", "a b", "a widening prefix"},
        // A short input is one prefix, lexed whole: its first match stands, bounded or not.
        {"\\W \\N+", "a 1 b 2", "a widening prefix"},
        // A resumed chain is settled by no prefix.
        {"\\G \\W", "a 1 b 2", "the cursor over a whole lex"},
    };
    for (const auto& c : cases) {
        const ast::Pattern p = parsed(c.pattern);
        std::optional<Span> got;
        EXPECT_EQ(rungs_of("find", [&] { got = cursor::find(p, c.text); }), (Labels{c.rung})) << c.pattern;
        const auto all = engine::scan(p, c.text);
        EXPECT_EQ(got, all.empty() ? std::nullopt : std::optional<Span>(all.front())) << c.pattern;
    }
}

}  // namespace

namespace {

// Registers of a four- or five-register pattern (the set engine) against two single-pass halves
// that bind the same registers over the same spans.
TEST(Captures, SetEngineRegistersAgreeWithSinglePassHalves) {
    const std::string text = "k1 = v1 ; k2 = v2 ; k3 = 33 ; k4 = v4 ;";
    struct Case {
        const char* whole;
        std::vector<const char*> halves;
    };
    const Case cases[] = {
        {"(\\W:a) (\"=\":b) (\\W:c) (\";\":d)", {"(\\W:a) (\"=\":b) \\W \";\"", "\\W \"=\" (\\W:c) (\";\":d)"}},
        {"(\\W:e) (\"=\":d) (\\W:c) (\";\":b) (\\W:a)",
         {"(\\W:e) (\"=\":d) \\W \";\" \\W", "\\W \"=\" (\\W:c) (\";\":b) (\\W:a)"}},
    };
    for (const auto& c : cases) {
        const ast::Pattern p = parsed(c.whole);
        std::vector<Span> spans;
        // Its names keep it on the scan road of its copy without bindings.
        const ast::Pattern plain = p.without_bindings();
        EXPECT_EQ(rungs_of("scan", [&] { spans = engine::scan(p, text); }),
                  rungs_of("scan", [&] { engine::scan(plain, text); }));
        ASSERT_FALSE(spans.empty());
        std::vector<engine::Match> got;
        EXPECT_EQ(rungs_of("captures", [&] { got = engine::captures(p, text, spans); }),
                  (Labels{"the set engine over a whole stitched lex"}));
        ASSERT_EQ(got.size(), spans.size());
        for (const char* half_text : c.halves) {
            const ast::Pattern half = parsed(half_text);
            ASSERT_EQ(engine::scan(half, text), spans) << half_text;
            const auto want = engine::captures(half, text, spans);
            for (size_t i = 0; i < spans.size(); ++i) {
                ASSERT_TRUE(got[i].names);
                EXPECT_TRUE(got[i].regs.is_shared());
                EXPECT_TRUE(std::is_sorted(got[i].names->begin(), got[i].names->end()));
                for (size_t k = 0; k < want[i].names->size(); ++k) {
                    const auto& name = (*want[i].names)[k];
                    const auto at = std::find(got[i].names->begin(), got[i].names->end(), name);
                    ASSERT_NE(at, got[i].names->end()) << name;
                    EXPECT_EQ(got[i].regs.as_slice()[at - got[i].names->begin()], want[i].regs.as_slice()[k])
                        << c.whole << " " << name;
                }
            }
        }
    }
}

TEST(Captures, ListsKeepEveryBindingUnderARepetition) {
    const std::string text = "a b c ; d e ; f";
    const ast::Pattern p = parsed("(\\W:w)+ (\";\":end)");
    const auto spans = engine::scan(p, text);
    ASSERT_EQ(spans.size(), 2u);
    std::vector<engine::Match> got;
    EXPECT_EQ(rungs_of("captures", [&] { got = engine::captures_with_lists(p, text, spans); }),
              (Labels{"the set engine, keeping every binding under a repetition"}));
    const auto plain = engine::captures(p, text, spans);  // the single pass: the last binding
    ASSERT_EQ(got.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        ASSERT_TRUE(got[i].lists);
        ASSERT_EQ(got[i].lists->size(), 1u);
        const auto& [place, bindings] = got[i].lists->front();
        EXPECT_EQ((*got[i].names)[place], "w");
        // Every word token of the span, first binding first.
        std::vector<Span> words;
        for (const token::Token& t : lexer::lex(text)) {
            if (t.kind == token::TokenKind::Word && t.start >= spans[i].start && t.end <= spans[i].end) {
                words.push_back(Span{t.start, t.end});
            }
        }
        EXPECT_EQ(bindings, words);
        const auto a = got[i].regs.as_slice();
        const auto b = plain[i].regs.as_slice();
        EXPECT_EQ(std::vector<Span>(a.begin(), a.end()), std::vector<Span>(b.begin(), b.end()));
    }
    // A register outside any repetition gets no entry; without list registers there is no list.
    const auto once = parsed("(\\W:w) \";\"");
    const auto o = engine::captures_with_lists(once, text, engine::scan(once, text));
    ASSERT_FALSE(o.empty());
    EXPECT_FALSE(o[0].lists);
}

TEST(ScanLadder, SetEngineRungsAgreeWithTheUnboundCopy) {
    const std::string text = "k1 = v1 ; k2 = v2 ; k3 = 33 ;";
    const ast::Pattern p = parsed("(\\W:a) (\"=\":b) (\\W:c) (\";\":d)");
    const ast::Pattern unbound = p.without_bindings();
    const auto want = engine_spans(unbound, text);
    ASSERT_EQ(want.size(), 2u);
    EXPECT_EQ(engine::scan(p, text), want);
    const lexer::TokenList tokens = lexer::lex(text);
    EXPECT_EQ(engine::scan_tokens_from(p, text, tokens, 0), want);
    EXPECT_EQ(engine::scan_tokens_from(p, text, tokens, 1), (std::vector<Span>{want[1]}));
    EXPECT_EQ(engine::scan_over_tokens_from(p, text, tokens, 1), (std::vector<Span>{want[1]}));
    EXPECT_EQ(cursor::find(p, text), std::optional<Span>(want[0]));
    // Under a declared set the single pass declines and the set engine runs over that lex.
    custom::ShapeSet set;
    ASSERT_TRUE(set.declare("ticket = `T-[0-9]{3}`", false));
    EXPECT_EQ(engine::scan_with_shapes(p, text, set), want);
    EXPECT_EQ(engine::scan_with_shapes_from(p, text, set, 2), (std::vector<Span>{want[1]}));
    const auto m = engine::captures_with_shapes(p, text, set, want);
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[1].regs.as_slice()[2], (Span{15, 17}));  // c = "v2"
}

}  // namespace

}  // namespace test_scan
