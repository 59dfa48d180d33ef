// A pattern is compiled once: every call over a compiled pattern or a set of them runs the
// programs its compile made, on every road (library and declared shapes, pattern kinds, a
// `match` clause's sub-pattern, the capture pass, every mode of a split, set members). The count
// of program compiles the process ran stays where it was across the calls, explaining a call's
// route included.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "nfa/nfa_program.h"
#include "lang/parser.h"
#include "output/explain.h"
#include "scan/compiled.h"
#include "scan/pattern_set.h"
#include "shapes/custom.h"
#include "token/trace.h"

namespace test_compile_once {

namespace {

using namespace vesk;
using engine::Span;

// A set with a declared token shape, a pattern kind and a let the `match` clauses name.
custom::ShapeSet declared_set() {
    custom::ShapeSet set;
    EXPECT_TRUE(set.declare("ticket = `T-[0-9]{3}`", false));
    EXPECT_TRUE(set.declare_kind("pair = \"a\" \"b\""));
    EXPECT_TRUE(set.declare_let("num = \\W \\N"));
    return set;
}

struct Case {
    const char* pattern;
    bool declared;  // compiled under declared_set(), else parsed with it and compiled without shapes
    const char* road;
};

const Case k_cases[] = {
    {"(\\W:k) \"=\" (\\N:v)", false, "the single pass"},
    {"(\\W:w)+ (\";\":end)", false, "list bindings"},
    {"(\\W:a) (\"=\":b) (\\W:c) (\";\":d)", false, "the set engine"},
    {"(\\{cve}:id) (\\W:next)", false, "a library shape"},
    {"(\\{iban}:i)", false, "a library shape alone"},
    {"(\\{cve}:a) (\\W:b) (\\W:c) (\\W:d)", false, "a library shape on the set engine"},
    {"(\\{ticket}:a) (\\W:b) (\\W:c) (\\W:d)", true, "a declared shape on the set engine"},
    {"(\\{ticket}:t) (\\W:w)", true, "a declared shape"},
    {"(\\{pair}:p) (\\W:w)", true, "a declared pattern kind"},
    {"(\\W:w)+ (\\{ticket}:t)", true, "list bindings under a declared set"},
    {"(\\{base64}{match:num}:b) (\\N:n)", false, "a match clause"},
    {"(\"x\":a) (\\N:b)", false, "a split one separator at a time that walks on"},
    {"\\N+ \"y\"", false, "a split over widening prefixes"},
    {"\"x\"", false, "a byte route"},
};

// "user 12 logged in from host 7 ..." in base64, and the same without digits.
const std::string k_with = "dXNlciAxMiBsb2dnZWQgaW4gZnJvbSBob3N0IDcgYXQgbm9vbiwgYWxsIGZpbmUgYW5kIHF1aWV0IHRvZGF5IG9r";
const std::string k_without = "dXNlciBsb2dnZWQgaW4gZnJvbSBob3N0IGF0IG5vb24sIGFsbCBmaW5lIGFuZCBxdWlldCB0b2RheSBvaw==";

std::vector<std::string> texts() {
    std::string long_text;
    for (int i = 0; i < 400; ++i) {
        long_text += "x " + std::to_string(i) + " y k=" + std::to_string(i) + " ; a b T-123 w ";
        if (i == 200) long_text += "http://x/'it' 'a' x 5 ";
        long_text += '\n';
    }
    return {
        "",
        "k1 = 12 ; a b ; x 1 y 2 T-123 now",
        "fixed CVE-2021-44228 and CVE-2019-0708 today, iban GB82WEST12345698765432 x 4",
        "a " + k_without + " 1 " + k_with + " 2 x " + k_with + " 3",
        long_text,
    };
}

// Each question a caller can ask of one compiled pattern over one input.
struct Road {
    const char* name;
    std::function<void(const compiled::CompiledPattern&, std::string_view)> call;
};

std::vector<Road> roads() {
    std::vector<Road> out = {
        {"all", [](const auto& p, std::string_view t) { (void)compiled::all(p, t); }},
        {"first", [](const auto& p, std::string_view t) { (void)compiled::first(p, t); }},
        {"first_span", [](const auto& p, std::string_view t) { (void)compiled::first_span(p, t); }},
        {"any", [](const auto& p, std::string_view t) { (void)compiled::any(p, t); }},
        {"captures without lists",
         [](const auto& p, std::string_view t) {
             const std::vector<Span> spans = compiled::spans(p, t);
             (void)compiled::captures(p, t, spans, false);
         }},
        {"captures of the first span",
         [](const auto& p, std::string_view t) {
             if (const auto span = compiled::first_span(p, t)) (void)compiled::captures(p, t, {&*span, 1}, true);
         }},
        {"explain's route", [](const auto& p, std::string_view t) { (void)explain::route_of(p, t); }},
    };
    for (const std::optional<uint64_t> limit :
         {std::optional<uint64_t>(), std::optional<uint64_t>(1), std::optional<uint64_t>(2), std::optional<uint64_t>(3),
          std::optional<uint64_t>(1000)}) {
        out.push_back({"split", [limit](const auto& p, std::string_view t) { (void)compiled::split(p, t, limit); }});
    }
    return out;
}

TEST(CompileOnce, ACallOverACompiledPatternCompilesNoProgram) {
    const custom::ShapeSet set = declared_set();
    for (const Case& c : k_cases) {
        const ast::Pattern tree = parser::parse_full(c.pattern, set).value();
        const auto p = compiled::compile(tree, c.declared ? set.clone() : custom::ShapeSet{});
        for (const std::string& text : texts()) {
            for (const Road& road : roads()) {
                const uint64_t before = nfa::compiles_so_far();
                road.call(*p, text);
                EXPECT_EQ(nfa::compiles_so_far(), before) << road.name << " over " << c.road << " (" << c.pattern
                                                          << ") over \"" << text.substr(0, 40) << "\"";
            }
        }
    }
}

// A set's members, planned alone or walked over the set's one lex, under the set's shapes or the
// library's, are run by the programs their compile made.
TEST(CompileOnce, ACallOverASetCompilesNoProgram) {
    const custom::ShapeSet shapes = declared_set();
    for (const bool shaped : {false, true}) {
        std::vector<pattern_set::Member> members;
        for (const Case& c : k_cases) {
            if (c.declared && !shaped) continue;
            members.push_back(compiled::compile(parser::parse_full(c.pattern, shapes).value(), {}));
        }
        const pattern_set::PatternSet ps =
            pattern_set::make(std::move(members), {}, shaped ? shapes.clone() : custom::ShapeSet{});
        for (const std::string& text : texts()) {
            (void)pattern_set::resolved(ps, text);  // builds what the set builds on first use
            const uint64_t before = nfa::compiles_so_far();
            (void)pattern_set::resolved(ps, text);
            EXPECT_EQ(nfa::compiles_so_far(), before)
                << "resolved, shaped " << shaped << " over " << text.substr(0, 40);
            (void)pattern_set::first_matches(ps, text);
            EXPECT_EQ(nfa::compiles_so_far(), before)
                << "first_matches, shaped " << shaped << " over " << text.substr(0, 40);
            (void)pattern_set::matching(ps, text);
            (void)pattern_set::matching_at(ps, text, text.size() / 2);
            EXPECT_EQ(nfa::compiles_so_far(), before)
                << "matching, shaped " << shaped << " over " << text.substr(0, 40);
        }
    }
}

}  // namespace

}  // namespace test_compile_once
