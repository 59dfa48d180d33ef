// What a user adds to a pattern rides the roads of the pattern it is added to: line anchors and
// line guards (`^`, `$`, `!~($)`, `~(^)`), which the single pass runs as anchors, negated or not,
// and the windows take, since each reads only the bytes around the upcoming token; and typed
// membership tests (`in:` a block), which read the candidate token alone. Every road answers as
// the set engine over a whole lex does.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "lang/nfa_analysis.h"
#include "lang/parser.h"
#include "nfa/nfa_scan.h"
#include "prefilter/literal_windows.h"
#include "scan/compiled.h"
#include "scan/set_road.h"
#include "support/text_fixtures.h"
#include "token/trace.h"

namespace test_added_checks {

namespace {

using namespace vesk;
using engine::Span;

ast::Pattern parse(const std::string& src) {
    auto r = parser::parse(src);
    if (!r.is_ok()) {
        ADD_FAILURE() << "does not parse: " << src;
        return ast::Pattern{};
    }
    return std::move(r).value();
}

// Lines where a guard trips and where it does not: the literals at a line's start and end, split
// over two lines, before CRLF and blanks, and at the input's end.
const std::vector<std::string> LINES = {
    "Failed password for root from 10.0.0.7 port 22",
    "Failed password",
    "  Failed password  ",
    "Failed\npassword for bob",
    "x Failed password\r",
    "Failed password for\r",
    "error at port 80",
    "port\n8080 error",
    "error",
    "status: error 5 Failed",
    "from 10.0.0.2 port 22",
    "from 10.0.0.7 port 22",
    "from 192.168.0.1 port 80",
};

// Texts of a few lines, and texts long enough for the literal windows and the parallel lex,
// whose matches sit both sparse (the windows settle them) and dense (the windows give up).
std::vector<std::string> texts() {
    std::vector<std::string> out;
    for (size_t i = 0; i < LINES.size(); ++i) {
        std::string t;
        for (size_t k = 0; k < 4; ++k) t += LINES[(i + k) % LINES.size()] + (k % 2 ? "\r\n" : "\n");
        out.push_back(t);
        out.push_back(t.substr(0, t.size() - 1));
    }
    for (const size_t every : {1, 97}) {
        std::string t;
        for (size_t i = 0; t.size() < 200000; ++i)
            t +=
                (i % every == 0 ? LINES[(i / every) % LINES.size()] : fixtures::random_text(uint32_t(i), 60, 0)) + "\n";
        out.push_back(t);
    }
    return out;
}

const std::vector<std::string> SOURCES = {
    R"(!~($) "Failed" !~($) "password")",
    R"(!~($) "Failed" "password")",
    R"("Failed" !~($) "password" !~($))",
    R"(~($) "password")",
    R"(!~(^) "password")",
    R"(~(^) "Failed" "password")",
    R"(^ "Failed" "password")",
    R"("Failed" "password" $)",
    R"("port" \N $)",
    R"(!~($) "port" \N)",
    R"(!~($) \W:w (!~($) .)*? !~($) "error")",
    R"(^ \W "error")",
    R"("error" $)",
    R"("from" \I{in:10.0.0.0/8})",
    R"("from" \I{in:10.0.0.0/30} "port")",
};

TEST(AddedChecks, ALineGuardRunsOnTheSinglePass) {
    for (const char* src : {R"(!~($) "Failed")", R"(~(^) \W)", R"(!~(($)) \N)"})
        EXPECT_TRUE(nfa::compile_runnable(parse(src)).has_value()) << src;
    // Other assertions stay with the set engine.
    for (const char* src : {R"(!~("x") \W)", R"(~(\N) \W)", R"(!~(\A) \W)"})
        EXPECT_FALSE(nfa::compile_runnable(parse(src)).has_value()) << src;
}

TEST(AddedChecks, EveryRoadAnswersAsTheSetEngineOverAWholeLex) {
    const std::vector<std::string> inputs = texts();
    for (const std::string& src : SOURCES) {
        const ast::Pattern tree = parse(src);
        const auto compiled = compiled::compile(tree, {});
        for (const std::string& text : inputs) {
            const std::vector<Span> want = engine::set_road::scan_whole(tree, text);
            const std::vector<Span> got = compiled::spans(*compiled, text);
            ASSERT_EQ(got, want) << src << " over " << text.size() << " bytes: " << text.substr(0, 60);
            const std::optional<Span> first = compiled::first_span(*compiled, text);
            EXPECT_EQ(first, want.empty() ? std::nullopt : std::optional<Span>(want.front())) << src;
            EXPECT_EQ(compiled::any(*compiled, text), !want.empty()) << src;
            // The literal windows alone, where they answer.
            if (auto windowed = prefilter::required_window_spans_gated(tree, text, false)) {
                EXPECT_EQ(*windowed, want) << src << " in windows over " << text.size() << " bytes";
            }
        }
    }
}

TEST(AddedChecks, SparseGuardedLiteralsSettleInWindowsNotAWholeLex) {
    std::string text;
    for (size_t i = 0; text.size() < 400000; ++i)
        text += (i % 1000 == 0 ? std::string("Failed password for root") : fixtures::random_text(uint32_t(i), 60, 0)) +
                "\n";
    const ast::Pattern tree = parse(R"(!~($) "Failed" !~($) "password")");
    const auto compiled = compiled::compile(tree, {});
    std::vector<std::string> labels;
    trace::clear();
    std::vector<Span> got;
    {
        trace::Hold hold;
        got = compiled::spans(*compiled, text);
    }
    for (const trace::Rung& r : trace::drain_recorded())
        if (r.route == "scan") labels.push_back(r.detail);
    trace::clear();
    EXPECT_EQ(got, engine::set_road::scan_whole(tree, text));
    EXPECT_FALSE(got.empty());
    EXPECT_NE(std::find(labels.begin(), labels.end(), "the windows a literal opens"), labels.end())
        << ::testing::PrintToString(labels);
}

}  // namespace

}  // namespace test_added_checks
