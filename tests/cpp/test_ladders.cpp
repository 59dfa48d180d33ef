// The rung ladders of the one-match calls, the limited split and the capture pass: which rungs a
// pattern's compile chooses for each question, and which labels one call records as it climbs
// them, over short and long inputs, one line and many, patterns that bind and that do not, flat
// sequences and bounded ones that are not flat. Every call's answer is held to the plain road
// (the engines over a lex of the whole input) beside its labels.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "lang/parser.h"
#include "nfa/nfa_scan.h"
#include "scan/call_lex.h"
#include "scan/compiled.h"
#include "scan/scan.h"
#include "scan/strategy.h"
#include "shapes/custom.h"
#include "support/engine_fixtures.h"
#include "support/lex_count.h"
#include "token/lexer.h"
#include "token/trace.h"

namespace test_ladders {

namespace {

using namespace vesk;
using engine::Span;
using fixtures::parsed;
using Labels = std::vector<std::string>;

std::shared_ptr<const compiled::CompiledPattern> compiled_of(const std::string& source) {
    return compiled::compile(parsed(source), custom::ShapeSet{});
}

template <class Rung>
std::vector<std::string> names(const std::vector<Rung>& rungs) {
    std::vector<std::string> out;
    for (const Rung r : rungs) out.push_back(strategy::name_of(r));
    return out;
}

// ---- The rungs each question climbs, chosen from the pattern alone -------------------------------

struct ChoiceCase {
    const char* pattern;
    Labels all, first, any, captures, split;
};

TEST(Choose, EachQuestionsRungsInTheirOrder) {
    const Labels plain_split = {"absent literal", "one at a time", "widening prefix", "walk"};
    const ChoiceCase cases[] = {
        // Kinds alone: no windows (the first-match rung says why), a prefix, the walk.
        {"\\W \\N",
         {"routes", "single pass"},
         {"early routes", "positional routes", "opening windows", "settled prefix", "held walk"},
         {"early routes", "settled prefix", "held walk", "set engine"},
         {"nothing bound"},
         plain_split},
        // Unbounded: a prefix still answers the first match and the match test, as the whole input.
        {"\\W \\N+",
         {"routes", "single pass"},
         {"early routes", "positional routes", "opening windows", "settled prefix", "held walk"},
         {"early routes", "settled prefix", "held walk", "set engine"},
         {"nothing bound"},
         plain_split},
        // An opening literal: both windows, the contained literal's before the prefix.
        {"\"error\" \\N \\W",
         {"routes", "single pass"},
         {"early routes", "positional routes", "opening windows", "literal windows", "settled prefix", "held walk"},
         {"early routes", "literal windows", "settled prefix", "held walk", "set engine"},
         {"nothing bound"},
         plain_split},
        // Bindings: the windows read the pattern through them, the copy without them is asked too.
        {"\"error\" \\N:n \\W",
         {"routes", "single pass"},
         {"early routes", "positional routes", "opening windows", "literal windows", "settled prefix", "held walk"},
         {"early routes", "unbound routes", "literal windows", "settled prefix", "held walk", "set engine"},
         {"one span's region", "off the bytes", "a window at each span", "single pass over parts"},
         plain_split},
        // Bounded, not flat: no window at each span; the region of one span.
        {"(\\W:k) \"=\" (\\N:n)?",
         {"routes", "single pass"},
         {"early routes", "positional routes", "opening windows", "literal windows", "settled prefix", "held walk"},
         {"early routes", "unbound routes", "literal windows", "settled prefix", "held walk", "set engine"},
         {"one span's region", "single pass over parts"},
         plain_split},
        // A resumed chain: neither a prefix nor a region nor a window shows what it reads.
        {"\\G (\\W:k) \"=\"",
         {"routes", "single pass"},
         {"early routes", "positional routes", "opening windows", "held walk"},
         {"early routes", "unbound routes", "held walk", "set engine"},
         {"single pass over parts"},
         plain_split},
        // Unbounded under a repetition: every binding kept; no region.
        {"(\\W:w)+ \";\"",
         {"routes", "single pass"},
         {"early routes", "positional routes", "opening windows", "settled prefix", "held walk"},
         {"early routes", "unbound routes", "settled prefix", "held walk", "set engine"},
         {"kept lists", "single pass over parts"},
         plain_split},
        // Four registers: the single pass refuses it, the set engine answers.
        {"(\\W:a) (\"=\":b) (\\W:c) (\";\":d)",
         {"routes", "set engine"},
         {"early routes", "positional routes", "opening windows", "set engine"},
         {"early routes", "unbound routes", "set engine"},
         {"set engine over a whole lex"},
         plain_split},
        // Library shapes: the lex under them answers every question.
        {"\\{cve}", {"library lex"}, {"library lex"}, {"library lex"}, {"nothing bound"}, {"library lex"}},
        {"(\\{cve}:id) (\\W:next)",
         {"library lex"},
         {"library lex"},
         {"library lex"},
         {"shaped lex", "one span's region", "off the bytes", "a window at each span", "single pass over parts"},
         {"library lex"}},
    };
    for (const ChoiceCase& c : cases) {
        const auto p = compiled_of(c.pattern);
        const strategy::Strategy& s = p->strategy;
        EXPECT_EQ(names(s.all), c.all) << c.pattern;
        EXPECT_EQ(names(s.first), c.first) << c.pattern;
        EXPECT_EQ(names(s.any), c.any) << c.pattern;
        EXPECT_EQ(names(s.captures), c.captures) << c.pattern;
        EXPECT_EQ(names(s.split), c.split) << c.pattern;
    }
}

// ---- The labels one call records ----------------------------------------------------------------

// Lines of filler with no match of the patterns below but where the case puts one.
std::string lines(size_t length, const std::string& head, const std::string& tail = "",
                  const std::string& filler = "alpha beta, gamma; delta\n") {
    std::string out = head;
    while (out.size() < length) out += filler;
    return out + tail;
}

// One line of that length: no line start to cut a prefix at.
std::string one_line(size_t length, const std::string& head) {
    std::string out = head;
    while (out.size() < length) out += "alpha beta, gamma; delta ";
    return out;
}

const std::string kShort = "x y 1 z";
const std::string kShortLines = "x y\n1 z\nerror 5 w\n";
const std::string kLongLines = lines(100000, "x a 1 y\nthe error 5 w\n");
const std::string kLongOneLine = one_line(280000, "x a 1 y ");
const std::string kLateLongLines = lines(100000, "", "x a 1 y\n");
const std::string kPairs = "k1 = v1 ; k2 = v2\nk3 = 33\n";
const std::string kOnePair = "k1 = v1 ; k2 = 22\n";
const std::string kTwoErrors = lines(100000, "the error 5 w\n", "an error x y\n");
// An opening literal's occurrence, near the start of a long input and at its end.
const std::string kUserLine = "a user 5 x";
const std::string kEarlyUser = lines(100000, "x a 1 y\nthe user 5 w\n");
const std::string kLateUser = lines(100000, "", "the user 5 w\n");
// The same literal on every line, where it opens no match.
const std::string kUsersEarly = lines(100000, "the user 5 w\n", "", "a user x y\n");
const std::string kUsersLate = lines(100000, "", "the user 5 w\n", "a user x y\n");
const std::string kStatus = "x status 404 y\nstatus 200 z\n";
// 65,532 bytes of lines, then the only match: the line that holds it is the prefix's last, or
// the input's.
const std::string kMarginLast = lines(65532, "abc de\n", "x 1 y z");
const std::string kMarginLines = lines(65532, "abc de\n", lines(70000, "x 1 y z\n"));
// The same with the match starting before the prefix's last three tokens and ending in them.
const std::string kMarginFolded = lines(65532, "abc de\n", lines(70000, "ERROR 5 w z\n"));

enum class Call { IsMatch, Find, SplitN, Captures, Scan };

struct LabelCase {
    Call call;
    const char* pattern;
    const std::string* text;
    Labels want;
};

const char* const NO_OPENING = "first windows: no: it opens with no plain literal";
const char* const NOT_FLAT = "first windows: no: not a flat sequence of plain atoms";
const char* const HELD_WALK = "is_match: the held walk, windowed from the first ask";
const char* const PREFIX_FOUND = "is_match: a prefix that found one";

const LabelCase kLabelCases[] = {
    // is_match: the walk answers a short input, not a prefix of it.
    {Call::IsMatch, "\\W \\N \\W", &kShort, {NO_OPENING, "is_match: the held walk, windowed from the first ask"}},
    {Call::IsMatch, "\\W \\N", &kShortLines, {NO_OPENING, "is_match: the held walk, windowed from the first ask"}},
    // The windows of an opening literal see through a binding.
    {Call::IsMatch,
     "\"error\" \\N:n \\W",
     &kShortLines,
     {"first windows: yes: found it", "is_match: windows to the first match"}},
    // A binding the pattern's own routes cannot read through: the copy without it answers.
    {Call::IsMatch,
     "(\"error\":e) | (\"beta\":b)",
     &kShortLines,
     {"first windows: no: not a flat sequence of plain atoms", "is_match: a word literal route, no lex",
      "is_match: a route, with the bindings off"}},
    // A contained literal's windows before a prefix of a long input.
    {Call::IsMatch, "\\W \"error\" \\N", &kLongLines, {NO_OPENING, "is_match: the windows a literal opens"}},
    {Call::IsMatch, "\\W \\N", &kLongLines, {NO_OPENING, "is_match: a prefix that found one"}},
    {Call::IsMatch, "\\W \\N+", &kLongLines, {NOT_FLAT, "is_match: a prefix that found one"}},
    // One long line has no cut: the walk.
    {Call::IsMatch, "\\W \\N", &kLongOneLine, {NO_OPENING, "is_match: the held walk, windowed from the first ask"}},
    {Call::IsMatch, "\\W \\N", &kLateLongLines, {NO_OPENING, "is_match: the held walk, windowed from the first ask"}},
    {Call::IsMatch,
     "\\W \\N? \\W",
     &kShort,
     {"first windows: no: not a flat sequence of plain atoms", "is_match: the held walk, windowed from the first ask"}},

    // The opening literal's windows answer a flat sequence of exact atoms only; a sequence that
    // is not flat, a folded literal or a comparison is declined there and answered by the prefix
    // or the walk, whichever the input's first match gives: the prefix's when the match ends
    // before the prefix's last tokens, the walk's when it lies in them or past the prefix.
    {Call::IsMatch,
     "\"user\" \\N",
     &kUserLine,
     {"first windows: yes: found it", "is_match: windows to the first match"}},
    {Call::IsMatch, "\"user\" \\W? \\N", &kUserLine, {NOT_FLAT, HELD_WALK}},
    // A rare literal's windows come first.
    {Call::IsMatch, "\"user\" \\W? \\N", &kEarlyUser, {NOT_FLAT, "is_match: the windows a literal opens"}},
    {Call::IsMatch, "\"user\" \\W? \\N", &kLateUser, {NOT_FLAT, "is_match: the windows a literal opens"}},
    {Call::IsMatch, "\"user\" \\W? \\N", &kUsersEarly, {NOT_FLAT, "is_match: the windows a literal opens"}},
    {Call::IsMatch, "\"user\" \\W? \\N", &kUsersLate, {NOT_FLAT, HELD_WALK}},
    {Call::IsMatch, "(?orbit:case \"ERROR\") \\N \\W", &kShortLines, {NOT_FLAT, HELD_WALK}},
    {Call::IsMatch, "(?orbit:case \"ERROR\") \\N \\W", &kLongLines, {NOT_FLAT, PREFIX_FOUND}},
    {Call::IsMatch, "(?orbit:case \"ERROR\") \\N \\W", &kMarginFolded, {NOT_FLAT, HELD_WALK}},
    {Call::IsMatch, "\"status\" \\N{400..599}", &kStatus, {NOT_FLAT, HELD_WALK}},
    {Call::IsMatch, "\"status\" \\N{400..599} \\W", &kStatus, {NOT_FLAT, HELD_WALK}},
    {Call::IsMatch, "\\W \\N \\W", &kMarginLast, {NO_OPENING, HELD_WALK}},
    {Call::IsMatch, "\\W \\N \\W", &kMarginLines, {NO_OPENING, HELD_WALK}},
    // Unbounded, the margin is one token: the match before the prefix's last token settles.
    {Call::IsMatch, "\\W \\N+ \\W", &kMarginLines, {NOT_FLAT, PREFIX_FOUND}},
    {Call::IsMatch, "\"omega\" \\N", &kShortLines, {"is_match: an absent literal, no lex"}},
    {Call::IsMatch, "\"error\"", &kShortLines, {"is_match: a word literal route, no lex"}},
    {Call::Find, "\"user\" \\W? \\N", &kUserLine, {NOT_FLAT, "find: a widening prefix"}},
    {Call::Find, "\"user\" \\W? \\N", &kLateUser, {NOT_FLAT, "find: a route, not the cursor"}},
    {Call::Find, "\"user\" \\W? \\N", &kUsersLate, {NOT_FLAT, "find: a widening prefix"}},
    {Call::Find, "(?orbit:case \"ERROR\") \\N \\W", &kShortLines, {NOT_FLAT, "find: a widening prefix"}},
    {Call::Find, "\"status\" \\N{400..599} \\W", &kStatus, {NOT_FLAT, "find: a widening prefix"}},
    {Call::Find,
     "\"user\" \\N",
     &kUserLine,
     {"first windows: yes: found it", "routed_first: windows to the first match", "find: a route, not the cursor"}},

    // find: a short input is one prefix, bounded or not.
    {Call::Find, "\\W \\N", &kShort, {NO_OPENING, "find: a widening prefix"}},
    {Call::Find, "\\W \\N+", &kShort, {NOT_FLAT, "find: a widening prefix"}},
    {Call::Find, "\\W \\N", &kLongLines, {NO_OPENING, "find: a widening prefix"}},
    {Call::Find, "\\W \\N+", &kLongLines, {NOT_FLAT, "find: a widening prefix"}},
    {Call::Find, "\\W \\N", &kLateLongLines, {NO_OPENING, "find: a widening prefix"}},
    // One long line: the prefix is the whole input.
    {Call::Find, "\\W \\N", &kLongOneLine, {NO_OPENING, "find: a widening prefix"}},
    // A prefix settles nothing of a resumed chain.
    {Call::Find,
     "\\G \\W",
     &kShort,
     {"first windows: no: a prefix cannot settle it", "find: the cursor over a whole lex"}},
    {Call::Find,
     "\"error\" \\N:n",
     &kLongLines,
     {"first windows: yes: found it", "routed_first: windows to the first match", "find: a route, not the cursor"}},
    {Call::Find, "\\W \"error\" \\N", &kLongLines, {NO_OPENING, "find: a route, not the cursor"}},
    {Call::Find,
     "\\W \\N? \\W",
     &kLongLines,
     {"first windows: no: not a flat sequence of plain atoms", "find: a widening prefix"}},

    // splitn with a limit.
    {Call::SplitN, "\\W \\N", &kShortLines, {NO_OPENING, "splitn: a prefix widened only when it runs out"}},
    // The probe's first separator is kept: the next search starts past it.
    {Call::SplitN,
     "\"error\" \\N:n",
     &kLongLines,
     {"first windows: yes: found it", "splitn: one separator at a time", "first windows: yes: no match anywhere"}},
    {Call::SplitN, "\"omega\" \\N", &kLongLines, {"splitn: a cursor over every match"}},
    {Call::SplitN,
     "\\G \\W",
     &kShort,
     {"first windows: no: a prefix cannot settle it", "splitn: a cursor over every match",
      "windows: no: a prefix cannot settle this pattern"}},

    // The capture pass of the spans a scan returned.
    {Call::Captures, "\\W:w \\N", &kShort, {"captures: one span, over its own region"}},
    // A straight-line program's one span: its own bytes are the region its registers are read from.
    {Call::Captures, "(\\W:k) \"=\" (\\W:v)", &kOnePair, {"captures: one span, over its own region"}},
    {Call::Captures, "(\\W:k) (\\N:n)?", &kLongLines, {"captures: an attempt a span, over the lexer's parts"}},
    // A few spans far apart in a large unlexed input: a window at each (a bounded sequence that is
    // not flat), or each span's region, inside the attempts' rung.
    {Call::Captures, "(\"error\":e) (\\N:n)?", &kTwoErrors, {"captures: an attempt a span, over the lexer's parts"}},
    {Call::Captures,
     "(\"error\":e) (\\N:n | \\W \\W)",
     &kTwoErrors,
     {"captures: an attempt a span, over the lexer's parts"}},
    {Call::Captures, "(\\W:w) (\\N:n)", &kLongLines, {"captures: a window at each span"}},
    {Call::Captures, "(\\W:k) \"=\" (\\W:v)", &kPairs, {"captures: the registers off each match's own bytes"}},
    // One span of one long line: its region, cut nowhere, is the whole line.
    {Call::Captures, "(\\W:w) (\\N:n)", &kLongOneLine, {"captures: one span, over its own region"}},

    // Every match: the opening literal's windows decline a sequence that is not flat in its words.
    {Call::Scan,
     "\\W \\N? \\W",
     &kShort,
     {"windows: no: not a flat sequence of plain atoms", "scan: one serial sweep of the stream",
      "scan: the single-pass engine over a whole lex"}},
    {Call::Scan,
     "\\W . \\W",
     &kShort,
     {"windows: no: it does not open with a plain literal", "scan: one serial sweep of the stream",
      "scan: the single-pass engine over a whole lex"}},
    {Call::Scan,
     "\"error\" (\"x\")? \\N",
     &kShortLines,
     {"windows: no: not a flat sequence of plain atoms", "scan: the single-pass engine over a whole lex"}},
    {Call::Scan,
     "\"error\" \\N",
     &kShortLines,
     {"scan: windows around the opening literal", "scan: a route, not the engine"}},
    {Call::Scan,
     "(?orbit:case \"ERROR\") \\N \\W",
     &kShortLines,
     {"windows: no: not a flat sequence of plain atoms", "scan: the single-pass engine over a whole lex"}},
};

const std::set<std::string> kOps = {"is_match", "find",    "routed_first",  "splitn",         "captures",
                                    "scan",     "windows", "first windows", "routed_spans_at"};

TEST(Labels, EachCallNamesItsRungsInOrder) {
    for (const LabelCase& c : kLabelCases) {
        const auto p = compiled_of(c.pattern);
        const std::string& text = *c.text;
        const std::string where = std::string(c.pattern) + " over " + std::to_string(text.size()) + " bytes";
        const std::vector<Span> want = fixtures::whole_lex_spans(p->tree, text);
        switch (c.call) {
            case Call::IsMatch: {
                bool got = false;
                EXPECT_EQ(fixtures::rungs_recorded_by(kOps, [&] { got = compiled::any(*p, text); }), c.want) << where;
                EXPECT_EQ(got, !want.empty()) << where;
                break;
            }
            case Call::Find: {
                std::optional<Span> got;
                EXPECT_EQ(fixtures::rungs_recorded_by(kOps, [&] { got = compiled::first_span(*p, text); }), c.want)
                    << where;
                EXPECT_EQ(got, want.empty() ? std::nullopt : std::optional<Span>(want.front())) << where;
                break;
            }
            case Call::SplitN: {
                std::vector<cursor::Piece> got;
                EXPECT_EQ(fixtures::rungs_recorded_by(kOps, [&] { got = compiled::split(*p, text, 3); }), c.want)
                    << where;
                std::vector<cursor::Piece> pieces;
                size_t from = 0;
                for (size_t i = 0; i < want.size() && i < 2; ++i) {
                    pieces.push_back({from, want[i].start});
                    from = want[i].end;
                }
                pieces.push_back({from, text.size()});
                EXPECT_EQ(got, pieces) << where;
                break;
            }
            case Call::Captures: {
                std::vector<engine::Match> got;
                EXPECT_EQ(fixtures::rungs_recorded_by(kOps, [&] { got = compiled::captures(*p, text, want, false); }),
                          c.want)
                    << where;
                const auto plain = nfa::captures_over(p->tree, text, lexer::lex(text), want);
                ASSERT_TRUE(plain) << where;
                ASSERT_EQ(got.size(), plain->size()) << where;
                for (size_t i = 0; i < got.size(); ++i) {
                    const auto a = got[i].regs.as_slice();
                    const auto b = (*plain)[i].regs.as_slice();
                    EXPECT_EQ(std::vector<Span>(a.begin(), a.end()), std::vector<Span>(b.begin(), b.end())) << where;
                    EXPECT_EQ(got[i].start, want[i].start) << where;
                    EXPECT_EQ(got[i].end, want[i].end) << where;
                }
                break;
            }
            case Call::Scan: {
                std::vector<Span> got;
                EXPECT_EQ(fixtures::rungs_recorded_by(kOps, [&] { got = compiled::spans(*p, text); }), c.want) << where;
                EXPECT_EQ(got, want) << where;
                break;
            }
        }
    }
}

// A few spans of a large input are captured from what is lexed around them: the call's input is
// never lexed whole, whichever rung answers (one span's region, a window at each, or regions and
// windows inside the attempts' rung), and the registers are the plain road's.
TEST(Labels, AFewSpansOfALargeInputLexOnlyAroundThem) {
    const struct {
        const char* pattern;
        const std::string* text;
    } cases[] = {
        {"(\"error\":e) (\\N:n)?", &kLongLines},
        {"(\"error\":e) (\\N:n)?", &kTwoErrors},
        {"(\"error\":e) (\\N:n | \\W \\W)", &kTwoErrors},
        {"(\"error\":e) \\W:w", &kTwoErrors},
    };
    for (const auto& c : cases) {
        const auto p = compiled_of(c.pattern);
        const std::vector<Span> spans = fixtures::whole_lex_spans(p->tree, *c.text);
        ASSERT_FALSE(spans.empty()) << c.pattern;
        engine::call_lex::CallInput call(*c.text);
        const std::vector<engine::Match> got = compiled::captures(*p, call, spans, false);
        EXPECT_FALSE(call.lexed()) << c.pattern;
        const auto plain = nfa::captures_over(p->tree, *c.text, lexer::lex(*c.text), spans);
        ASSERT_TRUE(plain) << c.pattern;
        ASSERT_EQ(got.size(), plain->size()) << c.pattern;
        for (size_t i = 0; i < got.size(); ++i) {
            const auto a = got[i].regs.as_slice();
            const auto b = (*plain)[i].regs.as_slice();
            EXPECT_EQ(std::vector<Span>(a.begin(), a.end()), std::vector<Span>(b.begin(), b.end())) << c.pattern;
        }
    }
}

// The tree's own entry points climb the same rungs with the same labels.
TEST(Labels, TheTreesEntryPointsNameTheSameRungs) {
    for (const LabelCase& c : kLabelCases) {
        const auto p = compiled_of(c.pattern);
        const std::string& text = *c.text;
        const std::string where = std::string(c.pattern) + " over " + std::to_string(text.size()) + " bytes";
        if (c.call == Call::IsMatch) {
            EXPECT_EQ(fixtures::rungs_recorded_by(kOps, [&] { (void)engine::is_match(p->tree, text); }), c.want)
                << where;
        } else if (c.call == Call::Find) {
            EXPECT_EQ(fixtures::rungs_recorded_by(kOps, [&] { (void)cursor::find(p->tree, text); }), c.want) << where;
        }
    }
}

// The all-match rung of an opening literal records its phases in the order they run: the blob
// runs its windows find (no table of the whole input is built), the absent guards, the windows,
// and the rung's whole time last.
TEST(Labels, TheOpeningWindowsRecordTheirPhases) {
    // A literal on every line: its windows as a contained literal are given up, the opening ones serve.
    const auto p = compiled_of("\"alpha\" \\W");
    trace::clear();
    std::vector<Span> got;
    {
        trace::Hold hold;
        got = compiled::spans(*p, kLongLines);
    }
    std::vector<std::string> phases;
    for (const trace::PhaseTime& t : trace::drain_phases()) {
        const std::string name = t.name;
        if (name.rfind("the literal route: ", 0) == 0) phases.push_back(name);
    }
    const Labels scan = [] {
        Labels out;
        for (const trace::Rung& r : trace::drain_recorded())
            if (r.route == "scan") out.push_back(r.detail);
        return out;
    }();
    trace::clear();
    EXPECT_EQ(scan, (Labels{"windows around the opening literal", "a route, not the engine"}));
    EXPECT_EQ(phases, (Labels{"the literal route: the blob table", "the literal route: the absent guards",
                              "the literal route: the windows", "the literal route: its anchors"}));
    EXPECT_EQ(got, fixtures::whole_lex_spans(p->tree, kLongLines));
}

}  // namespace

}  // namespace test_ladders
