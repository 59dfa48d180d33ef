// The windows an opening literal opens against the engines over a whole lex: whenever a rung
// answers, every match (or the first) from an offset must be the engines' own from that offset.
// The texts put the opening word beside strings, apostrophes, blob runs, digits glued before it
// ("250ms" holds no word "ms"; "9zebra" holds one), at the input's end and near window edges,
// where a window lexed from the occurrence could see other tokens than the whole lex.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "nfa/nfa_first_token.h"
#include "nfa/nfa_flat.h"
#include "nfa/nfa_scan.h"
#include "lang/parser.h"
#include "scan/compiled.h"
#include "scan/cursor.h"
#include "prefilter/opening_windows.h"
#include "scan/routes.h"
#include "scan/scan.h"
#include "support/engine_fixtures.h"
#include "support/lex_count.h"
#include "token/lexer.h"
#include "token/trace.h"

namespace test_opening_windows {

namespace {

using namespace vesk;
using engine::Span;
using fixtures::parsed;

std::string text_around_word(uint32_t seed, size_t length) {
    std::mt19937 rng(seed);
    static const std::vector<std::string> pieces = {
        "INFO", "zebra", "zebra 12", "zebra 7 = 8", "zebra x 3", "9zebra 5", "xzebra 4", "zebra_ 5", "zebra-3 4",
        "250ms 6", "ms 12", "12ms", "\"zebra 9\"", "'zebra 1'", "don't zebra 2", "\"a\nzebra 3\nb\"",
        "zebra \"q 1\" 2", "zebra 'x' 3", "zebra dGVzdGluZzEyMzQ1Njc4OXplYnJhMTIzNDU2Nzg5MDEyMzQ1Njc4OQ==",
        "dGVzdGluZzEyMzQ1Njc4OXplYnJhMTIzNDU2Nzg5MDEyMzQ1Njc4OQzebra==", "zebra 10.0.0.1", "zebra 3.5 GB",
        "zebra (a, b)", "zebra\n\n\n\n\n\n 4", "=", ",", "1234", "caf\xC3\xA9 zebra 8", "zebra 12:30:00",
        // case variants for the patterns under the Case group
        "ZEBRA 5", "Zebra 6 = 7", "zEbRa x 2", "ZEBRA_ 1", "9ZEBRA 3", "\"Zebra 9\""};
    static const std::vector<std::string> seps = {" ", " ", "\n", "\t", "  ", "\r\n", ""};
    std::string out;
    while (out.size() < length) {
        out += pieces[rng() % pieces.size()];
        out += seps[rng() % seps.size()];
    }
    // Some texts end right after the word or inside a match.
    if (seed % 3 == 0) out += "zebra";
    if (seed % 3 == 1) out += "zebra 4";
    return out;
}

const std::vector<std::string>& patterns() {
    static const std::vector<std::string> p = {
        "\"zebra\" \\N",
        "\"zebra\" \\N \"=\" \\N",
        "(\"zebra\":z) (\\W:w)",
        "\"zebra\" .",
        "\"zebra\" (\\N:a) (\\N:b)",
        "\"zebra\" \\Q \\N",
        "\"ms\" \\N",
        "\"zebra\" \\N \\N \\N \\N",
        "(?orbit:case \"zebra\") \\N",
        "(?orbit:case \"ZEBRA\") \\N \"=\" \\N",
        "((?orbit:case \"Zebra\"):z) (\\W:w)",
        // Optional groups, bounded gaps and choices after the opening word: windows as long as
        // the longest way, the anchored attempt choosing among the ways.
        "\"zebra\" (\"x\")? \\N",
        "\"zebra\" .{1,2} \\N",
        "\"zebra\" .{0,3}? \\N",
        "\"zebra\" (\\N \"=\")? \\N",
        "\"zebra\" (\"ms\" | \"x\" \\N | \\Q) \\N?",
        "\"zebra\" (\\N | \\N \\N)",
        "\"zebra\" \\N{1,3} (\"=\" \\N)?",
    };
    return p;
}

// The engines' matches from the first token at or after `from`.
std::vector<Span> engines_from(const ast::Pattern& p, const std::string& text, size_t from) {
    return engine::scan_over_tokens_from(p, text, lexer::lex(text), static_cast<uint32_t>(from));
}

// The windows' every match from `from`, and their first, against the engines over a whole lex:
// how many of the two answered (a rung may decline).
size_t windows_agree_from(const prefilter::OpeningWindowPlan& plan, const ast::Pattern& p, const std::string& text,
                          size_t from, const std::string& where) {
    size_t answered = 0;
    const std::vector<Span> want = engines_from(p, text, from);
    if (auto all = prefilter::scan_by_literal_windows_at(plan, text, from)) {
        ++answered;
        EXPECT_EQ(*all, want) << where << " from " << from;
    }
    std::optional<prefilter::ByteReader> reader;
    const prefilter::FirstMatch first = prefilter::first_by_literal_windows_at(plan, text, from, reader);
    if (first.tag == prefilter::FirstMatch::Tag::Declined) return answered;
    ++answered;
    if (want.empty()) {
        EXPECT_EQ(first.tag, prefilter::FirstMatch::Tag::NoMatch) << where << " from " << from;
    } else {
        EXPECT_EQ(first.tag, prefilter::FirstMatch::Tag::Found) << where << " from " << from;
        EXPECT_EQ((Span{first.span.start, first.span.end}), want.front()) << where << " from " << from;
    }
    return answered;
}

TEST(OpeningWindows, EveryRungIsTheEnginesFromAnyOffset) {
    for (const std::string& source : patterns()) {
        const ast::Pattern p = parsed(source);
        const auto plan = prefilter::opening_window_plan(p);
        ASSERT_TRUE(plan) << source;
        size_t answered = 0;
        for (uint32_t seed = 1; seed <= 24; ++seed) {
            const std::string text = text_around_word(seed, 300 + seed * 97);
            std::mt19937 rng(seed);
            for (const size_t from : {size_t{0}, size_t(rng() % text.size()), size_t(rng() % text.size())}) {
                answered += windows_agree_from(*plan, p, text, from, source + " seed " + std::to_string(seed));
                ASSERT_FALSE(HasFailure());
            }
        }
        EXPECT_GT(answered, 60u) << source;
    }
}

// A window cut inside a string or a long token would see other tokens than the whole lex: an
// opening quote read as punctuation lets ". . \\N" match inside the string.
TEST(OpeningWindows, AWindowNeverEndsInsideAStringOrAToken) {
    struct Case {
        const char* source;
        std::string text;
    };
    const std::string blob = "dGVzdGluZzEyMzQ1Njc4OXplYnJhMTIzNDU2Nzg5MDEyMzQ1Njc4OQ==";
    const std::vector<Case> cases = {
        {"\"zebra\" . . \\N", "x zebra \"aaaa 1 bbbb cccc dddd eeee ffff gggg hhhh\" 5\n"},
        {"\"zebra\" . . \\N", "x zebra 'aaaa 1 bbbb cccc dddd eeee ffff gggg hhhh' 5\n"},
        {"\"zebra\" . \\N", "zebra a" + blob + " 3 zebra 4 5\n"},
        {"\"zebra\" \\N \\N", "zebra 1 2345678901234567890123456789.5.6\n"},
        {"\"zebra\" . . \\N", "zebra \"a\\\n1 b\\\n c\\\n d\" 2 zebra x y 3\n"},
    };
    for (const Case& c : cases) {
        const ast::Pattern p = parsed(c.source);
        const auto plan = prefilter::opening_window_plan(p);
        ASSERT_TRUE(plan) << c.source;
        const std::vector<Span> want = fixtures::whole_lex_spans(p, c.text);
        if (auto all = prefilter::scan_by_literal_windows_at(*plan, c.text, 0)) {
            EXPECT_EQ(*all, want) << c.source << " over " << c.text;
        }
        std::optional<prefilter::ByteReader> reader;
        const prefilter::FirstMatch first = prefilter::first_by_literal_windows_at(*plan, c.text, 0, reader);
        if (first.tag == prefilter::FirstMatch::Tag::Declined) continue;
        EXPECT_EQ(first.tag == prefilter::FirstMatch::Tag::Found, !want.empty()) << c.source << " over " << c.text;
        if (!want.empty() && first.tag == prefilter::FirstMatch::Tag::Found) {
            EXPECT_EQ((Span{first.span.start, first.span.end}), want.front()) << c.source << " over " << c.text;
        }
    }
}

TEST(OpeningWindows, OneReaderServesAWalkOverIncreasingOffsets) {
    // Each first match from the end of the last is the next of the whole scan.
    const ast::Pattern p = parsed("\"zebra\" \\N");
    const auto plan = prefilter::opening_window_plan(p);
    ASSERT_TRUE(plan);
    for (uint32_t seed = 30; seed <= 36; ++seed) {
        const std::string text = text_around_word(seed, 3000);
        const std::vector<Span> want = fixtures::whole_lex_spans(p, text);
        std::optional<prefilter::ByteReader> reader;
        std::vector<Span> got;
        size_t from = 0;
        for (;;) {
            const prefilter::FirstMatch m = prefilter::first_by_literal_windows_at(*plan, text, from, reader);
            ASSERT_NE(m.tag, prefilter::FirstMatch::Tag::Declined) << seed;
            if (m.tag == prefilter::FirstMatch::Tag::NoMatch) break;
            got.push_back(Span{m.span.start, m.span.end});
            from = m.span.end;
        }
        EXPECT_EQ(got, want) << seed;
    }
}

// A set asks many plans about one input through one shared reader, each from where it likes: a
// plan asked after others have read the strings further, or after the reader gave up (an
// apostrophe after "://" in its run), answers as it does with a reader of its own.
TEST(OpeningWindows, PlansSharingOneReaderAnswerAsWithTheirOwn) {
    struct Answer {
        std::optional<std::vector<Span>> all;
        prefilter::FirstMatch::Tag tag;
        Span first;
        bool operator==(const Answer&) const = default;
    };
    auto ask = [](const prefilter::OpeningWindowPlan& plan, const std::string& text, size_t from) {
        std::optional<prefilter::ByteReader> reader;
        const prefilter::FirstMatch m = prefilter::first_by_literal_windows_at(plan, text, from, reader);
        return Answer{prefilter::scan_by_literal_windows_at(plan, text, from), m.tag, Span{m.span.start, m.span.end}};
    };
    std::vector<prefilter::OpeningWindowPlan> plans;
    for (const std::string& source : patterns()) plans.push_back(*prefilter::opening_window_plan(parsed(source)));
    for (uint32_t seed = 40; seed <= 45; ++seed) {
        std::string text = text_around_word(seed, 2000);
        // Past the middle the strings cannot be read from bytes; a reader that reaches it gives up.
        if (seed % 2 == 0) text += " see http://host/'x1 zebra 5' \"q zebra 6\" ";
        text += text_around_word(seed + 100, 2000);
        std::vector<std::vector<Answer>> alone(plans.size());
        size_t answered = 0;
        for (size_t k = 0; k < plans.size(); ++k)
            for (const size_t from : {text.size() - 50, size_t{0}, text.size() / 2}) {
                alone[k].push_back(ask(plans[k], text, from));
                answered +=
                    alone[k].back().all.has_value() + (alone[k].back().tag != prefilter::FirstMatch::Tag::Declined);
            }
        // Past the apostrophe only the first matches before it answer.
        EXPECT_GE(answered, seed % 2 == 0 ? plans.size() / 2 : 2 * plans.size()) << seed;
        const prefilter::SharedReaderScope scope(text);
        // The last plans first, each from the input's end back to its start.
        for (size_t k = plans.size(); k-- > 0;) {
            size_t n = 0;
            for (const size_t from : {text.size() - 50, size_t{0}, text.size() / 2})
                EXPECT_EQ(ask(plans[k], text, from), alone[k][n++])
                    << patterns()[k] << " seed " << seed << " from " << from;
        }
    }
}

// Which patterns get windows, and for those that do not, what the all-match and the first-match
// rungs say where a call reaches them (null: they decline without a word). The rungs answer a flat
// sequence of exact atoms only: the windows of any other sequence (an optional group, a choice, a
// bounded gap, a folded literal) are planned for the rungs after them, and the rungs decline them
// as not flat.
TEST(OpeningWindows, PlansOnlyBoundedSequencesOpeningWithAWholeWord) {
    constexpr const char* PREFIX_ALL = "no: a prefix cannot settle this pattern";
    constexpr const char* PREFIX_FIRST = "no: a prefix cannot settle it";
    constexpr const char* NOT_FLAT = "no: not a flat sequence of plain atoms";
    constexpr const char* NO_LITERAL_ALL = "no: it does not open with a plain literal";
    constexpr const char* NO_LITERAL_FIRST = "no: it opens with no plain literal";
    constexpr const char* NOT_A_WORD = "no: the literal is not a word token";
    struct Case {
        const char* source;
        bool planned;
        const char* all = nullptr;
        const char* first = nullptr;
    };
    const std::vector<Case> cases = {
        {"\"zebra\" \\N", true},
        {"\"zebra\"", true},
        {"(\"zebra\":z) \\N", true},
        {"\\N \"zebra\"", false, NO_LITERAL_ALL, NO_LITERAL_FIRST},
        {"\"9ab\" \\N", false, nullptr, NOT_A_WORD},
        {"\"a-b\" \\N", false, nullptr, NOT_A_WORD},
        {"\"zebra\" \\N+", false, NOT_FLAT, NOT_FLAT},
        {"\"zebra\" (\"x\")? \\N", true, NOT_FLAT, NOT_FLAT},
        {"\"zebra\" .{1,2} \\N", true, NOT_FLAT, NOT_FLAT},
        {"(\"zebra\":z) (\"ms\" | \"s\"):u", true, NOT_FLAT, NOT_FLAT},
        {"\"zebra\" .* \\N", false, NOT_FLAT, NOT_FLAT},
        {"\"zebra\" (\\N::n)? \\W", false, NOT_FLAT, NOT_FLAT},
        {"(\"zebra\")? \\N", false, NOT_FLAT, NOT_FLAT},
        // Not flat, and no opening literal keeps its windows: declined as a sequence not flat.
        {"\\N (\"zebra\")? \\W", false, NOT_FLAT, NOT_FLAT},
        {"\\W \\N? \\W", false, NOT_FLAT, NOT_FLAT},
        {"\"zebra\" | \"x\"", false, NOT_FLAT, NOT_FLAT},
        {"(\"zebra\" \\N):r", false, NOT_FLAT, NOT_FLAT},
        {"\\A \"zebra\" \\N", false, PREFIX_ALL, PREFIX_FIRST},
        // Under Case only where a folded search finds every match: nothing beyond ASCII (a 'k' is
        // found so where the text holds no Kelvin sign, which the search checks).
        {"(?orbit:case \"Zebra\") \\N", true, NOT_FLAT, NOT_FLAT},
        {"(?orbit:case \"kiwi\") \\N", true, NOT_FLAT, NOT_FLAT},
        {"(?orbit:case \"caf\u00e9\") \\N", false, NOT_FLAT, NOT_FLAT},
        {"\\W (?orbit:case \"zebra\")", false, NOT_FLAT, NOT_FLAT},
        // A comparison reads its token's value: not an exact atom.
        {"\"zebra\" \\N{>5}", true, NOT_FLAT, NOT_FLAT},
        {"(?orbit:shape \"zebra\") \\N", false, NOT_FLAT, NOT_FLAT},
    };
    auto text = [](const char* t) { return std::string(t == nullptr ? "(none)" : t); };
    for (const Case& c : cases) {
        const prefilter::OpeningWindowChoice choice = prefilter::choose_opening_windows(parsed(c.source));
        EXPECT_EQ(choice.plan.has_value(), c.planned) << c.source;
        if (choice.plan) { EXPECT_EQ(choice.plan->plain, c.all == nullptr && c.first == nullptr) << c.source; }
        EXPECT_EQ(text(choice.decline.all), text(c.all)) << c.source;
        EXPECT_EQ(text(choice.decline.first), text(c.first)) << c.source;
    }
    // One word alone is the byte literal route's; the all-match rung leaves it.
    const auto alone = prefilter::opening_window_plan(parsed("\"zebra\""));
    EXPECT_FALSE(prefilter::scan_by_literal_windows_at(*alone, std::string("a zebra b"), 0));
}

// The rungs a call reaches say why they declined: the first-match rung of `find` for a pattern
// without windows, and a window that grows past what one occurrence may lex, with its length.
TEST(OpeningWindows, DeclinesAreReportedWhereACallReachesTheRung) {
    auto rungs_of = [](auto&& call) {
        trace::clear();
        {
            trace::Hold hold;
            call();
        }
        std::vector<std::string> labels;
        std::vector<uint64_t> bytes;
        for (const trace::Rung& r : trace::drain_recorded()) {
            labels.push_back(r.route + ": " + r.detail);
            bytes.push_back(r.bytes);
        }
        trace::clear();
        return std::make_pair(labels, bytes);
    };
    const std::string text = "a 1 b 2 zebra 3\n";
    const auto [not_flat, unused] = rungs_of([&] { (void)cursor::find(parsed("\"zebra\" \\N+"), text); });
    EXPECT_NE(std::find(not_flat.begin(), not_flat.end(), "first windows: no: not a flat sequence of plain atoms"),
              not_flat.end());

    // One line of a few mebibytes after the opening word: the window would lex all of it.
    std::string long_line = "x zebra ";
    while (long_line.size() < (size_t{3} << 20)) long_line += "ab cd ";
    long_line += "\n";
    const auto plan = prefilter::opening_window_plan(parsed("\"zebra\" \\W \\W \\N"));
    ASSERT_TRUE(plan);
    const auto [labels, bytes] = rungs_of([&] {
        std::optional<prefilter::ByteReader> reader;
        EXPECT_EQ(prefilter::first_by_literal_windows_at(*plan, long_line, 0, reader).tag,
                  prefilter::FirstMatch::Tag::Declined);
    });
    ASSERT_EQ(labels, std::vector<std::string>{"first windows: no: a window outgrew its blob region"});
    EXPECT_GT(bytes[0], size_t{1} << 20);  // the window's length, not where it started
    EXPECT_LE(bytes[0], long_line.size());
}

TEST(OpeningWindows, ScanAndFindTakeTheWindowsAndAgreeWithTheEngines) {
    const std::string text = text_around_word(7, 40000);
    for (const std::string& source : patterns()) {
        const ast::Pattern p = parsed(source);
        const std::vector<Span> want = fixtures::whole_lex_spans(p, text);
        EXPECT_EQ(engine::scan(p, text), want) << source;
        const std::optional<Span> first = cursor::find(p, text);
        EXPECT_EQ(first, want.empty() ? std::nullopt : std::optional<Span>(want.front())) << source;
        const engine::routes::FirstAnswer routed = engine::routes::routed_first(engine::routes::plan_of(p), text);
        if (!routed.declined) {
            EXPECT_EQ(routed.span, first) << source;
        }
    }
    // Which road answered the first match of an early occurrence.
    trace::clear();
    {
        trace::Hold hold;
        (void)cursor::find(parsed("\"zebra\" \\N \"=\" \\N"), "x zebra 7 = 8\n" + text);
    }
    std::vector<std::string> labels;
    for (const trace::Rung& r : trace::drain_recorded()) labels.push_back(r.route + ": " + r.detail);
    trace::clear();
    EXPECT_NE(std::find(labels.begin(), labels.end(), "routed_first: windows to the first match"), labels.end());
}

// Text where the token after the opening word ends its line or not, sits on the next line, is a
// string running to the line's end, a blob run or one token glued to another; the word itself
// opens a line, follows a bracket (its window then lexes the whole line) or ends the input.
std::string text_around_line_ends(uint32_t seed, size_t length) {
    std::mt19937 rng(seed);
    static const std::vector<std::string> pieces = {
        "zebra 12", "zebra 12 13", "zebra x", "zebra\n7", "zebra\n7 8", "zebra \"q r s\"", "zebra \"q r\" t",
        "(zebra 4)", "[zebra]", "zebra:5", "zebra 10.0.0.1:22", "zebra 3.5 GB", "zebra 12:30:00",
        "zebra dGVzdGluZzEyMzQ1Njc4OXplYnJhMTIzNDU2Nzg5MDEyMzQ1Njc4OQ==", "zebra 'x'", "don't zebra 2",
        "zebra \"a\nb\"", "zebra \\\n 9", "zebra\t \t8\t", "zebra \r\n", "INFO zebra", "9zebra 5", "1234",
        // The word inside a stretch between blanks: short
        // ones, one just under a blob run's least length
        // and ones that hold a run.
        "level=zebra", "[zebra] 7", "x.zebra:\"q\"",
        // Glued stretches of 45 and 60 bytes: the second a blob run whose test reads the first.
        "a1b2c3d4e5f6g7h8i9j0k1l2m3n4o5p6q7r8s9t.zebra",
        "Q9xZ3vB7nM1kL5pR8tY2wE6uI4oA0sD3fG7hJ1.zebra.Kq8Zr2Xv5Nb7Mc1"};
    static const std::vector<std::string> seps = {" ", "\n", "\n", "\t", " \n", "\r\n", ""};
    std::string out;
    while (out.size() < length) {
        out += pieces[rng() % pieces.size()];
        out += seps[rng() % seps.size()];
    }
    if (seed % 2 == 0) out += "zebra 4";
    return out;
}

// The windows of an opening word with a line test after it (each read off a window lexed only as
// far as its attempt reads, or a whole one), over inputs short and long enough to be cut across the
// cores, where each piece finds its own occurrences: every match from an offset, and the first,
// are the engines' over a whole lex.
TEST(OpeningWindows, LineTestsAfterTheWordAreTheEnginesAcrossCutsAndWindowEdges) {
    const std::vector<std::string> sources = {"\"zebra\" $",         "\"zebra\" \\N $",     "\"zebra\" . $",
                                              "\"zebra\" . . $",     "^ \"zebra\" \\N",     "!~($) \"zebra\" \\N",
                                              "\"zebra\" !~($) \\N", "\"zebra\" (\\N:n) $", "\"zebra\" \\Q $"};
    for (const std::string& source : sources) {
        const ast::Pattern p = parsed(source);
        const auto plan = prefilter::opening_window_plan(p);
        ASSERT_TRUE(plan) << source;
        size_t answered = 0;
        for (uint32_t seed = 1; seed <= 6; ++seed) {
            const size_t length = seed % 3 == 0 ? 3000 : prefilter::CUT_ACROSS_CORES_FROM + seed * 7919;
            const std::string text =
                seed % 2 == 0 ? text_around_line_ends(seed, length) : text_around_word(seed, length);
            std::mt19937 rng(seed);
            for (const size_t from : {size_t{0}, size_t(rng() % text.size())}) {
                answered += windows_agree_from(*plan, p, text, from, source + " seed " + std::to_string(seed));
                ASSERT_FALSE(HasFailure());
            }
        }
        EXPECT_GT(answered, 12u) << source;
    }
}

// Windows the rungs decline (a folded literal here, which no contained-literal window reads) serve
// the rungs after them under those rungs' labels: the first match, the match test and every match
// of a long input lex only around the literal's few occurrences, never the whole input.
TEST(OpeningWindows, TheWindowsTheRungsDeclineServeTheRungsAfterThem) {
    std::string text;
    for (size_t i = 0; text.size() < (size_t{1} << 20); ++i)
        text += i % 4000 == 7 ? "a Zebra x y\n" : "alpha beta, gamma; delta 5\n";
    text += "the ZEBRA 7 x done\n";
    const size_t whole = lexer::lex(text).size();
    const std::set<std::string> ops = {"find", "is_match", "scan", "windows", "first windows", "routed_first"};
    for (const char* source : {"(?orbit:case \"zebra\") \\N \\W", "(?orbit:case \"zebra\") .{0,2} \\N"}) {
        const auto p = compiled::compile(parsed(source), custom::ShapeSet{});
        const std::vector<Span> want = fixtures::whole_lex_spans(p->tree, text);
        ASSERT_EQ(want.size(), 1u) << source;
        std::optional<Span> first;
        EXPECT_EQ(fixtures::rungs_recorded_by(ops, [&] { first = compiled::first_span(*p, text); }),
                  (std::vector<std::string>{"first windows: no: not a flat sequence of plain atoms",
                                            "find: a widening prefix"}))
            << source;
        EXPECT_EQ(first, want.front()) << source;
        bool any = false;
        EXPECT_EQ(fixtures::rungs_recorded_by(ops, [&] { any = compiled::any(*p, text); }),
                  (std::vector<std::string>{"first windows: no: not a flat sequence of plain atoms",
                                            "is_match: the held walk, windowed from the first ask"}))
            << source;
        EXPECT_TRUE(any) << source;
        std::vector<Span> spans;
        EXPECT_EQ(fixtures::rungs_recorded_by(ops, [&] { spans = compiled::spans(*p, text); }),
                  (std::vector<std::string>{"windows: no: not a flat sequence of plain atoms",
                                            "scan: the single-pass engine over a whole lex"}))
            << source;
        EXPECT_EQ(spans, want) << source;
        EXPECT_LT(fixtures::tokens_lexed_by([&] { (void)compiled::first_span(*p, text); }), whole / 100) << source;
        EXPECT_LT(fixtures::tokens_lexed_by([&] { (void)compiled::any(*p, text); }), whole / 100) << source;
        EXPECT_LT(fixtures::tokens_lexed_by([&] { (void)compiled::spans(*p, text); }), whole / 100) << source;
    }
}

// The flat test and the anchored attempt of the single pass agree on every window, spans and
// registers alike.
TEST(AnchoredAttempts, FlatFormIsTheGeneralAttempt) {
    const std::vector<std::string> sources = {"\"zebra\" \\N", "(\"zebra\":z) (\\W:w)", "(\\N:a) \"=\" (\\N:b)",
                                               "\\N"};
    const std::string text = text_around_word(3, 3000);
    const lexer::TokenList all = lexer::lex(text);
    for (const std::string& source : sources) {
        const auto program = nfa::compile_unless(parsed(source), false);
        ASSERT_TRUE(program && program->runnable());
        const auto flat = nfa::flat_shape(*program);
        ASSERT_TRUE(flat) << source;
        nfa::AttemptScratch scratch = nfa::AttemptScratch::for_program(*program, typed::read_clock());
        std::vector<size_t> sig;
        const nfa::AbsentLiterals none;
        size_t found = 0;
        for (size_t i = 0; i + 1 < all.size(); i += 3) {
            // A window from token i to at most 12 tokens on, offsets made relative to it.
            const size_t s = all[i].start;
            const size_t last = std::min(all.size(), i + 12);
            lexer::TokenList window(all.begin() + i, all.begin() + last);
            for (token::Token& t : window) {
                t.start -= s;
                t.end -= s;
                t.mate_plus_one = 0;
            }
            const std::string_view bytes = std::string_view(text).substr(s, window.back().end);
            const auto general = nfa::captures_at_first_token(*program, bytes, window, scratch, none);
            const auto quick =
                nfa::flat_captures_at_first_token(*program, *flat, typed::read_clock(), bytes, window, sig);
            ASSERT_EQ(general.has_value(), quick.has_value()) << source << " at " << s;
            EXPECT_EQ(nfa::match_at_first_token(*program, bytes, window, scratch, none).has_value(), general.has_value());
            EXPECT_EQ(
                nfa::flat_match_at_first_token(*program, *flat, typed::read_clock(), bytes, window, sig).has_value(),
                quick.has_value());
            if (!general) continue;
            ++found;
            EXPECT_EQ(general->start, quick->start);
            EXPECT_EQ(general->end, quick->end);
            const auto g = general->regs.as_slice();
            const auto q = quick->regs.as_slice();
            EXPECT_TRUE(std::equal(g.begin(), g.end(), q.begin(), q.end())) << source << " at " << s;
        }
        EXPECT_GT(found, 3u) << source;
    }
}

// Line anchors and looks among a flat sequence's atoms are read on their tokens without the
// single pass: the checked form answers every window as the general attempt does.
TEST(AnchoredAttempts, CheckedFlatFormIsTheGeneralAttempt) {
    const std::vector<std::string> sources = {"\"zebra\" $",         "\"zebra\" \\N $",         "\"zebra\" !~($) \\N",
                                              "\"zebra\" ~($) .",    "\"zebra\" . ^",           "\"zebra\" !~(^) \\N $",
                                              "!~($) \"zebra\" \\N", "(\"zebra\":z) $ (\\N:n)", "\"zebra\" $ $"};
    for (uint32_t seed : {2u, 3u}) {
        const std::string text = seed % 2 == 0 ? text_around_line_ends(seed, 4000) : text_around_word(seed, 4000);
        const lexer::TokenList all = lexer::lex(text);
        for (const std::string& source : sources) {
            const auto program = nfa::compile_unless(parsed(source), false);
            ASSERT_TRUE(program && program->runnable());
            ASSERT_FALSE(nfa::flat_shape(*program)) << source;
            const auto checked = nfa::checked_flat_shape(*program);
            ASSERT_TRUE(checked) << source;
            nfa::AttemptScratch scratch = nfa::AttemptScratch::for_program(*program, typed::read_clock());
            std::vector<size_t> sig;
            const nfa::AbsentLiterals none;
            size_t found = 0, tried = 0;
            for (size_t i = 0; i + 1 < all.size(); ++i) {
                // Windows from token i of 1 to 6 tokens, so the token after the match is there or not.
                const size_t s = all[i].start;
                const size_t last = std::min(all.size(), i + 1 + i % 6);
                lexer::TokenList window(all.begin() + i, all.begin() + last);
                for (token::Token& t : window) {
                    t.start -= s;
                    t.end -= s;
                    t.mate_plus_one = 0;
                }
                // The window's bytes run to its last token's end, or on to the input's end.
                const size_t through = i % 2 == 0 ? window.back().end : text.size() - s;
                const std::string_view bytes = std::string_view(text).substr(s, through);
                const auto general = nfa::match_at_first_token(*program, bytes, window, scratch, none);
                const auto quick =
                    nfa::checked_flat_match_at_first_token(*program, *checked, typed::read_clock(), bytes, window, sig);
                ++tried;
                ASSERT_EQ(general.has_value(), quick.has_value()) << source << " at " << s;
                if (!general) continue;
                ++found;
                EXPECT_EQ(general->start, quick->start) << source << " at " << s;
                EXPECT_EQ(general->end, quick->end) << source << " at " << s;
            }
            EXPECT_GT(found, 3u) << source << " seed " << seed;
            EXPECT_GT(tried, found) << source << " seed " << seed;
        }
    }
    // A program with no check, or a check inside a register, has no checked form.
    for (const std::string source : {"\"zebra\" \\N", "\"zebra\" ($ \\N):n", "\"zebra\" \\N?"}) {
        const auto program = nfa::compile_unless(parsed(source), false);
        ASSERT_TRUE(program) << source;
        EXPECT_FALSE(nfa::checked_flat_shape(*program)) << source;
    }
}

TEST(AnchoredAttempts, NoMatchOnBlankWindowsOrEmptyMatches) {
    const std::string blanks = "   \n\t ";
    const lexer::TokenList ws = lexer::lex(blanks);
    const std::string words = "a b";
    const lexer::TokenList ab = lexer::lex(words);
    const nfa::AbsentLiterals none;
    for (const char* source : {"\\W", "\\W?", "\\N*"}) {
        const auto program = nfa::compile_unless(parsed(source), false);
        ASSERT_TRUE(program);
        nfa::AttemptScratch scratch = nfa::AttemptScratch::for_program(*program, typed::read_clock());
        EXPECT_FALSE(nfa::match_at_first_token(*program, blanks, ws, scratch, none)) << source;
    }
    // A pattern that matches only empty at a Word reports no match there.
    const auto numbers = nfa::compile_unless(parsed("\\N*"), false);
    nfa::AttemptScratch scratch = nfa::AttemptScratch::for_program(*numbers, typed::read_clock());
    EXPECT_FALSE(nfa::match_at_first_token(*numbers, words, ab, scratch, none));
    // A flat shape of three atoms over two significant tokens.
    const auto three = nfa::compile_unless(parsed("\\W \\W \\W"), false);
    std::vector<size_t> sig;
    EXPECT_FALSE(nfa::flat_match_at_first_token(*three, *nfa::flat_shape(*three), typed::read_clock(), words, ab, sig));
}

}  // namespace

namespace {

// The registers a window at each span reads are the engines' over a lex of the whole input, and
// a way that cannot tell declines instead of guessing.
TEST(OpeningWindows, CapturesByWindowsAreTheEnginesRegisters) {
    const std::vector<std::string> sources = {"(\"zebra\":z) (\\N:n)", "\"zebra\" (\\N:a) \"=\" (\\N:b)",
                                              "(\\W:w) (\\N:n)", "(\\N:a) \"=\" (\\N:b)", "\"zebra\" (\\Q:q) \\N",
                                              // the ways an optional group or a choice leaves unset
                                              "\"zebra\" ((\\N:a) \"=\")? (\\N:b)", "\"zebra\" (. .?):g (\\N:n)",
                                              "(\"zebra\":z) (\"ms\" | \"x\" | \\N):u"};
    size_t answered = 0;
    for (const std::string& source : sources) {
        const ast::Pattern p = parsed(source);
        const auto program = nfa::compile_unless(p, false);
        ASSERT_TRUE(program && program->runnable()) << source;
        for (uint32_t seed = 40; seed <= 52; ++seed) {
            const std::string text = text_around_word(seed, 2000 + seed * 50);
            const std::vector<Span> spans = fixtures::whole_lex_spans(p, text);
            const auto got = prefilter::captures_by_windows(p, *program, text, spans);
            if (!got) continue;
            ++answered;
            const std::vector<engine::Match> want = engine::captures_routed(p, text, lexer::lex(text), spans, false);
            ASSERT_EQ(got->size(), want.size()) << source;
            for (size_t i = 0; i < want.size(); ++i) {
                EXPECT_EQ((*got)[i].start, want[i].start) << source << " seed " << seed;
                EXPECT_EQ((*got)[i].end, want[i].end) << source << " seed " << seed;
                const auto g = (*got)[i].regs.as_slice();
                const auto w = want[i].regs.as_slice();
                EXPECT_TRUE(std::equal(g.begin(), g.end(), w.begin(), w.end())) << source << " seed " << seed;
            }
        }
    }
    EXPECT_GT(answered, 30u);
    // A span that is no match of the pattern is never given registers.
    const ast::Pattern p = parsed("(\"zebra\":z) (\\N:n)");
    const auto program = nfa::compile_unless(p, false);
    const std::string text = "zebra 12 zebra x";
    EXPECT_FALSE(prefilter::captures_by_windows(p, *program, text, std::vector<Span>{{9, 16}}));
    EXPECT_FALSE(prefilter::captures_by_windows(p, *program, text, std::vector<Span>{{0, 5}}));
}

}  // namespace

namespace {

bool same_registers(const engine::Match& a, const engine::Match& b) {
    const auto x = a.regs.as_slice();
    const auto y = b.regs.as_slice();
    return a.start == b.start && a.end == b.end && std::equal(x.begin(), x.end(), y.begin(), y.end());
}

// The windows' capture matchers against the capture pass over a whole lex: the anchored attempt
// of the single pass (patterns with no straight-line form, such as nested bindings or a register
// left unset) and the straight-line test must both give the engines' registers at every span,
// and must agree with each other at every occurrence, matched or not.
TEST(OpeningWindows, WindowsCapturingIsTheWholeLexCapturePass) {
    const std::vector<std::string> sources = {
        "((\"zebra\":z):y) (\\N:n)", "\"zebra\" ((\\N:a):b) \"=\" (\\N:c)", "(\"zebra\":z) (\\W:w)",
        "\"zebra\" (\\N:a) (\\N:b)", "((?orbit:case \"zebra\"):z) \\N", "((\\W:a):b) (\\N:n)"};
    size_t general = 0;
    for (const std::string& source : sources) {
        const ast::Pattern p = parsed(source);
        const auto program = nfa::compile_unless(p, false);
        ASSERT_TRUE(program && program->runnable()) << source;
        const auto flat = nfa::flat_shape(*program);
        if (!flat) ++general;
        const auto atoms = prefilter::flat_atom_sequence(p);
        ASSERT_TRUE(atoms) << source;
        for (uint32_t seed = 60; seed <= 72; ++seed) {
            const std::string text = text_around_word(seed, 1500 + seed * 40);
            const std::vector<Span> spans = fixtures::whole_lex_spans(p, text);
            const std::vector<engine::Match> want = engine::captures_routed(p, text, lexer::lex(text), spans, false);
            if (auto got = prefilter::captures_by_windows(p, *program, text, spans)) {
                ASSERT_EQ(got->size(), want.size()) << source;
                for (size_t i = 0; i < want.size(); ++i) {
                    EXPECT_TRUE(same_registers((*got)[i], want[i])) << source << " seed " << seed << " span " << i;
                }
            } else {
                ADD_FAILURE() << "declined: " << source << " seed " << seed;
            }
            if (!flat) continue;
            std::vector<uint32_t> occurrences;
            for (size_t at = text.find("zebra"); at != std::string::npos; at = text.find("zebra", at + 1))
                occurrences.push_back(static_cast<uint32_t>(at));
            const nfa::AbsentLiterals none;
            const auto by_flat = prefilter::windows_capturing(text, occurrences, *program, flat, none, atoms->size());
            const auto by_attempt =
                prefilter::windows_capturing(text, occurrences, *program, std::nullopt, none, atoms->size());
            ASSERT_EQ(by_flat.has_value(), by_attempt.has_value()) << source;
            if (!by_flat) continue;
            for (size_t i = 0; i < occurrences.size(); ++i) {
                ASSERT_EQ((*by_flat)[i].has_value(), (*by_attempt)[i].has_value()) << source << " at " << occurrences[i];
                if ((*by_flat)[i]) {
                    EXPECT_TRUE(same_registers(*(*by_flat)[i], *(*by_attempt)[i])) << source;
                }
            }
        }
    }
    EXPECT_GE(general, 2u);
}

}  // namespace

}  // namespace test_opening_windows
