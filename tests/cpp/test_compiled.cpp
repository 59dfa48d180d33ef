// A compiled pattern answers every call as the tree's own entry points do (same matches,
// registers, list bindings and rung labels), over every road: routes, the single pass, the set
// engine, library shapes and declared sets; and one compiled value serves several threads at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "lang/parser.h"
#include "scan/compiled.h"
#include "scan/cursor.h"
#include "scan/scan.h"
#include "scan/set_road.h"
#include "set_engine/set_scan.h"
#include "shapes/custom.h"
#include "support/lex_count.h"
#include "support/text_fixtures.h"
#include "token/lexer.h"
#include "token/trace.h"
#include "values/civil.h"

namespace test_compiled {

namespace {

using namespace vesk;
using engine::Match;
using engine::Span;
using Labels = std::vector<std::string>;

// A match as plain values: its span, its register spans, its names and its list bindings.
struct Flat {
    Span span;
    std::vector<Span> regs;
    std::vector<std::string> names;
    std::optional<engine::RegisterLists> lists;
    bool operator==(const Flat&) const = default;
};

Flat flat(const Match& m) {
    const auto r = m.regs.as_slice();
    return Flat{Span{static_cast<uint32_t>(m.start), static_cast<uint32_t>(m.end)},
                std::vector<Span>(r.begin(), r.end()), m.names ? *m.names : std::vector<std::string>{}, m.lists};
}

std::vector<Flat> flat(const std::vector<Match>& ms) {
    std::vector<Flat> out;
    for (const Match& m : ms) out.push_back(flat(m));
    return out;
}

// The labels of every rung `f` climbs, in order.
Labels rungs_of(const std::function<void()>& f) {
    trace::clear();
    {
        trace::Hold hold;
        f();
    }
    Labels out;
    for (const trace::Rung& r : trace::drain_recorded()) out.push_back(r.route + ": " + r.detail);
    trace::clear();
    return out;
}

// The plain road: the tree's entry points, deciding everything again on this call.
std::vector<Match> plain_all(const ast::Pattern& p, const custom::ShapeSet* set, std::string_view text) {
    if (set) return engine::captures_with_shapes_and_lists(p, text, *set, engine::scan_with_shapes(p, text, *set));
    return engine::captures_with_lists(p, text, engine::scan(p, text));
}

std::optional<Span> plain_first(const ast::Pattern& p, const custom::ShapeSet* set, std::string_view text) {
    if (!set) return cursor::find(p, text);
    const auto spans = engine::scan_with_shapes(p, text, *set);
    return spans.empty() ? std::nullopt : std::optional<Span>(spans.front());
}

custom::ShapeSet ticket_set() {
    custom::ShapeSet set;
    EXPECT_TRUE(set.declare("ticket = `T-[0-9]{3}`", false));
    return set;
}

struct Case {
    const char* pattern;
    bool declared;  // parsed and scanned under the ticket set
};

const Case k_cases[] = {
    {"\\W \\N", false},                                   // single pass
    {"\"delta\"", false},                                 // a route
    {"(\\W:key) \"=\" (\\W:val)", false},                 // registers off the bytes
    {"(\\W:key) \"=\" (\\W:w)?", false},                  // an optional register
    {"(\\W:a) (\"=\":b) (\\W:c) (\";\":d)", false},       // the set engine
    {"(\\W:w)+ (\";\":end)", false},                      // list bindings
    {"(\\{cve}:id) (\\W:next)", false},                   // library shapes
    {"\\{cve}", false},
    {"(\\{ticket}:t) \\W", true},                         // a declared set
    {"(\\W:a) (\"=\":b) (\\W:c) (\";\":d)", true},        // the set engine under a declared set
};

const char* const k_texts[] = {
    "",
    "a 1 b 2 c 3 d 4",
    "k1 = v1 ; k2 = v2 ; k3 = 33 ; delta",
    "a b c ; d e ; f",
    "fixed CVE-2021-44228 and CVE-2019-0708 today",
    "see T-123 now, T-456 then; alpha beta delta gamma",
};

TEST(CompiledPattern, AgreesWithTheTreesEntryPointsOnEveryRoad) {
    // The first match's capture pass reads the lex its search made: some case must go that way.
    int attempts_after_a_walk = 0;
    for (const Case& c : k_cases) {
        custom::ShapeSet set = c.declared ? ticket_set() : custom::ShapeSet{};
        const ast::Pattern tree = parser::parse_full(c.pattern, set).value();
        const custom::ShapeSet* lexing = c.declared ? &set : nullptr;
        const auto compiled = compiled::compile(tree, set.clone());
        for (const char* text : k_texts) {
            const std::string where = std::string(c.pattern) + " over \"" + text + "\"";
            std::vector<Match> want, got;
            const Labels want_rungs = rungs_of([&] { want = plain_all(tree, lexing, text); });
            const Labels got_rungs = rungs_of([&] { got = compiled::all(*compiled, text); });
            EXPECT_EQ(flat(got), flat(want)) << where;
            EXPECT_EQ(got_rungs, want_rungs) << where;

            // The first match: the plain road's search, then its capture pass over that one span.
            std::optional<Span> first_span;
            std::vector<Match> want_first;
            const Labels want_first_rungs = rungs_of([&] {
                first_span = plain_first(tree, lexing, text);
                if (!first_span) return;
                const std::span<const Span> one(&*first_span, 1);
                want_first = lexing ? engine::captures_with_shapes_and_lists(tree, text, *lexing, one)
                                    : engine::captures_with_lists(tree, text, one);
            });
            EXPECT_EQ(compiled::any(*compiled, text), first_span.has_value()) << where;
            std::optional<Match> first;
            const Labels first_rungs = rungs_of([&] { first = compiled::first(*compiled, text); });
            EXPECT_EQ(first_rungs, want_first_rungs) << where;
            // A search that lexed (a prefix, or the cursor's walk) hands its lex to the capture
            // pass, whose one span reads it as its region, or as the lexer's parts.
            auto has = [&](const char* label) {
                return std::find(first_rungs.begin(), first_rungs.end(), label) != first_rungs.end();
            };
            if ((has("find: a widening prefix") || has("find: the cursor over a whole lex")) &&
                (has("captures: one span, over its own region") ||
                 has("captures: an attempt a span, over the lexer's parts")))
                ++attempts_after_a_walk;
            ASSERT_EQ(first.has_value(), first_span.has_value()) << where;
            if (first) {
                EXPECT_EQ(flat(*first), flat(want_first.front())) << where;
                EXPECT_EQ(flat(*first), flat(want.front())) << where;
            }
        }
    }
    EXPECT_GT(attempts_after_a_walk, 0);
}

using fixtures::tokens_lexed_by;

// A whole log and one of its lines: a kind route, the registers off the bytes, the single pass
// and its capture pass. The scan and the capture pass of one call share one lex (the kind route's
// or the single pass's), over inputs lexed in parts and lexed whole, and the matches are the set
// engine's over a serial lex of its own.
TEST(CompiledPattern, ACallsScanAndCapturePassShareOneLexOfRealLogs) {
    const char* const patterns[] = {"\\T:ts", "\\I:ip", "(\\W:k) \"=\" (\\N:v)", "(\\W:w) \\N:n \\P"};
    size_t shared = 0;
    for (const std::string& system : fixtures::log_systems()) {
        const std::string log = fixtures::log_sample(system);
        ASSERT_FALSE(log.empty()) << system;
        const std::string line = log.substr(0, log.find('\n'));
        for (const char* source : patterns) {
            const ast::Pattern tree = parser::parse(source).value();
            const auto p = compiled::compile(tree, custom::ShapeSet{});
            for (const std::string& text : {log, line}) {
                const std::string where = std::string(source) + " over " + system + (text == line ? "'s first line" : "");
                const lexer::TokenList tokens = lexer::lex(text);
                const std::vector<Span> plain = engine::scan_tokens_from(tree, text, tokens, 0);
                const std::vector<Match> want = engine::set_road::captures(tree, text, tokens, plain, false);
                EXPECT_EQ(flat(compiled::all(*p, text)), flat(want)) << where;

                const uint64_t one_lex = tokens_lexed_by([&] {
                    compiled::CallInput call(text);
                    (void)call.parts();
                });
                std::vector<Match> got;
                const uint64_t lexed = tokens_lexed_by([&] {
                    compiled::CallInput call(text);
                    const std::vector<Span> spans = compiled::spans(*p, call);
                    got = compiled::captures(*p, call, spans, false);
                });
                EXPECT_EQ(flat(got), flat(want)) << where;
                EXPECT_LE(lexed, one_lex) << where;
                if (lexed == one_lex && !want.empty()) ++shared;
            }
        }
    }
    EXPECT_GT(shared, 0u);
}

// The held form of a scan's matches is the same answer with the same rungs: bare spans exactly
// when nothing is bound (outside declared shapes, whose capture ladder decides for itself).
// Text where a name's token sits next to the literals around it in every way the bytes could
// misread: glued or apart, tabs and a vertical tab, strings holding blanks, numbers with units,
// addresses with ports, words outside ASCII, a token running on past a line end, at the input's
// ends; cut into many lines or left as one.
std::string text_around_names(uint32_t seed, size_t length, bool one_line) {
    std::mt19937 rng(seed);
    static const std::vector<std::string> pieces = {"port 22",
                                                    "port\t8080 ssh2",
                                                    "port 22ms",
                                                    "port \"a b\" x",
                                                    "port 10.0.0.1:22 from",
                                                    "took 12 ms",
                                                    "took 1.5 s",
                                                    "took 250ms",
                                                    "took\v7 ms",
                                                    "took \xC2\xA0"
                                                    "9 ms",
                                                    "from 10.0.0.7 port 4",
                                                    "from ::1 port",
                                                    "took caf\xC3\xA9 ms",
                                                    "took 3 GB",
                                                    "5 s",
                                                    "7 ms ms",
                                                    "took 12:30:00 ms",
                                                    "port",
                                                    "took",
                                                    "ms",
                                                    "x=1",
                                                    "took \"q\nr\" ms",
                                                    "took 'x' ms",
                                                    "12 KiB",
                                                    "from [a] port 9"};
    static const std::vector<std::string> seps = {" ", "\n", "\t", "  ", "\r\n", ""};
    std::string out;
    while (out.size() < length) {
        out += pieces[rng() % pieces.size()];
        const std::string& sep = seps[rng() % seps.size()];
        out += one_line && sep.find('\n') != std::string::npos ? " " : sep;
    }
    return out;
}

// A name never changes the road: where every match's registers read off its own bytes (one atom,
// under the library's shapes too; literals around one other atom), the spans take the road of the
// pattern without its names and the registers are read after, with no lex. The matches are the
// plain road's (the tree's own scan and capture pass over a whole lex), and each span's reading
// off the bytes, where it answers, is that capture pass's.
TEST(CompiledPattern, NamesReadOffTheBytesAreTheWholeLexCapturePass) {
    const char* const sources[] = {
        "\"port\" (\\N:p)", "(\"port\":w) (\\N:p) \"ssh2\"", "\"took\" (\\N:n) \"ms\"",        "(\\I:ip) \"port\"",
        "\"from\" (\\I:a)", "\"took\" (\\Q:q) \"ms\"",       "\"took\" (\\W:w) \"ms\"",        "(\\N:x)",
        "(\\{qty}:q)",      "\"took\" (\\{qty}:q)",          "\"took\" \\N:n (\"ms\" | \"s\")"};
    size_t read = 0;
    for (const char* source : sources) {
        const ast::Pattern tree = parser::parse(source).value();
        const auto named = compiled::compile(tree, custom::ShapeSet{});
        const auto plain = compiled::compile(tree.without_bindings(), custom::ShapeSet{});
        for (uint32_t seed = 1; seed <= 4; ++seed) {
            const std::string text = text_around_names(seed, seed % 2 == 0 ? 300000 : 5000, seed == 4);
            const std::string where = std::string(source) + " seed " + std::to_string(seed);
            const std::vector<Match> want = plain_all(tree, nullptr, text);
            const std::vector<Match> got = compiled::all(*named, text);
            ASSERT_EQ(flat(got), flat(want)) << where;
            std::vector<Span> spans;
            for (const Match& m : want)
                spans.push_back(Span{static_cast<uint32_t>(m.start), static_cast<uint32_t>(m.end)});
            EXPECT_EQ(compiled::spans(*plain, text), spans) << where;
            if (!named->flat) continue;
            for (const Match& m : want) {
                const auto regs =
                    named->flat->regs_from_bytes(text, static_cast<uint32_t>(m.start), static_cast<uint32_t>(m.end));
                if (!regs) continue;
                ++read;
                const auto r = m.regs.as_slice();
                ASSERT_EQ(std::vector<Span>(regs->begin() + 1, regs->end()), std::vector<Span>(r.begin(), r.end()))
                    << where << " at " << m.start;
            }
        }
    }
    EXPECT_GT(read, 1000u);
}

TEST(CompiledPattern, HeldMatchesAreAllsMatchesBareWhenNothingIsBound) {
    int bare = 0, whole = 0;
    for (const Case& c : k_cases) {
        custom::ShapeSet set = c.declared ? ticket_set() : custom::ShapeSet{};
        const ast::Pattern tree = parser::parse_full(c.pattern, set).value();
        const auto compiled = compiled::compile(tree, set.clone());
        for (const char* text : k_texts) {
            const std::string where = std::string(c.pattern) + " over \"" + text + "\"";
            std::vector<Match> want;
            compiled::AllMatches held;
            const Labels want_rungs = rungs_of([&] { want = compiled::all(*compiled, text); });
            const Labels held_rungs = rungs_of([&] { held = compiled::all_held(*compiled, text); });
            EXPECT_EQ(held_rungs, want_rungs) << where;
            EXPECT_EQ(held.bare, !tree.binds_anything() && !c.declared) << where;
            EXPECT_EQ(held.size(), want.size()) << where;
            (held.bare ? bare : whole) += held.size() > 0;
            EXPECT_EQ(flat(std::move(held).into_matches()), flat(want)) << where;
        }
    }
    EXPECT_GT(bare, 0);
    EXPECT_GT(whole, 0);
}

TEST(CompiledPattern, HoldsTheNamesAndKindsInPatternOrder) {
    const auto p = compiled::compile(parser::parse("(\\W:b) \"=\" (\\N:a) (\\W:c)?").value(), custom::ShapeSet{});
    EXPECT_EQ(*p->capture_names, (std::vector<std::string>{"b", "a", "c"}));
    ASSERT_EQ(p->capture_kinds->size(), 3u);
    EXPECT_EQ((*p->capture_kinds)[1].first, "a");
    EXPECT_TRUE(p->program.has_value());
    EXPECT_TRUE(p->binds_anything);
    EXPECT_FALSE(p->has_list_registers);
    // A pattern naming a library shape keeps that set; a declared set of lets alone lexes nothing.
    const auto cve = compiled::compile(parser::parse("\\{cve}").value(), custom::ShapeSet{});
    EXPECT_TRUE(cve->library.has_value());
    EXPECT_FALSE(cve->lexes_under_declared);
}

TEST(CompiledPattern, OneValueServesSeveralThreadsAtOnce) {
    const auto p = compiled::compile(parser::parse("(\\W:key) \"=\" (\\W:val)").value(), custom::ShapeSet{});
    std::string text;
    for (int i = 0; i < 200; ++i) text += "k" + std::to_string(i) + " = v" + std::to_string(i) + " ; ";
    const std::vector<Flat> want = flat(compiled::all(*p, text));
    ASSERT_EQ(want.size(), 200u);
    std::vector<std::vector<Flat>> got(4);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < got.size(); ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 5; ++round) got[t] = flat(compiled::all(*p, text));
        });
    for (std::thread& t : threads) t.join();
    for (const auto& g : got) EXPECT_EQ(g, want);
}

