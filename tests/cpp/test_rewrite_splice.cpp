// Rewriting with a template: the splice's three roads (constant, serial, parallel) against a plain
// render-and-join of every match, the capture pass a template pays for, the first-n rewrite and
// the edit list, and the invariant failure of items out of order.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/panic.h"
#include "lang/parser.h"
#include "output/rewrite.h"
#include "scan/compiled.h"
#include "shapes/custom.h"
#include "token/trace.h"

namespace test_rewrite_splice {

namespace {

using namespace vesk;
using rewrite::SpliceRoad;
using rewrite::Template;

std::shared_ptr<const compiled::CompiledPattern> compile(std::string_view source) {
    return compiled::compile(parser::parse(source).value(), custom::ShapeSet{});
}

Template parse_for(const compiled::CompiledPattern& p, std::string_view text) {
    auto t = Template::parse_full(text, *p.capture_names, false);
    EXPECT_TRUE(t.is_ok()) << text;
    return t.is_ok() ? std::move(*t) : Template{};
}

// The plain road: every match with every binding, each rendered and put in its place by hand.
std::string reference(const compiled::CompiledPattern& p, const Template& t, std::string_view input,
                      size_t limit = SIZE_MAX) {
    std::string out;
    size_t at = 0, taken = 0;
    for (const engine::Match& m : compiled::all(p, input)) {
        if (taken++ == limit) break;
        out.append(input.substr(at, m.start - at));
        rewrite::render(t, m, input, out);
        at = m.end;
    }
    out.append(input.substr(at));
    return out;
}

// A log-like text with `lines` lines of three key=value pairs and a repeated word list each.
std::string many_lines(size_t lines) {
    std::string text;
    for (size_t i = 0; i < lines; ++i)
        text += "id=" + std::to_string(i) + " user=u" + std::to_string(i % 7) + " ms=" + std::to_string(i * 13 % 997) +
                " tags: alpha beta gamma\n";
    return text;
}

TEST(RewriteSplice, RoadsAndLeaves) {
    const auto p = compile(R"(\W:k "=" \N:v)");
    const Template constant = parse_for(*p, "x"), whole = parse_for(*p, "${0}");
    struct Road {
        const Template* t;
        size_t items, cpus;
        SpliceRoad road;
    };
    const Road roads[] = {
        {&constant, 5000, 8, SpliceRoad::Constant},  {&whole, 1023, 8, SpliceRoad::Serial},
        {&whole, 1024, 2, SpliceRoad::Parallel},     {&whole, 1024, 1, SpliceRoad::Serial},
        {&whole, 100000, 0, SpliceRoad::Serial},     {&whole, 0, 8, SpliceRoad::Serial},
    };
    for (const Road& r : roads)
        EXPECT_EQ(rewrite::splice_road(*r.t, r.items, r.cpus), r.road) << r.items << " items, " << r.cpus << " cpus";
    EXPECT_EQ(rewrite::splice_road(Template{}, 5000, 8), SpliceRoad::Constant);  // the empty template

    struct Leaf {
        size_t items, cpus, min_leaf;
    };
    for (const Leaf& l : {Leaf{1024, 2, 128}, Leaf{1024, 64, 64}, Leaf{100000, 8, 3125}, Leaf{1025, 2, 129}})
        EXPECT_EQ(rewrite::splice_min_leaf(l.items, l.cpus), l.min_leaf) << l.items << " items, " << l.cpus << " cpus";
}

// Every road, and every CPU count, gives the bytes of the plain render-and-join, for the span
// form and the match form alike, around the 1024-item threshold.
TEST(RewriteSplice, EveryRoadAgreesWithThePlainRender) {
    const auto p = compile(R"(\W:k "=" \N:v)");
    const auto lists = compile(R"("tags" ":" (\W:r)+)");
    struct Case {
        const compiled::CompiledPattern* p;
        std::string_view text;
    };
    const Case cases[] = {
        {p.get(), ""},
        {p.get(), "<>"},
        {p.get(), "${0}"},
        {p.get(), "[${0:upper}]"},
        {p.get(), "${v}=${k:upper}"},
        {p.get(), "${2}${1}"},
        {lists.get(), "${r[*]:first1}"},
        {lists.get(), "${r[1]}|${0}"},
    };
    for (size_t lines : {size_t{0}, size_t{511}, size_t{512}, size_t{1100}}) {
        const std::string input = many_lines(lines);
        for (const Case& c : cases) {
            const Template t = parse_for(*c.p, c.text);
            const std::string expected = reference(*c.p, t, input);
            const std::vector<engine::Match> matches = compiled::all(*c.p, input);
            const std::vector<engine::Span> spans = compiled::spans(*c.p, input);
            for (size_t cpus : {size_t{0}, size_t{1}, size_t{2}, size_t{8}}) {
                SCOPED_TRACE(std::string(c.text) + " over " + std::to_string(lines) + " lines, " +
                             std::to_string(cpus) + " cpus");
                EXPECT_EQ(rewrite::splice_with(input, matches, t, cpus), expected);
                if (!rewrite::reads_registers(t)) {
                    EXPECT_EQ(rewrite::splice_with(input, spans, t, cpus), expected);
                }
            }
            EXPECT_EQ(rewrite::rewrite(*c.p, t, input), expected) << c.text;
        }
    }
}

TEST(RewriteSplice, PlacesAtTheEdges) {
    struct Case {
        std::string_view pattern, input, text, expected;
    };
    const Case cases[] = {
        {R"(\N)", "no digits here", "<${0}>", "no digits here"},
        {R"(\N)", "1 2", "", " "},  // the empty template deletes
        {R"("(")", "(((", "<${0}>", "<(><(><(>"},  // adjacent: side by side
        {R"(\N)", "7 x 8", "#", "# x #"},          // at offset 0 and ending at the end
        {R"(\W:x (\N:y)?)", "ab cd 1", "${x}/${y}", "ab/ cd/1"},  // an unbound register writes nothing
    };
    for (const Case& c : cases) {
        const auto p = compile(c.pattern);
        EXPECT_EQ(rewrite::rewrite(*p, parse_for(*p, c.text), c.input), c.expected) << c.pattern << " " << c.text;
    }
}

// The first n matches: none, one, some, and at least all of them.
TEST(RewriteSplice, FirstN) {
    const std::string input = many_lines(5);
    const auto p = compile(R"(\W:k "=" \N:v)");
    for (std::string_view text : {"X", "${0:upper}", "${v}"}) {
        const Template t = parse_for(*p, text);
        EXPECT_EQ(rewrite::rewrite_n(*p, t, input, 0), input);
        for (size_t n : {1, 2, 7, 15, 16, 100}) EXPECT_EQ(rewrite::rewrite_n(*p, t, input, n), reference(*p, t, input, n));
        EXPECT_EQ(rewrite::rewrite_n(*p, t, input, 100), rewrite::rewrite(*p, t, input));
    }
}

TEST(RewriteSplice, EditsOnePerMatch) {
    const auto p = compile(R"(\W:k "=" \N:v)");
    const std::string_view input = "a=1 bb=22";
    const std::vector<files::Edit> got = rewrite::edits(*p, parse_for(*p, "${v}${k}"), input);
    const std::vector<files::Edit> expected = {{"1a", 0, 3}, {"22bb", 4, 9}};
    EXPECT_EQ(got, expected);
    EXPECT_TRUE(rewrite::edits(*p, parse_for(*p, "x"), "nothing").empty());
}

// Runs `f` while the recorder holds and gives the labels of its capture-pass rungs.
std::vector<std::string> capture_rungs(const std::function<void()>& f) {
    trace::clear();
    {
        trace::Hold hold;
        f();
    }
    std::vector<std::string> out;
    for (const trace::Rung& r : trace::drain_recorded())
        if (r.route == "captures") out.push_back(r.detail);
    trace::clear();
    return out;
}

// Only a template that reads a register pays for the capture pass, and only one with an index
// for the pass that keeps every binding.
TEST(RewriteSplice, CapturePassOnlyWhenRead) {
    const auto p = compile(R"("tags" ":" (\W:r)+)");
    const std::string input = many_lines(3);
    const std::string keeping = "the set engine, keeping every binding under a repetition";
    auto rungs = [&](std::string_view text) {
        const Template t = parse_for(*p, text);
        return capture_rungs([&] { rewrite::rewrite(*p, t, input); });
    };
    EXPECT_TRUE(rungs("x").empty());
    EXPECT_TRUE(rungs("${0}").empty());
    EXPECT_TRUE(rungs("${0:upper|first2}").empty());
    const std::vector<std::string> plain = rungs("${r}");
    EXPECT_FALSE(plain.empty());
    for (const std::string& label : plain) EXPECT_NE(label, keeping);
    for (std::string_view text : {"${r[0]}", "${r[*]}"}) {
        const std::vector<std::string> listed = rungs(text);
        EXPECT_NE(std::find(listed.begin(), listed.end(), keeping), listed.end()) << text;
    }
}

TEST(RewriteSplice, ItemsOutOfOrderAreAnInvariantFailure) {
    const auto p = compile(R"(\N)");
    const Template t = parse_for(*p, "${0}");
    const std::string_view input = "0123456789";
    const std::vector<std::vector<engine::Span>> bad = {
        {{4, 6}, {5, 7}},  // overlapping
        {{6, 7}, {1, 2}},  // descending
        {{8, 11}},         // past the end
    };
    for (const auto& items : bad)
        for (size_t cpus : {1, 8}) EXPECT_THROW(rewrite::splice_with(input, items, t, cpus), Panic);
    EXPECT_THROW(rewrite::splice_with(input, std::vector<engine::Span>{{8, 11}}, parse_for(*p, "c"), 1), Panic);
}

}  // namespace

}  // namespace test_rewrite_splice
