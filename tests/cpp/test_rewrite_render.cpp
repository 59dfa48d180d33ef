// Rendering a parsed template at the matches a real scan returns: what each reference writes for
// bound, unbound and repeated registers, over invalid UTF-8, at a bare span, and with report values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/panic.h"
#include "lang/parser.h"
#include "output/rewrite.h"
#include "scan/compiled.h"
#include "shapes/custom.h"

namespace test_rewrite_render {

namespace {

using namespace vesk;
using rewrite::Template;

std::shared_ptr<const compiled::CompiledPattern> compile(std::string_view source) {
    return compiled::compile(parser::parse(source).value(), custom::ShapeSet{});
}

Template parse_for(const compiled::CompiledPattern& p, std::string_view text, bool report = false) {
    auto t = Template::parse_full(text, *p.capture_names, report);
    EXPECT_TRUE(t.is_ok()) << text << ": " << (t.is_ok() ? "" : t.error().message);
    return t.is_ok() ? std::move(*t) : Template{};
}

// The template rendered at every match of the input, the renders joined by '|'.
std::string render_all(std::string_view pattern, std::string_view input, std::string_view text) {
    const auto p = compile(pattern);
    const Template t = parse_for(*p, text);
    std::string out;
    bool first = true;
    for (const engine::Match& m : compiled::all(*p, input)) {
        if (!first) out += '|';
        first = false;
        rewrite::render(t, m, input, out);
    }
    return out;
}

TEST(Render, ReferencesAtMatches) {
    struct Case {
        std::string_view pattern, input, text, expected;
    };
    const Case cases[] = {
        // Literal text alone writes the same bytes at every match.
        {R"(\N)", "1 x 2 y 3", "<n>", "<n>|<n>|<n>"},
        {R"(\W:k "=" \N:v)", "a=1 b=22", "${v}:${k:upper}", "1:A|22:B"},
        {R"(\W:k "=" \N:v)", "a=1", "[${0}] ${0:last2}", "[a=1] =1"},
        // Only x bound: y writes nothing, through accessors too.
        {R"(\W:x (\N:y)?)", "hello", "<${x}|${y}|${y:upper}|${y[*]}>", "<hello|||>"},
        // A register under a repetition keeps every binding.
        {R"((\W:r)+)", "aa bb cc", "${r[*]}/${r[0]}/${r[1]}/${r[2]}/${r[3]}", "aa,bb,cc/aa/bb/cc/"},
        {R"((\W:r)+)", "aa bb cc", "${r[*]:first1}", "a,b,c"},
        {R"((\W:r)+)", "aa bb cc", "${r[*]:upper|last1}", "A,B,C"},
        // One that is not repeated has no binding list: [*] reads its capture, [0] nothing.
        {R"(\W:x)", "abc", "${x[*]}.${x[0]}.", "abc.."},
        {R"((\W:x \N:y)+)", "a 1 b 2", "${x[*]}=${y[*]}", "a,b=1,2"},
        {R"(\I:ip)", "from 192.168.1.10 to 10.0.0.7", "${ip:octet1-2}.x.x", "192.168.x.x|10.0.x.x"},
        {R"(\W)", "straße", "${0:upper}", "STRASSE"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(render_all(c.pattern, c.input, c.text), c.expected) << c.pattern << " / " << c.text;
}

TEST(Render, NumbersFollowTheTreeOrderWhateverOrderTheMatchNamesCome) {
    // The match may carry its names in another order than the tree binds them; ${1} still names
    // the first register the pattern binds.
    const auto p = compile(R"((\W:r)+ \N:n)");
    const std::string input = "aa bb 5";
    const auto matches = compiled::all(*p, input);
    ASSERT_EQ(matches.size(), 1u);
    EXPECT_EQ(rewrite::render(parse_for(*p, "${2}:${1[*]}"), matches[0], input),
              rewrite::render(parse_for(*p, "${n}:${r[*]}"), matches[0], input));
    EXPECT_EQ(rewrite::render(parse_for(*p, "${2}:${1[*]}"), matches[0], input), "5:aa,bb");
}

TEST(Render, InvalidUtf8IsReplacedInReferencesAndLiteralBytesAreKept) {
    const std::string input = "ab \xff\xfe cd";
    const auto p = compile(R"(\W .* \W)");
    const auto matches = compiled::all(*p, input);
    ASSERT_EQ(matches.size(), 1u);
    // Each invalid byte is its own maximal invalid subpart.
    EXPECT_EQ(rewrite::render(parse_for(*p, "${0}"), matches[0], input), "ab \xEF\xBF\xBD\xEF\xBF\xBD cd");
    EXPECT_EQ(rewrite::render(parse_for(*p, "${0:first4}"), matches[0], input), "ab \xEF\xBF\xBD");
    EXPECT_EQ(rewrite::render(parse_for(*p, "\xc3\xa9"), matches[0], input), "\xc3\xa9");
}

TEST(Render, BareSpanReadsTheWholeMatchOnly) {
    const auto p = compile(R"(\W:x)");
    const Template t = parse_for(*p, "<${0:upper}|${x}|${x[0]}|${x[*]}|${1:upper}>");
    std::string out = "keep:";
    rewrite::render_span(t, engine::Span{4, 9}, "say hello", out);
    EXPECT_EQ(out, "keep:<HELLO||||>");
}

TEST(Render, ReportFieldsWriteOnlyWhereReportValuesAreGiven) {
    const auto p = compile(R"(\W:w)");
    const std::string input = "xx yy";
    const auto matches = compiled::all(*p, input);
    ASSERT_EQ(matches.size(), 2u);
    const Template t = parse_for(*p, "${w}@${start}-${end}:${line}:${col}[${path}${rule}${@kind}${start:first1}]", true);
    // A plain render writes nothing for report fields and readings.
    EXPECT_EQ(rewrite::render(t, matches[1], input), "yy@-::[]");
    std::string out;
    rewrite::render_report(t, matches[1], input, rewrite::ReportAt{103, 105}, out);
    EXPECT_EQ(out, "yy@103-105:0:0[1]");
}

TEST(Render, SpanOutsideTheInputIsAnInvariantFailure) {
    const auto p = compile(R"(\W)");
    const Template t = parse_for(*p, "${0}");
    engine::Match m;
    m.start = 2;
    m.end = 9;
    std::string out;
    EXPECT_THROW(rewrite::render(t, m, "short", out), Panic);
    m.start = 4;
    m.end = 3;
    EXPECT_THROW(rewrite::render(t, m, "short", out), Panic);
}

}  // namespace

}  // namespace test_rewrite_render