// A one-match call reads the clock only for a pattern that may read it: a typed clause's answer
// follows the clock moved between calls, and a pattern without one (nor shapes) reads none.
TEST(CompiledPattern, OneMatchCallsReadTheClockWhereAClauseMayReadIt) {
    const std::string text = "at 2026-01-01T00:00:00Z then 5";
    const int64_t stamp = 1767225600;
    for (const char* source : {"\\T{age>30m}", "\"at\" \\T{age>30m}", "\\T{age>30m} \\W \\N"}) {
        const auto p = compiled::compile(parser::parse(source).value(), custom::ShapeSet{});
        EXPECT_TRUE(p->reads_clock) << source;
        for (const int64_t later : {int64_t{60}, int64_t{3600}, int64_t{120}}) {
            typed::NOW_OVERRIDE.store(stamp + later, std::memory_order_relaxed);
            const bool old_enough = later > 1800;
            EXPECT_EQ(compiled::any(*p, text), old_enough) << source << " at +" << later;
            EXPECT_EQ(compiled::first(*p, text).has_value(), old_enough) << source << " at +" << later;
        }
        typed::NOW_OVERRIDE.store(typed::NOW_UNSET, std::memory_order_relaxed);
    }
    for (const char* source : {"\\W \\N", "\\T", "\"sshd\" \"[\" \\N \"]\"", "\\I (!~($) .)*? \\N"})
        EXPECT_FALSE(compiled::compile(parser::parse(source).value(), custom::ShapeSet{})->reads_clock) << source;
    // Shapes may hold clauses of their own.
    EXPECT_TRUE(compiled::compile(parser::parse("\\{qty}").value(), custom::ShapeSet{})->reads_clock);
}

