// What a user adds to a pattern keeps it on its fast road: an anchor at the input's start or at
// lines, a name, a typed comparison, a frequent literal. Each road's answer is held to the plain
// road (the engines over a lex of the whole input) on the public samples and edge texts, beside
// the labels it records and, where the road exists to read little, how much it lexed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "scan/compiled.h"
#include "scan/pattern_set.h"
#include "scan/scan.h"
#include "shapes/custom.h"
#include "support/engine_fixtures.h"
#include "support/lex_count.h"
#include "token/lexer.h"
#include "token/trace.h"

namespace test_fast_roads {

namespace {

using namespace vesk;
using engine::Span;
using fixtures::parsed;
using Labels = std::vector<std::string>;

std::shared_ptr<const compiled::CompiledPattern> compiled_of(const std::string& source) {
    return compiled::compile(parsed(source), custom::ShapeSet{});
}

// The public log samples beside the checkout, each repeated past 64 KiB, where the prefixes and
// the windows start to answer; none where the checkout has none beside it.
std::vector<std::string> sample_texts() {
    std::vector<std::string> out;
    std::filesystem::path up = std::filesystem::path(__FILE__).parent_path();
    for (; !up.empty() && up != up.parent_path(); up = up.parent_path()) {
        const std::filesystem::path dir = up / "shared" / "data" / "loghub";
        if (!std::filesystem::is_directory(dir)) continue;
        for (const auto& sub : std::filesystem::directory_iterator(dir)) {
            if (!sub.is_directory()) continue;
            for (const auto& f : std::filesystem::directory_iterator(sub.path())) {
                if (f.path().extension() != ".log") continue;
                std::ifstream in(f.path(), std::ios::binary);
                std::stringstream ss;
                ss << in.rdbuf();
                std::string text = ss.str();
                if (text.empty()) continue;
                while (text.size() < 200000) text += text;
                out.push_back(std::move(text));
            }
        }
        break;
    }
    return out;
}

std::string repeated(const std::string& line, size_t length, const std::string& head = "") {
    std::string out = head;
    while (out.size() < length) out += line;
    return out;
}

// Texts where an anchor's answer lies at the edges: blank lines and blanks before the first
// token, no line break at all, the first match deep in, and none anywhere.
std::vector<std::string> edge_texts() {
    return {
        "",
        "alpha",
        "\n\n  alpha 5\n",
        repeated("x y z\n", 200000, "   \n\t alpha 5\n"),
        repeated("; , .\n", 200000, "7 8\n") + "late 9\n",
        repeated("; , .\n", 200000),
        repeated("alpha beta 5 ", 200000),
        repeated("12 ; 13\n", 150000, "\"open string\nstill 5\"\n"),
        repeated("- - -\n", 70000) + "word 5\n" + repeated("- - -\n", 70000),
    };
}

// The first match and the match test of each pattern over each text agree with the plain road.
void expect_first_and_any_agree(const std::vector<const char*>& sources, const std::vector<std::string>& texts) {
    for (const char* source : sources) {
        const auto p = compiled_of(source);
        for (const std::string& text : texts) {
            const std::string where =
                std::string(source) + " over " + std::to_string(text.size()) + " bytes \"" + text.substr(0, 40) + "\"";
            const std::vector<Span> want = fixtures::whole_lex_spans(p->tree, text);
            const std::optional<Span> first = compiled::first_span(*p, text);
            EXPECT_EQ(first, want.empty() ? std::nullopt : std::optional<Span>(want.front())) << where;
            EXPECT_EQ(compiled::any(*p, text), !want.empty()) << where;
        }
    }
}

// ---- Anchors at the input's start and at lines ---------------------------------------------------

const std::vector<const char*> kAnchored = {
    "\\A \\W", "\\A \\T", "\\A \\T \\W", "\\A \\N", "\\A (\\W | \\N) \\N", "\\A \\W:w \\N?",
    "^ \\W",   "^ \\N",   "^ \\W \\W $", "\\W $",   "^ \\N \\N",           "\\A \\W \\W $",
};

TEST(Anchored, FirstMatchAndTestAgreeWithTheWholeLex) {
    std::vector<std::string> texts = edge_texts();
    for (std::string& t : sample_texts()) texts.push_back(std::move(t));
    expect_first_and_any_agree(kAnchored, texts);
}

// The point of the road: the first match of a pattern anchored at the input's start or at lines
// is read off a prefix, not the whole lex, under the held walk's own label.
TEST(Anchored, TheFirstMatchLexesOnlyAPrefix) {
    const std::string text = repeated("alpha beta, gamma; delta 5\n", 1 << 20, "  7 start\n");
    const std::set<std::string> ops = {"find", "is_match"};
    const struct {
        const char* pattern;
        Labels find, any;
    } cases[] = {
        {"\\A \\W", {"find: the cursor over a whole lex"}, {"is_match: the held walk, windowed from the first ask"}},
        {"\\A \\N \\W",
         {"find: the cursor over a whole lex"},
         {"is_match: the held walk, windowed from the first ask"}},
        {"^ \\W \\W", {"find: the cursor over a whole lex"}, {"is_match: the held walk, windowed from the first ask"}},
        {"\\N $", {"find: the cursor over a whole lex"}, {"is_match: the held walk, windowed from the first ask"}},
    };
    const size_t whole = lexer::lex(text).size();
    for (const auto& c : cases) {
        const auto p = compiled_of(c.pattern);
        const std::vector<Span> want = fixtures::whole_lex_spans(p->tree, text);
        std::optional<Span> first;
        EXPECT_EQ(fixtures::rungs_recorded_by(ops, [&] { first = compiled::first_span(*p, text); }), c.find)
            << c.pattern;
        EXPECT_EQ(first, want.empty() ? std::nullopt : std::optional<Span>(want.front())) << c.pattern;
        EXPECT_LT(fixtures::tokens_lexed_by([&] { (void)compiled::first_span(*p, text); }), whole / 100) << c.pattern;
        bool any = false;
        EXPECT_LT(fixtures::tokens_lexed_by([&] { any = compiled::any(*p, text); }), whole / 100) << c.pattern;
        EXPECT_EQ(any, !want.empty()) << c.pattern;
        EXPECT_EQ(fixtures::rungs_recorded_by(ops, [&] { (void)compiled::any(*p, text); }), c.any) << c.pattern;
    }
}

// One line of megabytes has no line start to cut a prefix at; a pattern that opens at the input's
// start still reads only the tokens its one attempt needs, lexed in order from the start (a string
// that opens there and closes far on is read whole, as the whole lex reads it).
TEST(Anchored, OneLongLineLexesOnlyTheStartAttempt) {
    const std::string texts[] = {
        repeated("alpha \"beta, gamma\" 5 ", 4 << 20),
        repeated("7 beta 5 ", 4 << 20),
        "x \"" + repeated("a b ", 4 << 20) + "\" 5 y",
        "[{" + repeated("\"k\": 5, ", 4 << 20) + "}]",
    };
    const char* const patterns[] = {"\\A \\W",        "\\A \\N \\W",     "\\A \\W \\W",    "\\A (\\W | \\N) \\N",
                                    "\\A \\W:w \\N?", "\\A \"[\" \"{\"", "\\A \\W \\Q \\N"};
    const std::set<std::string> ops = {"find", "is_match"};
    for (const std::string& text : texts) {
        const size_t whole = lexer::lex(text).size();
        for (const char* source : patterns) {
            const auto p = compiled_of(source);
            const std::string where = std::string(source) + " over \"" + text.substr(0, 20) + "\"";
            const std::vector<Span> want = fixtures::whole_lex_spans(p->tree, text);
            // A literal the input lacks answers before any lex, under its own label.
            const bool literal_route = std::string(source).find('"') != std::string::npos;
            std::optional<Span> first;
            const Labels find_labels =
                fixtures::rungs_recorded_by(ops, [&] { first = compiled::first_span(*p, text); });
            EXPECT_EQ(first, want.empty() ? std::nullopt : std::optional<Span>(want.front())) << where;
            bool any = false;
            const Labels any_labels = fixtures::rungs_recorded_by(ops, [&] { any = compiled::any(*p, text); });
            EXPECT_EQ(any, !want.empty()) << where;
            if (!literal_route) {
                EXPECT_EQ(find_labels, Labels{"find: the cursor over a whole lex"}) << where;
                EXPECT_EQ(any_labels, Labels{"is_match: the held walk, windowed from the first ask"}) << where;
            }
            // The string that runs from the start over the whole line is one token: no cut.
            if (text[2] != '"') {
                EXPECT_LT(fixtures::tokens_lexed_by([&] { (void)compiled::first_span(*p, text); }), whole / 100)
                    << where;
                EXPECT_LT(fixtures::tokens_lexed_by([&] { (void)compiled::any(*p, text); }), whole / 100) << where;
            }
        }
    }
}

// ---- Every question of a pattern that opens at the input's or a line's start ---------------------

// Anchored at the input's start, at lines, or both, with and without registers, with a match that
// may be empty, and with an anchor after the match.
const std::vector<const char*> kOpening = {
    "\\A \\W",
    "\\A \\N \\W",
    "\\A \\W:w \\N?",
    "\\A (\\W | \\N):x \\N",
    "\\A \\W \\W $",
    "\\A \\W?",
    "^ \\W",
    "^ \\N",
    "^ \\W $",
    "^ \\W:w (\\N:n)?",
    "^ \\W?",
    "(^ \\W | ^ \\N) \\W",
    "(^ \\W):w \\N?",
    "^ \\N \\N",
    "(^ \\W | \\A \\N) \\N",
};

// One line (long or short, blanks around it, a line feed or \r\n at its end), many lines (\r\n,
// empty lines, a blank line last), a string that runs over a line end, blanks the line-start
// anchor does not look back over, and one long line followed by a short one.
std::vector<std::string> opening_texts() {
    return {
        "",
        "alpha",
        "   alpha 5",
        "alpha 5\n",
        "alpha 5 \t\r\n  ",
        "alpha\n   \n",
        "7 alpha\nbeta 5\ngamma\n",
        "7 8\r\nbeta 5\r\n\r\ngamma 6\r\n",
        "\n\nalpha 5\n\n",
        "\"open\nstring\" 5\nword 7\n",
        "x \"a\nb\" y\nz 1",
        "\x0b alpha 5",
        "\f alpha 5\n",
        "alpha\n\x0b beta 5",
        repeated("{\"id\": 5, \"name\": \"user5\", \"ok\": true}, ", 1 << 20, "["),
        repeated("alpha beta 5 ", 1 << 20),
        repeated("12 alpha 5 ", 1 << 20),
        repeated("alpha beta 5 ", 1 << 20) + "\nomega 9\n",
    };
}

// The pieces between the first `limit` - 1 spans and the rest after them, as a split cuts them.
std::vector<cursor::Piece> pieces_between(const std::vector<Span>& spans, size_t length, uint64_t limit) {
    std::vector<cursor::Piece> out;
    if (limit == 0) return out;
    size_t from = 0;
    for (const Span& s : spans) {
        if (out.size() + 1 >= limit) break;
        out.push_back(cursor::Piece{from, s.start});
        from = s.end;
    }
    out.push_back(cursor::Piece{from, length});
    return out;
}

// The registers of a match as "(start,end)" text, so a failing comparison prints them.
std::string regs_of(const engine::Match& m) {
    const std::span<const Span> regs = m.regs.as_slice();
    return std::to_string(m.start) + ":" + std::to_string(m.end) + " " +
           fixtures::show(std::vector<Span>(regs.begin(), regs.end()));
}

// Whether the pattern's one attempt is at the input's first token over this text: every match of
// it opens at the input's start, or at a line's start over a text with no line feed but at its end.
bool one_attempt(const std::string& source, const std::string& text) {
    if (source.rfind("\\A", 0) == 0) return true;
    const size_t last = text.find_last_not_of(" \t\r\n");
    return last == std::string::npos || text.find('\n') > last;
}

// The labels each question recorded.
struct Roads {
    Labels scan, find, any;
};

// Every question (every match, with registers, the first, the test, a split with and without a
// limit, matches drawn a piece at a time) of the pattern over the text agrees with the engines over
// a lex of the whole input (`tokens`); the labels the span questions recorded come back.
Roads expect_every_question_agrees(const char* source, const std::string& text, const lexer::TokenList& tokens) {
    const std::set<std::string> ops = {"scan", "find", "is_match"};
    const auto p = compiled_of(source);
    const std::string where =
        std::string(source) + " over " + std::to_string(text.size()) + " bytes \"" + text.substr(0, 24) + "\"";
    const std::vector<Span> want = fixtures::whole_lex_spans(p->tree, text);
    const std::vector<engine::Match> plain =
        engine::captures_over_lex(p->tree, nullptr, typed::ClockReading{}, text, tokens, want, true);
    Roads roads;

    std::vector<Span> spans;
    roads.scan = fixtures::rungs_recorded_by(ops, [&] { spans = compiled::spans(*p, text); });
    EXPECT_EQ(fixtures::show(spans), fixtures::show(want)) << where;
    const std::vector<engine::Match> all = compiled::all(*p, text);
    EXPECT_EQ(all.size(), plain.size()) << where;
    for (size_t i = 0; i < std::min(all.size(), plain.size()); ++i)
        EXPECT_EQ(regs_of(all[i]), regs_of(plain[i])) << where;

    std::optional<Span> first;
    roads.find = fixtures::rungs_recorded_by(ops, [&] { first = compiled::first_span(*p, text); });
    EXPECT_EQ(first, want.empty() ? std::nullopt : std::optional<Span>(want.front())) << where;
    const std::optional<engine::Match> captured = compiled::first(*p, text);
    EXPECT_EQ(captured.has_value(), !plain.empty()) << where;
    if (captured && !plain.empty()) { EXPECT_EQ(regs_of(*captured), regs_of(plain.front())) << where; }
    bool any = false;
    roads.any = fixtures::rungs_recorded_by(ops, [&] { any = compiled::any(*p, text); });
    EXPECT_EQ(any, !want.empty()) << where;

    EXPECT_EQ(compiled::split(*p, text, std::nullopt), pieces_between(want, text.size(), UINT64_MAX)) << where;
    for (const uint64_t limit : {0, 1, 2, 3})
        EXPECT_EQ(compiled::split(*p, text, limit), pieces_between(want, text.size(), limit))
            << where << " limit " << limit;

    compiled::MatchBatches batches(
        *p, text,
        [](const compiled::CompiledPattern& c, std::string_view piece) { return compiled::all_held(c, piece); }, 64);
    std::vector<Span> drawn;
    while (!batches.finished())
        for (const engine::Match& m : std::move(batches.next()).into_matches())
            drawn.push_back(Span{static_cast<uint32_t>(m.start), static_cast<uint32_t>(m.end)});
    EXPECT_EQ(fixtures::show(drawn), fixtures::show(want)) << where;

    // Asked beside another member in a set, its matches and registers are its own.
    std::vector<pattern_set::Member> members{p, compiled_of("\\W \\N")};
    const pattern_set::PatternSet set = pattern_set::make(std::move(members), {}, {});
    std::vector<std::string> in_set;
    for (const pattern_set::MemberMatch& m : pattern_set::resolved(set, text))
        if (m.first == 0) in_set.push_back(regs_of(m.second));
    std::vector<std::string> own;
    for (const engine::Match& m : plain) own.push_back(regs_of(m));
    EXPECT_EQ(in_set, own) << where << " in a set";
    const std::vector<uint32_t> matching = pattern_set::matching(set, text);
    EXPECT_EQ(std::count(matching.begin(), matching.end(), 0u), want.empty() ? 0 : 1) << where << " in a set";
    return roads;
}

// The tokens each question lexed over the text, each below `most`; with `registers` off, the
// registers of every match of a pattern that binds are not asked (over long lines their windows
// lex a line or two around each match, and many such windows the whole input).
void expect_each_question_lexes_below(const char* source, const std::string& text, size_t most, bool registers = true) {
    const auto p = compiled_of(source);
    std::vector<std::function<void()>> questions = {
        [&] { (void)compiled::spans(*p, text); },
        [&] { (void)compiled::first_span(*p, text); },
        [&] { (void)compiled::first(*p, text); },
        [&] { (void)compiled::any(*p, text); },
        [&] { (void)compiled::split(*p, text, std::nullopt); },
        [&] { (void)compiled::split(*p, text, 3); },
    };
    if (registers || !p->binds_anything) questions.emplace_back([&] { (void)compiled::all(*p, text); });
    // Beside a member the input's literals rule out, a set scan reads what the pattern's own does.
    std::vector<pattern_set::Member> members{p, compiled_of("\"absent\" \\N \\N")};
    const pattern_set::PatternSet set = pattern_set::make(std::move(members), {}, {});
    if (!p->binds_anything) questions.emplace_back([&] { (void)pattern_set::resolved(set, text); });
    for (size_t q = 0; q < questions.size(); ++q)
        EXPECT_LT(fixtures::tokens_lexed_by(questions[q]), most) << source << " question " << q;
}

const Labels kSinglePass = {"scan: one serial sweep of the stream", "scan: the single-pass engine over a whole lex"};
const Labels kHeldFind = {"find: the cursor over a whole lex"};
const Labels kHeldAny = {"is_match: the held walk, windowed from the first ask"};

// Where the one attempt at the input's first token settles the answer, every question climbs the
// same rungs as over a whole lex while lexing a sliver of a long line.
TEST(Anchored, EveryQuestionAgreesWithTheWholeLex) {
    for (const std::string& text : opening_texts()) {
        const lexer::TokenList tokens = lexer::lex(text);
        for (const char* source : kOpening) {
            const Roads roads = expect_every_question_agrees(source, text, tokens);
            if (!one_attempt(source, text)) continue;
            const std::string where = std::string(source) + " over \"" + text.substr(0, 24) + "\"";
            EXPECT_EQ(roads.scan, kSinglePass) << where;
            EXPECT_EQ(roads.find, kHeldFind) << where;
            EXPECT_EQ(roads.any, kHeldAny) << where;
            if (text.size() >= (1 << 20)) expect_each_question_lexes_below(source, text, tokens.size() / 100);
        }
    }
}

// Lines of about 6 KB opening every way (a word, a number, blanks, an empty line, \r\n, a string),
// with `special` standing alone as one line in the middle.
std::string long_lines_text(const std::string& special = "") {
    const std::string tail = repeated("{\"k\": 5, \"v\": \"x y\"} ", 6000);
    const char* const openings[] = {"alpha ", "7 ", "  beta 5 ", "\r\n", "", "\"quoted\" 9 ", "\t12 13 ", "gamma\r\n"};
    std::string out;
    for (size_t i = 0; i < 64; ++i) {
        if (i == 32) out += special;
        out += std::string(openings[i % 8]) + tail + "\n";
    }
    return out + "omega 3";
}

// Over many long lines a pattern that opens at lines is attempted at each line's first token and
// lexes little of the rest, under the labels of the whole lex's roads; where a line start cannot
// be lexed alone (a string an escaped line feed carries on, a line ending in an apostrophe, a blob
// candidate at a line's start) the answers stay the whole lex's.
TEST(Anchored, ManyLongLinesAreAttemptedOneLineStartAtATime) {
    const std::string texts[] = {
        long_lines_text(),
        long_lines_text("x \"carried \\\n on\" 5\n"),
        long_lines_text("the users'\n"),
        long_lines_text("QmFzZTY0IGJsb2IgdGhhdCBydW5zIHBhc3QgZm9ydHktZWlnaHQgYnl0ZXMgb2YgZW50cm9weQ== 5\n"),
    };
    for (const std::string& text : texts) {
        const lexer::TokenList tokens = lexer::lex(text);
        for (const char* source : kOpening) {
            const Roads roads = expect_every_question_agrees(source, text, tokens);
            const std::string s = source;
            if (s.find("\\A") != std::string::npos || &text != &texts[0]) continue;
            EXPECT_EQ(roads.scan, kSinglePass) << source;
            EXPECT_EQ(roads.find, kHeldFind) << source;
            EXPECT_EQ(roads.any, kHeldAny) << source;
            expect_each_question_lexes_below(source, text, tokens.size() / 20, false);
        }
    }
}

// ---- A frequent contained literal, for a first match ---------------------------------------------

const std::vector<const char*> kContained = {
    "\\W \"=\" \\W", "\\W \":\" \\N", "\\N \".\" \\N \\W", "\\W \"user\" \\W", "\\W \"=\" \\W:v",
};

// Texts where the literal is frequent and its first match lies past the first windows, behind a
// string that opens early and runs over many lines, or nowhere.
std::vector<std::string> frequent_literal_texts() {
    return {
        repeated("= ; = .\n", 600000) + "key = value 5\n",
        repeated("a b c\n", 30000, "x \"open = \n") + "\" k = v\n" + repeated("= =\n", 400000),
        repeated(". : = .\n", 300000, repeated("= =\n", 20000)) + "user alpha beta 3.4 w\n",
        repeated("; ;\n", 300000),
    };
}

TEST(ContainedLiteral, FirstMatchAndTestAgreeWithTheWholeLex) {
    std::vector<std::string> texts = frequent_literal_texts();
    for (std::string& t : sample_texts()) texts.push_back(std::move(t));
    expect_first_and_any_agree(kContained, texts);
}

// The windows of a frequent literal answer a first match from its first occurrences: the rest of
// the input is neither counted nor lexed.
TEST(ContainedLiteral, AFirstMatchNearTheStartLexesOnlyItsWindows) {
    const std::string text = repeated("; = ;\n", 1 << 22, "x\nk1 = v1\n");
    const size_t whole = lexer::lex(text).size();
    const std::set<std::string> ops = {"find", "is_match"};
    const auto p = compiled_of("\\W \"=\" \\W");
    const std::vector<Span> want = fixtures::whole_lex_spans(p->tree, text);
    ASSERT_FALSE(want.empty());
    std::optional<Span> first;
    EXPECT_EQ(fixtures::rungs_recorded_by(ops, [&] { first = compiled::first_span(*p, text); }),
              Labels{"find: a route, not the cursor"});
    EXPECT_EQ(first, want.front());
    EXPECT_EQ(fixtures::rungs_recorded_by(ops, [&] { (void)compiled::any(*p, text); }),
              Labels{"is_match: the windows a literal opens"});
    EXPECT_LT(fixtures::tokens_lexed_by([&] { (void)compiled::first_span(*p, text); }), whole / 100);
}

// ---- Typed comparisons ride the windows of their plain pattern -----------------------------------

const std::vector<const char*> kCompared = {
    "\"time\" \":\" \\N{>0.5}", "\"time\" \":\" \\N{>=0.5}",  "\"time\" \":\" \\N{<0.5} \\W",
    "\"status\" \\N{400..599}", "\"status\" \\N{400..599}:s", "\"status\" (\\N{>=500} | \\W)",
};

// Values at the clauses' edges, spelled several ways, on short lines and long.
std::vector<std::string> compared_texts() {
    const std::string values =
        "time: 0.5 a\ntime: 0.50 b\ntime: 5e-1 c\ntime: 0.51 d\ntime: 0.4999 e\ntime: 1 f\ntime: .5 g\n"
        "status 399 x\nstatus 400 x\nstatus 599 y\nstatus 600 z\nstatus 499.5 w\nstatus 5e2 v\ntime: -0.6 h\n";
    return {values, repeated("alpha beta time status\n", 300000, values) + values,
            repeated("status time: ", 20000) + values};
}

TEST(TypedComparison, EveryMatchFirstAndTestAgreeWithTheWholeLex) {
    std::vector<std::string> texts = compared_texts();
    for (std::string& t : sample_texts()) texts.push_back(std::move(t));
    expect_first_and_any_agree(kCompared, texts);
    for (const char* source : kCompared) {
        const auto p = compiled_of(source);
        for (const std::string& text : texts)
            EXPECT_EQ(compiled::spans(*p, text), fixtures::whole_lex_spans(p->tree, text))
                << source << " over " << text.size() << " bytes";
    }
}

// The comparison is checked on the candidate token inside the windows: the pattern takes the
// windows its plain form takes where a rare literal's answer; the opening literal's rung declines a
// comparison (not an exact atom), whose windows then answer inside the single pass's rung.
TEST(TypedComparison, TakesTheWindowsOfItsPlainForm) {
    const std::string values = compared_texts()[0];
    const std::string rare = repeated("alpha beta gamma\n", 300000, values) + values;
    const std::string frequent = repeated("time: 0.1 status 1\n", 300000, values) + values;
    const std::set<std::string> ops = {"scan", "windows"};
    const Labels inside_the_single_pass = {"windows: no: not a flat sequence of plain atoms",
                                           "scan: the single-pass engine over a whole lex"};
    const struct {
        const char* pattern;
        const char* plain;
        const std::string* text;
        const char* label;
    } cases[] = {
        {"\"time\" \":\" \\N{>0.5}", "\"time\" \":\" \\N", &rare, "scan: the windows a literal opens"},
        {"\"status\" \\N{400..599}", "\"status\" \\N", &rare, "scan: the windows a literal opens"},
        {"\"time\" \":\" \\N{>0.5}", "\"time\" \":\" \\N", &frequent, "scan: windows around the opening literal"},
        {"\"status\" \\N{400..599}", "\"status\" \\N", &frequent, "scan: windows around the opening literal"},
    };
    for (const auto& c : cases) {
        const auto p = compiled_of(c.pattern);
        const auto plain = compiled_of(c.plain);
        const Labels plain_labels = fixtures::rungs_recorded_by(ops, [&] { (void)compiled::spans(*plain, *c.text); });
        ASSERT_FALSE(plain_labels.empty()) << c.plain;
        EXPECT_EQ(plain_labels.front(), c.label) << c.plain;
        const bool opening = c.text == &frequent;
        std::vector<Span> got;
        EXPECT_EQ(fixtures::rungs_recorded_by(ops, [&] { got = compiled::spans(*p, *c.text); }),
                  opening ? inside_the_single_pass : plain_labels)
            << c.pattern;
        EXPECT_EQ(got, fixtures::whole_lex_spans(p->tree, *c.text)) << c.pattern;
        // The plain form's windows, not a lex of the whole input, however the rungs label them.
        EXPECT_LE(fixtures::tokens_lexed_by([&] { (void)compiled::spans(*p, *c.text); }),
                  fixtures::tokens_lexed_by([&] { (void)compiled::spans(*plain, *c.text); }))
            << c.pattern;
    }
}

}  // namespace

}  // namespace test_fast_roads
