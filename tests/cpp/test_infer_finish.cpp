// The third phase of a field build and the build as a whole: minted byte shapes, library shapes
// and classes, element spelling, the order and narrowing of branches, fields and read-back,
// records, and the near merge.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "infer/build_finish.h"
#include "lang/bytepat.h"
#include "lang/parser.h"
#include "shapes/marks.h"

namespace test_infer_finish {

namespace {

using namespace vesk::infer::build;
using vesk::token::TokenKind;
namespace marks = vesk::infer::marks;

const vesk::custom::ShapeSet kNoShapes;

marks::Marked marked(std::string_view text) {
    auto m = marks::parse(text);
    EXPECT_TRUE(m.is_ok()) << text;
    return m.is_ok() ? m.value() : marks::Marked{};
}

struct Ask {
    std::vector<std::string> marked;
    std::vector<std::string> examples = {};
    std::vector<std::pair<std::string, std::vector<std::string>>> hints = {};
    std::vector<std::string> against = {};
    Request::Mint mint = Request::Mint::Inline;
    bool unanchored = false;
};

Request request_of(const Ask& ask) {
    Request r;
    for (const std::string& m : ask.marked) r.marked.push_back(marked(m));
    r.examples = ask.examples;
    r.hints = ask.hints;
    r.against = ask.against;
    r.mint = ask.mint;
    r.unanchored = ask.unanchored;
    return r;
}

// The built pattern, or "error: " and the build error's text.
std::string built_pattern(const Request& r) {
    auto built = build(r);
    return built.is_ok() ? built->pattern : "error: " + built.error().display();
}
std::string pattern_of(const Ask& ask) { return built_pattern(request_of(ask)); }

FieldValue value(std::vector<TokenKind> kinds, std::vector<std::string> texts) { return FieldValue{kinds, texts}; }

// ---- Minting --------------------------------------------------------------------------------------

TEST(Mint, ShapeCommonToTexts) {
    const std::pair<std::vector<std::string_view>, std::string> cases[] = {
        {{"KB1234567", "KB7654321"}, "KB[0-9]{7}"},
        {{"user-12", "user-345"}, "user\\-[0-9]{2,3}"},
        {{"Ab12", "Ab345"}, "Ab[0-9]{2,3}"},
        {{"R2D2"}, "R[0-9]D[0-9]"},  // a single text keeps every letter; a one-digit run has no count
        {{"ab1", "cd22"}, "none"},      // letters differ: no constant part
        {{"a1", "b2"}, "none"},
        {{"AB-1", "AB_1"}, "none"},     // punctuation differs
        {{"AB12", "AB-12"}, "none"},    // segments differ
        {{"abc", "abd"}, "none"},       // no digit
        {{"KB 12", "KB 13"}, "none"},   // a space
        {{"KB`12", "KB`13"}, "none"},   // a backquote
        {{"K\xc3\xa9" "12", "K\xc3\xa9" "13"}, "none"},
        {{"x1Y", "x22Z"}, "x[0-9]{1,2}[A-Z]"},  // the capital differs, so it takes its class
    };
    for (const auto& [texts, want] : cases) EXPECT_EQ(minted(texts).value_or("none"), want) << texts[0];
}

TEST(Mint, ModesNamesAndDeclarations) {
    const std::vector<std::string> examples = {"fix KB1234567 done", "fix KB7654321 done"};
    const std::vector<std::pair<std::string, std::vector<std::string>>> hints = {{"kb", {"KB1234567", "KB7654321"}}};
    EXPECT_EQ(pattern_of({{}, examples, hints}), "^ \"fix\" (`KB[0-9]{7}`):kb \"done\" ~<($ .)");
    EXPECT_EQ(pattern_of({{}, examples, hints, {}, Request::Mint::Off}), "^ \"fix\" (\\W):kb \"done\" ~<($ .)");

    Request declared = request_of({{}, examples, hints, {}, Request::Mint::Declared});
    auto built = build(declared);
    ASSERT_TRUE(built.is_ok()) << built.error().display();
    EXPECT_EQ(built->pattern, "^ \"fix\" (\\{kb}):kb \"done\" ~<($ .)");
    EXPECT_EQ(built->declarations, std::vector<std::string>{"shape kb = `KB[0-9]{7}`"});
    EXPECT_TRUE(declared.shapes.shapes.empty());  // declared into finishing's copy only

    // A taken name falls back to NAME_shape, then to the inline shape with nothing declared.
    ASSERT_TRUE(declared.shapes.declare("kb = `QQ[0-9]`", false).is_ok());
    built = build(declared);
    ASSERT_TRUE(built.is_ok()) << built.error().display();
    EXPECT_EQ(built->declarations, std::vector<std::string>{"shape kb_shape = `KB[0-9]{7}`"});
    ASSERT_TRUE(declared.shapes.declare("kb_shape = `QR[0-9]`", false).is_ok());
    built = build(declared);
    ASSERT_TRUE(built.is_ok()) << built.error().display();
    EXPECT_TRUE(built->declarations.empty());
    EXPECT_EQ(built->pattern, "^ \"fix\" (`KB[0-9]{7}`):kb \"done\" ~<($ .)");

    // A field inside another has a dotted name no shape can take; a single value and equal values
    // are not minted at all.
    EXPECT_EQ(pattern_of({{"at {t:{id:KB1234567} x}", "at {t:{id:KB7654321} x}"}, {}, {}, {}, Request::Mint::Declared}),
              "^ \"at\" ((`KB[0-9]{7}`):id \"x\"):t ~<($ .)");
    EXPECT_EQ(pattern_of({{"fix {kb:KB1234567} done"}}), "^ \"fix\" (\\W):kb \"done\" ~<($ .)");
    EXPECT_EQ(pattern_of({{"fix {kb:KB1234567} done", "fix {kb:KB1234567} done!"}}),
              "^ \"fix\" (\\W):kb \"done\" \"!\"? ~<($ .)");
}

TEST(Mint, TwoFieldsOfOneShapeShareItsDeclaration) {
    // The lexer gives a token to the first declared shape that fits it, so a second declaration
    // of the same shape could never match: both fields name the first.
    Request r = request_of({{"a {x:KB1234567} {y:KB2345678}", "a {x:KB7654321} {y:KB8765432}"}, {}, {}, {},
                            Request::Mint::Declared});
    auto built = build(r);
    ASSERT_TRUE(built.is_ok()) << built.error().display();
    EXPECT_EQ(built->pattern, "^ \"a\" (\\{x}):x (\\{x}):y ~<($ .)");
    EXPECT_EQ(built->declarations, std::vector<std::string>{"shape x = `KB[0-9]{7}`"});
    ASSERT_EQ(built->rows.size(), 2u);
    EXPECT_EQ(built->rows[1].values[1], (std::optional<Value>{Value{Value::Text{"KB8765432"}}}));
}

// ---- Library shapes and classes ----------------------------------------------------------------

TEST(Library, EvidenceInABytePattern) {
    const std::pair<const char*, bool> cases[] = {
        {"CVE-[0-9]{4}", true}, {"[0-9a-f]{40}", false}, {"(-|[0-9])+", false}, {"(x|-)", true},
        {"7?", true},           {"\\d+", false},        {".", false},         {"[a-z]{2}_?", false},
    };
    for (const auto& [text, want] : cases) {
        auto pat = vesk::bytepat::parse(text);
        ASSERT_TRUE(pat.is_ok()) << text;
        EXPECT_EQ(evidenced::literal(*pat), want) << text;
    }
}

TEST(Library, ShapeOfSeveralTokenValues) {
    const Ask cves{{}, {"fix CVE-2021-44228 now", "fix CVE-2022-0001 now"}, {{"cve", {"CVE-2021-44228", "CVE-2022-0001"}}}};
    EXPECT_EQ(pattern_of(cves), "^ \"fix\" (\\{cve}):cve \"now\" ~<($ .)");
    // One value the shape does not match whole takes the name from the whole field.
    const Ask mixed{{}, {"fix CVE-2021-44228 now", "fix CVF-2022-0001 now"}, {{"cve", {"CVE-2021-44228", "CVF-2022-0001"}}}};
    EXPECT_EQ(pattern_of(mixed), "^ \"fix\" (\\W \"-\" \\N \"-\" \\N):cve \"now\" ~<($ .)");
}

TEST(Library, ClassesHoldingEveryValue) {
    auto has = [](std::vector<std::string> texts, std::string_view name) {
        const std::vector<std::string> names = classes_of(texts);
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    EXPECT_TRUE(has({"ERROR", "WARN", "INFO"}, "log_level"));
    EXPECT_FALSE(has({"ERROR", "WARN", "hello"}, "log_level"));
    EXPECT_TRUE(has({"200", "404"}, "http_status"));
    EXPECT_FALSE(has({"200", "404"}, "http_2xx"));
}

// ---- Spelling --------------------------------------------------------------------------------------

TEST(Spell, FieldBodies) {
    const TokenKind N = TokenKind::Number, W = TokenKind::Word, P = TokenKind::Punct, O = TokenKind::Other;
    struct Case {
        std::vector<FieldValue> values;
        bool last;
        std::string text, ranged;
        bool tail;
    };
    const Case cases[] = {
        // A number's range is a band around its values.
        {{value({N}, {"3"}), value({N}, {"17"})}, false, "\\N", "\\N{0..19}", false},
        {{value({W}, {"a"}), value({N}, {"1"}), value({W}, {"b"})}, false, "[\\W \\N]", "", false},
        {{value({W}, {"a"}), value({O}, {"~"})}, false, ".", "", false},
        // Several tokens of one kind sequence: a common punctuation stays, a code word is minted.
        {{value({W, P, N}, {"ab12", "-", "1"}), value({W, P, N}, {"ab345", "-", "22"})}, false,
         "`ab[0-9]{2,3}` \"-\" \\N", "", false},
        // Differing structures: the open tail when last, the aligned values otherwise.
        {{value({W}, {"a"}), value({W, P, W}, {"a", "-", "b"})}, true, ".*? $ .", "", true},
        {{value({W}, {"a"}), value({W, P, W}, {"a", "-", "b"})}, false, "\\W \\P? \\W?", "", false},
    };
    for (const Case& c : cases) {
        const FieldBody b = field_body(c.values, std::nullopt, c.last, kNoShapes, Request::Mint::Inline, std::nullopt);
        EXPECT_EQ(b.text, c.text);
        EXPECT_EQ(b.ranged.value_or(""), c.ranged) << c.text;
        EXPECT_EQ(b.open_tail, c.tail) << c.text;
    }
    // A given body serves a one-word field; a library name serves several-token values only.
    EXPECT_EQ(field_body(std::vector{value({W}, {"x1"})}, std::nullopt, false, kNoShapes, Request::Mint::Inline, "`x[0-9]`").text,
              "`x[0-9]`");
    EXPECT_EQ(field_body(std::vector{value({W, P}, {"a", "-"})}, "cve", false, kNoShapes, Request::Mint::Off, std::nullopt).text,
              "\\{cve}");
    EXPECT_EQ(atom(TokenKind::Custom(200), kNoShapes), ".");
}

TEST(Spell, ElementsOfABuild) {
    const std::pair<Ask, std::string> cases[] = {
        // A token repeating the field before it is a back-reference...
        {{{"copy {src:a} to a", "copy {src:b} to b"}}, "^ \"copy\" (\\W):src \"to\" =src ~<($ .)"},
        // ...but not inside a span, nor when the field holds two tokens on some line.
        {{{"copy {src:a b} to a", "copy {src:b} to b"}}, "^ \"copy\" (\\W? \\W):src \"to\" \\W ~<($ .)"},
        // A field missing from some line of its shape is optional; one of varying structure last
        // on its line takes the open tail.
        {{{"user {name:ann} in {room:lab}", "user bob in lab"}, {}, {}, {}},
         "^ \"user\" (\\W):name \"in\" (\\W):room ~<($ .)"},
        {{{"msg {text:disk full}", "msg {text:ok}"}}, "^ \"msg\" (.*? $ .):text ~<($ .)"},
        // Lists and repeated records.
        {{{"ids {id:1} , {id:2} end", "ids {id:3} , {id:4} , {id:5} end"}},
         "^ \"ids\" (\\N):id (\",\" (\\N):id)* \"end\" ~<($ .)"},
        {{{"kv {k*:a} = {v:1} ; {k*:b} = {v:2} ;"}},
         "^ \"kv\" (\\W):k \"=\" (\\N):v (\";\" (\\W):k \"=\" (\\N):v)* \";\" ~<($ .)"},
    };
    for (const auto& [ask, want] : cases) EXPECT_EQ(pattern_of(ask), want) << ask.marked[0];
}

// ---- Finishing ---------------------------------------------------------------------------------

TEST(Finish, OrderAnchoringAndTails) {
    // More pinned tokens first, then more lines, then list order; an open tail goes last.
    const Ask two{{"GET {path:/a} ok", "GET {path:/b} ok", "job {n:1} done now", "msg {text:a b c}", "msg {text:d}"}};
    auto built = build(request_of(two));
    ASSERT_TRUE(built.is_ok()) << built.error().display();
    EXPECT_EQ(built->pattern, "^ \"job\" (\\N):n \"done\" \"now\" ~<($ .) | ^ \"GET\" (\"/\" \\W):path \"ok\" ~<($ .) | "
                              "^ \"msg\" (.*? $ .):text ~<($ .)");
    ASSERT_EQ(built->shapes.size(), 3u);
    EXPECT_EQ(built->shapes[1].lines, (std::vector<size_t>{0, 1}));
    EXPECT_EQ(built->rows[2].shape, std::optional<size_t>{0});
    Ask loose = two;
    loose.unanchored = true;
    EXPECT_EQ(pattern_of(loose), "\"job\" (\\N):n \"done\" \"now\" || \"GET\" (\"/\" \\W):path \"ok\" || \"msg\" (.*? $ .):text");
}

TEST(Finish, CounterExamplesChooseAlternatives) {
    // Without counter-examples nothing is narrowed and the shared classes are suggested.
    const Ask levels{{"{lvl:ERROR} disk {n:3}", "{lvl:WARN} disk {n:7}"}};
    auto built = build(request_of(levels));
    ASSERT_TRUE(built.is_ok());
    EXPECT_EQ(built->pattern, "^ (\\W):lvl \"disk\" (\\N):n ~<($ .)");
    ASSERT_FALSE(built->classes.empty());
    EXPECT_EQ(built->classes[0].first, "lvl");

    // A value range excludes the first counter-example; a class the second; the field narrowed
    // to a class is no longer suggested.
    Ask against = levels;
    against.against = {"ERROR disk 9", "hello disk 5"};
    built = build(request_of(against));
    ASSERT_TRUE(built.is_ok()) << built.error().display();
    EXPECT_EQ(built->pattern, "^ (\\{log_level}):lvl \"disk\" (\\N{3..7}):n ~<($ .)");
    EXPECT_TRUE(built->classes.empty());
    EXPECT_EQ(built->against, against.against);

    against.against = {"ERROR disk 5"};
    EXPECT_EQ(pattern_of(against), "error: the built pattern `^ (\\W):lvl \"disk\" (\\N):n ~<($ .)` still matches "
                                   "counter-example 1; nothing the lines have in common tells them apart");
}

TEST(Finish, EveryMemberLineIsReadBackWhole) {
    // A shape that claims only the first token of "a b" spells a pattern that matches part of
    // the line: the build stops rather than report a row it cannot read.
    const std::vector<Line> lines = {lines_of(kNoShapes, 0, "x y"), lines_of(kNoShapes, 0, "a b")};
    Forming partial;
    partial.elems.emplace_back().elem = Elem::Kind{TokenKind::Word};
    partial.lines.emplace_back(1, std::vector<Range>{{0, 1}});
    auto finished = finish(Request{}, lines, {}, {}, std::vector{partial});
    ASSERT_TRUE(finished.is_err());
    EXPECT_EQ(finished.error().display(), "the built pattern `^ \"a\" ~<($ .)` does not match line 2 whole");

    // The lines a shape holds get its rank; the others keep a row with no shape and no parts.
    partial.lines[0].second = {{0, 2}};
    partial.elems[0].elem = Elem::Field{0};
    finished = finish(Request{}, lines, std::vector<std::string>{"f"}, std::vector<Given>(1), std::vector{partial});
    ASSERT_TRUE(finished.is_ok()) << finished.error().display();
    EXPECT_EQ(finished->built.rows[0].shape, std::nullopt);
    EXPECT_EQ(finished->built.rows[1].shape, std::optional<size_t>{0});
    EXPECT_EQ(finished->built.rows[1].values, (Values{Value{Value::Text{"a b"}}}));
    EXPECT_TRUE(finished->parts[0].empty());
    EXPECT_EQ(finished->parts[1].size(), 1u);
}

TEST(Finish, FieldsPlacedTwoWaysAndRecords) {
    Forming whole, part;
    whole.elems.emplace_back().elem = Elem::Field{0};
    whole.lines.emplace_back(4, std::vector<Range>{{0, 1}});
    part.elems.emplace_back().elem = Elem::FieldKind{0, TokenKind::Url};
    part.lines.emplace_back(2, std::vector<Range>{{0, 1}});
    part.parts[0] = {"host"};
    auto tree = vesk::parser::parse("\\W:f");
    ASSERT_TRUE(tree.is_ok());
    const std::vector<std::string> names = {"f"};
    const std::vector<Given> givens(1);
    auto fields = fields_built(names, givens, std::vector{part, whole}, *tree);
    ASSERT_TRUE(fields.is_err());
    EXPECT_EQ(fields.error().display(), "line 5 places f other than a line of its shape does");
    Forming other = part;
    other.parts[0] = {"path"};
    fields = fields_built(names, givens, std::vector{part, other}, *tree);
    ASSERT_TRUE(fields.is_err());
    EXPECT_EQ(fields.error().display(), "line 3 places f other than a line of its shape does");
    other.parts[0] = {"path", "host"};
    fields = fields_built(names, givens, std::vector{part, other}, *tree);
    ASSERT_TRUE(fields.is_ok());
    EXPECT_EQ((*fields)[0].accessor, std::optional<std::string>{"host"});

    // Records: a starting field opens one; a part without it joins the open record; a part
    // before any record and a line no shape holds are dropped.
    std::vector<Field> fs(2);
    fs[0].name = "id";
    fs[0].starts_record = true;
    fs[1].name = "msg";
    auto text = [](const char* t) { return std::optional<Value>{Value{Value::Text{t}}}; };
    const std::vector<Row> rows = {{0, "", {}}, {0, "", {}}, {std::nullopt, "", {}}, {0, "", {}}};
    const std::vector<std::vector<Values>> parts = {
        {{std::nullopt, text("lost")}}, {{text("1"), text("a")}}, {{text("2"), std::nullopt}}, {{std::nullopt, text("b")}}};
    const std::vector<Record> records = records_of(fs, rows, std::vector<size_t>{0, 1, 2, 3}, parts);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].lines, (std::vector<size_t>{1, 3}));
    EXPECT_EQ(records[0].values, (Values{text("1"), text("a")}));
    fs[0].starts_record = false;
    EXPECT_EQ(records_of(fs, rows, std::vector<size_t>{0, 1, 3}, parts).size(), 3u);
}

// ---- Near merge ----------------------------------------------------------------------------------

Forming kinds_forming(std::vector<Elem> elems) {
    Forming f;
    f.elems = std::move(elems);
    return f;
}

TEST(Near, AlignmentSkipsOnlyLiteralKinds) {
    const Elem word{Elem::Kind{TokenKind::Word}}, colon{Elem::Kind{TokenKind::Punct}}, field{Elem::Field{0}};
    const Forming a = kinds_forming({word, colon, field}), b = kinds_forming({word, field});
    using L = std::vector<std::optional<std::string>>;
    auto show = [](const std::optional<Alignment>& al) {
        if (!al) return std::string("none");
        std::vector<std::string> out;
        for (const auto& [x, y] : *al)
            out.push_back(fmt::format("{}:{}", x ? std::to_string(*x) : "-", y ? std::to_string(*y) : "-"));
        return fmt::format("{}", fmt::join(out, " "));
    };
    EXPECT_EQ(show(aligned_skipping(a, L{"error", ":", {}}, b, L{"ERROR", {}})), "0:0 1:- 2:1");
    EXPECT_EQ(show(aligned_skipping(a, L{"error", {}, {}}, b, L{"ERROR", {}})), "none");  // no literal: no skip
    EXPECT_EQ(show(aligned_skipping(a, L{"error", ":", {}}, b, L{{}, {}})), "none");      // literal against none
    EXPECT_EQ(show(aligned_skipping(b, L{"x", {}}, a, L{"x", ":", {}})), "none");         // not longer
    // Matching is preferred to skipping wherever both complete.
    const Forming c = kinds_forming({colon, colon, field}), d = kinds_forming({colon, field});
    EXPECT_EQ(show(aligned_skipping(c, L{":", ":", {}}, d, L{":", {}})), "0:0 1:- 2:1");
}

TEST(Near, MergesStandOnlyWhenTheBuildFinishes) {
    const Ask near{{"error: disk {d:sda} full", "ERROR disk {d:sdb} full"}};
    auto built = build(request_of(near));
    ASSERT_TRUE(built.is_ok()) << built.error().display();
    EXPECT_EQ(built->pattern, "^ (?orbit:case \"error\") \":\"? \"disk\" (\\W):d \"full\" ~<($ .)");
    ASSERT_EQ(built->shapes.size(), 1u);
    EXPECT_EQ(built->shapes[0].lines, (std::vector<size_t>{0, 1}));

    // The merged shape would match the counter-example, so the shapes stay apart.
    Ask blocked = near;
    blocked.against = {"Error disk sdc full"};
    built = build(request_of(blocked));
    ASSERT_TRUE(built.is_ok()) << built.error().display();
    EXPECT_EQ(built->shapes.size(), 2u);

    // Different kinds where a literal is missing: nothing to skip, nothing merged.
    EXPECT_EQ(pattern_of({{"up {d:sda} 5", "up {d:sdb} 7", "up {d:sdc}"}}),
              "^ \"up\" (\\W):d \\N ~<($ .) | ^ \"up\" (\\W):d ~<($ .)");
}

}  // namespace

}  // namespace test_infer_finish