// A pattern the single pass refuses keeps what the set engine asks of each input's analyses,
// read off its tree once; every line of real logs, and each whole log, gets the matches the set
// engine gives reading them off the tree at each call, for every question.
TEST(CompiledPattern, TheSetEnginesKeptNeedsAnswerAsNeedsReadAtEachCall) {
    const char* const patterns[] = {
        // A negative look at the line's end, in a form the single pass does not run as an anchor.
        "\\I (!~($ | $) .)*? \\N{400..599}",
        "(\\W:a) (\"=\":b) (\\W:c) (\";\":d)",  // registers
        "\\W (!~($ | $) .){2}",  // a count of them
        "(!~(\\N) \\W)+ \":\"",  // a repetition of a negative look
    };
    size_t lines = 0, matched = 0;
    for (const char* source : patterns) {
        const ast::Pattern tree = parser::parse(source).value();
        const auto p = compiled::compile(tree, custom::ShapeSet{});
        ASSERT_FALSE(p->program.has_value()) << source;
        ASSERT_NE(p->set_needs, nullptr) << source;
        for (const std::string& system : fixtures::log_systems()) {
            const std::string log = fixtures::log_sample(system);
            ASSERT_FALSE(log.empty()) << system;
            std::vector<std::string> texts{log.substr(0, 20000)};
            for (size_t at = 0; at < log.size() && texts.size() < 400;) {
                const size_t end = std::min(log.find('\n', at), log.size());
                texts.push_back(log.substr(at, end - at));
                at = end + 1;
            }
            for (const std::string& text : texts) {
                const std::string where = std::string(source) + " over \"" + text.substr(0, 80) + "\"";
                const std::vector<Span> want = set_engine::scan_set_reachability(tree, text);
                const std::vector<Match> all = compiled::all(*p, text);
                std::vector<Span> got;
                for (const Match& m : all)
                    got.push_back(Span{static_cast<uint32_t>(m.start), static_cast<uint32_t>(m.end)});
                EXPECT_EQ(got, want) << where;
                EXPECT_EQ(compiled::any(*p, text), !want.empty()) << where;
                const std::optional<Match> first = compiled::first(*p, text);
                ASSERT_EQ(first.has_value(), !want.empty()) << where;
                if (first) {
                    EXPECT_EQ((Span{static_cast<uint32_t>(first->start), static_cast<uint32_t>(first->end)}),
                              want.front())
                        << where;
                }
                ++lines;
                matched += !want.empty();
            }
        }
    }
    EXPECT_GT(matched, 0u);
    EXPECT_GT(matched, lines / 50);
}

}  // namespace

