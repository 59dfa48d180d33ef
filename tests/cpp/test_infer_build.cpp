// Field build records and results: places and their meet, the reach merge, the case-blind
// comparison, element and body equality, the build errors' texts, and the pattern file a build
// writes, read back through the shape set and the scan entry points.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "infer/build_records.h"
#include "infer/build_results.h"
#include "support/build_places.h"
#include "lang/parser.h"
#include "shapes/custom.h"
#include "scan/scan.h"

namespace test_infer_build {

namespace {

using namespace vesk::infer::build;
using vesk::infer::marks::Hint;
using vesk::token::TokenKind;

using namespace vesk::infer::build::testing;

// A meet of two parts of one token keeps the accessors both name, in the first operand's order:
// {host, first4} with {first4} leaves first4. With no shared accessor there is no meet. Token runs
// and lists meet only their exact equal, so tokens 1..3 against 1..2 gives none rather than the
// overlap.
TEST(BuildRecords, PlacesMeet) {
    const std::tuple<At, At, std::string> cases[] = {
        {part(3, {"host", "first4"}), part(3, {"first4"}), "part 3 first4"},
        {part(3, {"first4", "host"}), part(3, {"host", "first4"}), "part 3 first4,host"},  // the first's order
        {part(3, {"host"}), part(3, {"port"}), "none"},
        {part(3, {"host"}), part(4, {"host"}), "none"},
        {tokens(1, 3), tokens(1, 3), "tokens 1..3"},
        {tokens(1, 3), tokens(1, 2), "none"},
        {tokens(3, 4), part(3, {"host"}), "none"},
        {list(0, 5, {","}), list(0, 5, {","}), "list 0..5 ,"},
        {list(0, 5, {","}), list(0, 5, {";"}), "none"},
    };
    // The result is compared as shown text because equality on At is too coarse here: two parts of
    // one token are equal whatever accessors they carry, so a wrong accessor list would pass.
    for (const auto& [a, b, want] : cases) EXPECT_EQ(show(At::meet(a, b)), want) << show(a) << " / " << show(b);
    // Two parts of one token are one place whatever they read; a part covers its one token.
    EXPECT_EQ(part(3, {"host"}), part(3, {"port", "first2"}));
    // The run 3..4 and part 3 span the same single token but stay unequal, since the form of a
    // place counts as well as its extent.
    EXPECT_NE(tokens(3, 4), part(3, {"host"}));
    // Ranges are half-open: token 3 alone is {3, 4}.
    EXPECT_EQ(part(3, {"host"}).range(), (Range{3, 4}));
}

// Marked outranks Anchored, and Anchored outranks Missing, whichever side holds the stronger one
// in the mixed pairs listed. Between two Anchored values the kept side's 3 stands against the
// absorbed 1, so the lower index does not win.
TEST(BuildRecords, ReachMerge) {
    const Reach M{Reach::Marked{}}, X{Reach::Missing{}};
    auto A = [](size_t i) { return Reach{Reach::Anchored{i}}; };
    const std::tuple<Reach, Reach, Reach> cases[] = {
        {M, X, M}, {X, M, M}, {A(3), M, M}, {A(3), A(1), A(3)}, {X, A(1), A(1)}, {A(2), X, A(2)}, {X, X, X},
    };
    // merge_reach works on vectors; wrapping each value in a vector of one isolates the rule for a
    // single pair.
    for (const auto& [kept, absorbed, want] : cases) EXPECT_EQ(merge_reach({kept}, {absorbed}), std::vector<Reach>{want});
}

TEST(BuildRecords, CaseBlindComparison) {
    EXPECT_TRUE(fold_eq("GET", "get"));
    EXPECT_TRUE(fold_eq("ΟΔΟΣ", "οδος"));    // a final capital sigma lowers to the final form
    // The right side is already lower case and keeps its medial sigma at the end, while the left
    // lowers to a final sigma, so the two differ.
    EXPECT_FALSE(fold_eq("ΟΔΟΣ", "οδοσ"));
    EXPECT_TRUE(fold_eq("İ", "i̇"));          // the mapping may change the length
    // Lowering leaves the sharp s alone and turns the right side into "strasse"; full case folding
    // would have made both sides equal.
    EXPECT_FALSE(fold_eq("straße", "STRASSE"));  // a lower-case mapping, not a case folding
    EXPECT_FALSE(fold_eq("get", "got"));
}

TEST(BuildRecords, ElementsAndBodies) {
    const Elem word{Elem::Kind{TokenKind::Word}};
    EXPECT_EQ(word, (Elem{Elem::Kind{TokenKind::Word}}));
    EXPECT_NE(word, (Elem{Elem::Kind{TokenKind::Number}}));
    EXPECT_NE((Elem{Elem::List{{","}, 1}}), (Elem{Elem::List{{";"}, 1}}));

    Body inner{{Elem{Elem::Field{5}}}, {std::nullopt}, {","}};
    Elem repeat{Elem::Repeat{inner}};
    Elem copy = repeat;  // a deep copy: changing it leaves the original alone
    // The edit goes through the copy's body; if copy and original shared one body, the separators
    // of repeat would change too and the next two checks would fail.
    std::get<Elem::Repeat>(copy.elem).body->separators = {";"};
    EXPECT_NE(copy, repeat);
    EXPECT_EQ(std::get<Elem::Repeat>(repeat.elem).body->separators, std::vector<std::string>{","});
    // A Repeat built afresh from inner equals the first one, so equality goes by the body's
    // content and not by which object holds it.
    EXPECT_EQ(repeat, (Elem{Elem::Repeat{inner}}));

    const std::vector<Elem> elems{word, Elem{Elem::Field{2}}, repeat, Elem{Elem::List{{","}, 3}},
                                  Elem{Elem::FieldKind{4, TokenKind::Ip}}};
    // The plain word adds nothing, while Field, List and FieldKind each give their index, in
    // element order. The Field 5 inside the repeat is left out: fields does not descend into a
    // nested body.
    EXPECT_EQ(Body::fields(elems), (std::vector<size_t>{2, 3, 4}));
}

TEST(BuildResults, ErrorTexts) {
    using B = BuildError;
    // In ReadsOtherwise the first value is what stands in the line and the second what the pattern
    // read. An absent value prints as "nothing" and a list joins with commas; the two cases leave
    // opposite sides empty, so swapping them would show.
    const std::pair<B, std::string> cases[] = {
        {B{B::NoTokens{}}, "no line holds a token to build a pattern from"},
        {B{B::NotAName{"1x"}}, "`1x` is not a field name: a name is a letter or `_`, then letters, digits and `_`"},
        {B{B::ValueNowhere{"port", "22"}},
         "no line holds `22`, a value of port, as whole tokens or as a part an accessor reads"},
        {B{B::ValueTwice{"port", "22", 0}},
         "line 1 holds `22`, a value of port, more than once and no line of its shape says which is the field; mark it "
         "in one line"},
        {B{B::ListUneven{"tag", 1}},
         "line 2 marks tag several times; a list needs whole tokens for each value and the same words between each "
         "two"},
        {B{B::MarkInsidePart{"host", 2}},
         "line 3 marks inside host, which takes part of a token or several values; a mark holding marks takes whole "
         "tokens, once in a line"},
        {B{B::RecordsDiffer{"rec", 0}},
         "line 1 repeats the record rec begins, and its records differ: each marks the same fields in the same order, "
         "as whole tokens, with the same words between each record and the next"},
        {B{B::PartUnread{"x", 4}},
         "line 5 marks x across part of a token no accessor reads; mark whole tokens, or a part an accessor names"},
        {B{B::SameText{"a", "b", 0}}, "a and b claim the same text in line 1"},
        {B{B::PlacedOtherwise{"ip", 1}}, "line 2 places ip other than a line of its shape does"},
        {B{B::NotOfType{"n", "x1", 0, Hint::Double}}, "line 1 types n as [double], and `x1` does not read as one"},
        {B{B::NotParsed{"\\N {", "oops"}}, "the built pattern `\\N {` does not parse: oops"},
        {B{B::Unmatched{"\\N", 0}}, "the built pattern `\\N` does not match line 1 whole"},
        {B{B::ReadsOtherwise{Value{Value::Text{"42"}}, std::nullopt, "n", "\\N", 0}},
         "the built pattern `\\N` reads n from line 1 as nothing where it stands as `42`"},
        {B{B::ReadsOtherwise{std::nullopt, Value{Value::List{{"a", "b"}}}, "n", "\\W+", 2}},
         "the built pattern `\\W+` reads n from line 3 as `a,b` where it stands as nothing"},
        {B{B::CounterMatched{"\\N", 2}},
         "the built pattern `\\N` still matches counter-example 3; nothing the lines have in common tells them apart"},
        {B{B::MintRefused{"shape kb = `KB[0-9]{7}`", "taken"}},
         "the minted `shape kb = `KB[0-9]{7}`` cannot be declared: taken"},
    };
    for (const auto& [e, text] : cases) EXPECT_EQ(e.display(), text);
}

// The hint is derived from the type, so the two cannot disagree. PatternFileReadsBack depends on
// that when it compares both with the marks read from the file.
Field field(std::string name, std::string tmpl, std::optional<std::string> type = {}, bool starred = false,
            std::optional<std::string> accessor = {}) {
    Field f;
    f.name = std::move(name);
    f.template_ref = std::move(tmpl);
    f.type = type;
    f.hint = type ? Hint::parse(*type) : uint8_t{Hint::None};
    f.starts_record = starred;
    f.accessor = std::move(accessor);
    return f;
}

// Three example lines, one without a token, in two shapes; two counter-examples.
Built two_shapes() {
    Built b;
    b.pattern = R"(^ "GET" \I:ip $ \N:port | ^ "user" \Q \W:user.first $ \N:port)";
    b.fields = {field("ip", "${ip}"), field("port", "${port}", "Int32", true), field("user.first", "${user.first}", {}, false, "upper")};
    b.fields[2].parent = 1;
    // Shapes and rows point at each other by index: shape 0 lists row 0 and shape 1 lists row 2,
    // while those rows name shapes 0 and 1. Change both sides together. Row 1 has no token, so it
    // belongs to no shape.
    b.shapes = {Shape{R"(^ "GET" \I:ip $ \N:port)", {0}, {}}, Shape{R"(^ "user" \Q \W:user.first $ \N:port)", {2}, {}}};
    b.rows = {Row{0, "GET 10.0.0.1 80", {}}, Row{std::nullopt, "   ", {}}, Row{1, "user \"a\\b\"\tc 22", {}}};
    // The newline inside this counter-example must be escaped in the written file, or it would
    // split the test line in two.
    b.against = {"GET x 80", "line\none\r"};
    return b;
}

TEST(BuildResults, PatternFile) {
    const Built b = two_shapes();
    // The header counts 2 lines out of 3 rows, and the accepts list skips the blank one, because
    // only rows with a shape count. In the test strings quotes, backslashes, tabs and newlines are
    // escaped, while the carriage return is written as it is. A field reads as type in brackets,
    // name, star for a record start, then accessor: {[Int32]port*}.
    EXPECT_EQ(b.file(),
              "# Built by vesk infer from 2 lines in 2 shapes; `extract` names every shape in order.\n"
              "let extract_1 = ^ \"GET\" \\I:ip $ \\N:port\n"
              "let extract_2 = ^ \"user\" \\Q \\W:user.first $ \\N:port\n"
              "let extract = \\{extract_1} | \\{extract_2}\n"
              "fields extract {ip} {[Int32]port*} {user.first:upper}\n"
              "test extract accepts \"GET 10.0.0.1 80\" \"user \\\"a\\\\b\\\"\\tc 22\" rejects \"GET x 80\" "
              "\"line\\none\r\"\n");

    // The sparse case: one row gives the singular "1 line", no fields leave "fields extract " with
    // its trailing space, and no counter-examples drop the rejects clause. Shapes without rows
    // still get a let each.
    Built one;
    one.shapes = {Shape{R"(\W)", {0}, {}}, Shape{R"(\N)", {}, {}}, Shape{R"(\I)", {}, {}}};
    one.rows = {Row{0, "a", {}}};
    // Unanchored shapes are joined with || where the anchored ones of two_shapes are joined with a
    // single |.
    one.unanchored = true;
    one.declarations = {"shape kb = `KB[0-9]{7}`"};
    EXPECT_EQ(one.file(),
              "# Built by vesk infer from 1 line in 3 shapes; `extract` names every shape in order.\n"
              "shape kb = `KB[0-9]{7}`\n"
              "let extract_1 = \\W\nlet extract_2 = \\N\nlet extract_3 = \\I\n"
              "let extract = \\{extract_1} || \\{extract_2} || \\{extract_3}\n"
              "fields extract \n"
              "test extract accepts \"a\"\n");
}

TEST(BuildResults, ReportTemplateAndKeys) {
    // The separator is a backslash and the letter t, two characters rather than a real tab, and it
    // stands only between templates.
    EXPECT_EQ(Built::format({field("ip", "${ip}"), field("port", "${port}")}), "${ip}\\t${port}");
    EXPECT_EQ(Built::format({field("ip", "${ip}")}), "${ip}");
    EXPECT_EQ(Built::format({}), "");
    // The key is the part of the name after the dot, or the whole name when it has none.
    EXPECT_EQ(field("user.first", "").key(), "first");
    EXPECT_EQ(field("ip", "").key(), "ip");
}

// The lets of a written file declare into a shape set in file order, and the joined let finds
// every accepted line whole and no rejected one.
TEST(BuildResults, PatternFileReadsBack) {
    const Built b = two_shapes();
    vesk::custom::ShapeSet set;
    const std::string file = b.file();
    size_t lets = 0;
    for (size_t at = 0; at < file.size();) {
        // The loop needs the file to end in a newline: otherwise find would return npos, feed + 1
        // would wrap to 0 and reading would start over without end.
        const size_t feed = file.find('\n', at);
        const std::string_view line = std::string_view(file).substr(at, feed - at);
        at = feed + 1;
        if (line.starts_with("fields extract ")) {
            // The fields line reads back into the fields' own marks.
            auto marks = vesk::infer::marks::read_field_marks(line.substr(15));
            ASSERT_TRUE(marks) << marks.error();
            // The sizes must agree before the loop below indexes marks by the position of each
            // field.
            ASSERT_EQ(marks->size(), b.fields.size());
            for (size_t i = 0; i < b.fields.size(); ++i) {
                const Field& f = b.fields[i];
                EXPECT_EQ((*marks)[i], (vesk::infer::marks::FieldMark{f.name, f.type, f.accessor, f.starts_record, f.hint}));
            }
        }
        if (!line.starts_with("let ")) continue;
        auto declared = set.declare_let(line.substr(4));
        // File order matters, because extract refers to extract_1 and extract_2, which must
        // already be in the set.
        ASSERT_TRUE(declared) << line << ": " << declared.error().message;
        ++lets;
    }
    // Two shapes and the joined let make three; the count also catches a file in which no line
    // began with "let ".
    EXPECT_EQ(lets, 3u);
    // The parser gets the same set the lets went into, so that it can resolve the name extract.
    auto tree = vesk::parser::parse_full("\\{extract}", set);
    ASSERT_TRUE(tree) << tree.error().msg;
    for (const char* accepted : {"GET 10.0.0.1 80", "user \"a\\b\"\tc 22"})
        EXPECT_EQ(vesk::engine::scan_with_shapes(*tree, accepted, set).size(), 1u) << accepted;
    // These strings come from the Built value, not from the file's test line, which the loop
    // skips; the escaping of that line is checked in PatternFile alone.
    for (const std::string& rejected : b.against)
        EXPECT_TRUE(vesk::engine::scan_with_shapes(*tree, rejected, set).empty()) << rejected;
}

}  // namespace

}  // namespace test_infer_build