namespace {

// The spans of matches, as text a failure shows.
std::string spans_text(const std::vector<Match>& ms) {
    std::string out;
    for (const Match& m : ms) out += std::to_string(m.start) + "-" + std::to_string(m.end) + " ";
    return out;
}

// Every batch of a scan drawn in pieces from `first_piece` on, in order, as one list.
std::vector<Match> drawn_in_batches(const compiled::CompiledPattern& p, std::string_view text, size_t first_piece,
                                    std::vector<size_t>* sizes = nullptr) {
    compiled::MatchBatches batches(p, text, compiled::all_held, first_piece);
    std::vector<Match> out;
    for (;;) {
        std::vector<Match> batch = batches.next().into_matches();
        if (batch.empty()) break;
        if (sizes) sizes->push_back(batch.size());
        for (Match& m : batch) out.push_back(std::move(m));
    }
    EXPECT_TRUE(batches.finished());
    EXPECT_EQ(batches.next().size(), 0u);
    return out;
}

}  // namespace

// Matches drawn a settled piece at a time are the whole scan's, registers and list bindings
// included, however small the first piece: over real logs, over random text with blobs that a
// piece's lex must read as the whole lex does, and for patterns no piece settles (one batch).
TEST(MatchBatches, HandOutTheWholeScansMatchesOverEveryFirstPiece) {
    const char* const patterns[] = {"\\I",
                                    "\\W \\N",
                                    "(\\W:k) \"=\" (\\N:v)",
                                    "\\N \\N?",
                                    "(\\W::w){2} \\N",
                                    "\\W \\N \\N || \\W",
                                    "\"port\" \\N",
                                    "(\\W:a) (\"=\":b) (\\W:c) (\";\":d)",
                                    "\\W+ \\N",
                                    "\\A \\W",
                                    "\\{cve}"};
    std::vector<std::string> texts;
    for (const std::string& system : fixtures::log_systems())
        texts.push_back(fixtures::log_sample(system).substr(0, 40000));
    texts.push_back(fixtures::random_text(7, 30000, 0.2));
    size_t several = 0;
    for (const char* source : patterns) {
        const auto p = compiled::compile(parser::parse(source).value(), custom::ShapeSet{});
        for (const std::string& text : texts) {
            const std::vector<Match> all = compiled::all(*p, text);
            for (const size_t first : {size_t{1}, size_t{37}, size_t{500}, size_t{4096}}) {
                std::vector<size_t> sizes;
                const std::vector<Match> drawn = drawn_in_batches(*p, text, first, &sizes);
                EXPECT_TRUE(flat(drawn) == flat(all))
                    << source << " from " << first << " over " << text.substr(0, 40) << "\n"
                    << spans_text(drawn) << "\n"
                    << spans_text(all);
                if (!compiled::MatchBatches::settles(*p)) { EXPECT_LE(sizes.size(), 1u) << source; }
                several += sizes.size() > 1;
            }
        }
    }
    EXPECT_GT(several, 0u);
}

// The first batch comes from the first piece alone: its matches end within a line of the
// piece's length, far before the input's end.
TEST(MatchBatches, TheFirstBatchReadsOnlyTheFirstPiece) {
    const std::string line = "Dec 10 06:55:46 host sshd[24200]: Failed password for root from 10.0.0.7 port 22\n";
    std::string text;
    while (text.size() < (size_t{1} << 20)) text += line;
    for (const char* source : {"\\I", "\"from\" (\\I:addr) \"port\" (\\N:port)"}) {
        const auto p = compiled::compile(parser::parse(source).value(), custom::ShapeSet{});
        ASSERT_TRUE(compiled::MatchBatches::settles(*p)) << source;
        compiled::MatchBatches batches(*p, text, compiled::all_held, 4096);
        const std::vector<Match> first = batches.next().into_matches();
        ASSERT_FALSE(first.empty()) << source;
        EXPECT_LE(first.back().end, 4096 + 4096 + line.size()) << source;
        EXPECT_FALSE(batches.finished()) << source;
        const std::vector<Match> rest = batches.rest().into_matches();
        EXPECT_TRUE(batches.finished());
        EXPECT_EQ(first.size() + rest.size(), text.size() / line.size()) << source;
        EXPECT_EQ(rest.front().start, first.back().start + line.size()) << source;
    }
}

}  // namespace test_compiled
