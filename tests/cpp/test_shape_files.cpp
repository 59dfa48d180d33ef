// The shape-file reader (lines, comments, keywords, members, errors with their line numbers) and
// the test lines it reads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lang/ast.h"
#include "output/shape_file_checks.h"
#include "shapes/custom.h"

namespace test_shape_files {

using namespace vesk;
using custom::LibTest;
using custom::Member;
using custom::ShapeSet;

namespace {

// Folds the result into one string so a test can compare it with "ok"; when a read fails
// unexpectedly, the failed comparison then prints the reader's own message. Leaving members null
// also changes what is read: with no list to fill, a line that opens with no keyword is refused
// rather than taken as a pattern.
std::string read_error(ShapeSet& set, std::string_view text, std::vector<Member>* members = nullptr) {
    auto r = set.declare_lines(text, members, rewrite::shape_file_checks());
    return r ? "ok" : r.error().message;
}

std::vector<std::string> names_of(const std::vector<Member>& members) {
    std::vector<std::string> out;
    for (const Member& m : members) out.push_back(m.name);
    return out;
}

}  // namespace

// The text mixes CRLF and LF line ends and its last line has no line end at all, so the reader
// must strip the carriage return and still take the final line.
TEST(ShapeFileLines, DeclarationsCommentsAndLineEnds) {
    ShapeSet set;
    const std::string text =
        "# a comment, then a blank line\r\n"
        "\r\n"
        "   # an indented comment\r\n"
        "shape code = `[A-Z]{3}-[0-9]{2}`\r\n"
        "\u3000kind pair = \\{code} \"/\" \\{code}\r\n"  // ideographic space is White_Space too
        "let greeting = \"hello\" \\W  # '#' later in a line is not special\n"
        "shape-after tag = `#[a-z]{1,8}`\n"
        "test codes accepts \"ABC-12\" rejects \"abc\"";
    ASSERT_EQ(read_error(set, text), "ok");
    // Both shape and shape-after land in the one shapes list, in file order, and the after flag
    // tells them apart.
    ASSERT_EQ(set.shapes.size(), 2u);
    EXPECT_EQ(set.shapes[0].name, "code");
    EXPECT_FALSE(set.shapes[0].after);
    EXPECT_EQ(set.shapes[1].name, "tag");
    EXPECT_TRUE(set.shapes[1].after);
    // The kind pair is declared between the two shapes and takes id 1, which leaves 2 for tag
    // although it is the second shape.
    EXPECT_EQ(set.shapes[1].id, 2);  // shapes and kinds share one counter
    ASSERT_EQ(set.kinds.size(), 1u);
    EXPECT_EQ(set.kinds[0].id, 1);
    ASSERT_EQ(set.lets.size(), 1u);
    EXPECT_EQ(set.lets[0].name, "greeting");
    ASSERT_EQ(set.tests.size(), 1u);
    EXPECT_EQ(set.tests[0].line, 8u);
    EXPECT_EQ(set.tests[0].accepts, std::vector<std::string>{"ABC-12"});

    ShapeSet empty;
    EXPECT_EQ(read_error(empty, ""), "ok");
    EXPECT_EQ(read_error(empty, "\n\n# only comments\n   \n"), "ok");
    EXPECT_TRUE(empty.shapes.empty() && empty.lets.empty() && empty.tests.empty());
}

// The first line that fails ends the read. The cases check the error's wording and the text it
// quotes; the set at the end checks that earlier declarations survive.
TEST(ShapeFileLines, ErrorsNameTheirLineAndKeepWhatCameBefore) {
    struct Case {
        std::string text;
        std::string message;
        std::string declaration;
    };
    // The quoted declaration depends on how far the reader got: an unknown opening word quotes the
    // whole line without its indent, a known keyword quotes what follows it. The keyword runs up
    // to white space, so `let=` is one unknown word. Pattern errors count bytes from 0 within the
    // pattern text: in `\{later}` the name starts at byte 2.
    const Case cases[] = {
        {"Let x = \"a\"", "line 1: unknown declaration `Let`; a line opens with let, kind, shape, shape-after, test or rule",
         "Let x = \"a\""},
        {"let= \"a\"", "line 1: unknown declaration `let=`; a line opens with let, kind, shape, shape-after, test or rule",
         "let= \"a\""},
        // Blank and comment lines count.
        {"\n# c\nlet a = \"x\"\n\nshape b = x", "line 5: the pattern must be enclosed in backticks", "b = x"},
        {"kind k = \\{later}\nlet later = \"x\"",
         "line 1: pattern error at byte 2: unknown named atom \\{later}; it is neither a built-in, a declared shape, "
         "kind or sub-pattern, nor a library entry",
         "k = \\{later}"},
        {"test t accepts", "line 1: a test names at least one text it accepts, reads or rejects", "t accepts"},
        {"   indented = \"x\"", "line 1: unknown declaration `indented`; a line opens with let, kind, shape, "
                                "shape-after, test or rule", "indented = \"x\""},
    };
    for (const Case& c : cases) {
        ShapeSet set;
        auto r = set.declare_lines(c.text, nullptr, rewrite::shape_file_checks());
        ASSERT_TRUE(r.is_err()) << c.text;
        EXPECT_EQ(r.error().message, c.message) << c.text;
        EXPECT_EQ(r.error().declaration, c.declaration) << c.text;
    }

    ShapeSet set;
    EXPECT_EQ(read_error(set, "shape a = `x`\nlet b = \"y\"\ntest t accepts \"x\"\nkind c = \"z\"\nshape a = `y`"),
              "line 5: a shape or kind with that name exists");
    EXPECT_EQ(set.shapes.size(), 1u);
    EXPECT_EQ(set.lets.size(), 1u);
    EXPECT_EQ(set.tests.size(), 1u);
    EXPECT_EQ(set.kinds.size(), 1u);
}

TEST(ShapeFileLines, MembersOfAPatternSet) {
    ShapeSet set;
    std::vector<Member> members;
    const std::string text =
        "let greet = \"hello\" \\W\n"
        "# comment\n"
        "\\{greet} \"!\"\n"
        "shape code = `[A-Z]{3}`\n"
        "Let x\n"  // read as a pattern here: two words
        "let greet = \"bye\"\n";
    ASSERT_EQ(read_error(set, text, &members), "ok");
    EXPECT_EQ(names_of(members), (std::vector<std::string>{"greet", "3", "5", "greet"}));
    // Each let member is the let its line declared, not a later one of the same name.
    EXPECT_NE(members[0].pattern, members[3].pattern);
    EXPECT_EQ(members[3].pattern, set.lets.back().pattern);

    ShapeSet bad;
    std::vector<Member> some;
    auto r = bad.declare_lines("let a = \"x\"\n\"unclosed", &some, rewrite::shape_file_checks());
    ASSERT_TRUE(r.is_err());
    EXPECT_EQ(r.error().declaration, "\"unclosed");
    EXPECT_EQ(r.error().message, "line 2: pattern error at byte 9: unterminated quoted literal");
    EXPECT_EQ(names_of(some), std::vector<std::string>{"a"});
}

// Calls declare_test directly with the text that follows the keyword `test`, passing the line
// number by hand.
TEST(TestLines, WhatTheyRead) {
    struct Case {
        std::string rest;
        LibTest want;
    };
    // Clauses may come in any order and are gathered by kind: accepted texts, then (span, text)
    // pairs for reads, then rejected texts; the closing 7 is the line number passed in. A closing
    // quote ends a text by itself, so `"k=w"accepts` and `"a""b"` need no white space between
    // their parts.
    const Case cases[] = {
        {"iban accepts \"DE89 3704\" \"GB82\" rejects \"DE00\"", {"iban", {"DE89 3704", "GB82"}, {}, {"DE00"}, {}, 7}},
        {"kv reads \"v\" in \"k=v\" reads \"w\"\tin \"k=w\"accepts \"x\"",
         {"kv", {"x"}, {{"v", "k=v"}, {"w", "k=w"}}, {}, {}, 7}},
        {"q accepts \"say \\\"hi\\\" \\\\ \\n\\t#\"", {"q", {"say \"hi\" \\ \n\t#"}, {}, {}, {}, 7}},
        {"two accepts \"a\"\"b\"", {"two", {"a", "b"}, {}, {}, {}, 7}},
        {"9lives rejects \"x\"", {"9lives", {}, {}, {"x"}, {}, 7}},
        // A reads clause that never gets its span is dropped.
        {"r reads accepts \"x\"", {"r", {"x"}, {}, {}, {}, 7}},
        // No-break space between clauses separates like any other white space.
        {"nb accepts\u00a0\"x\"", {"nb", {"x"}, {}, {}, {}, 7}},
    };
    for (const Case& c : cases) {
        ShapeSet set;
        auto r = set.declare_test(c.rest, 7);
        ASSERT_TRUE(r.is_ok()) << c.rest << ": " << r.error().message;
        ASSERT_EQ(set.tests.size(), 1u);
        EXPECT_EQ(set.tests[0], c.want) << c.rest;
    }
}

// These messages carry no `line N:` opening, because that is put in front by declare_lines, which
// is not used here.
TEST(TestLines, Refusals) {
    const std::string expected = "expected `test NAME accepts \"text\"... rejects \"text\"...`";
    // A lone name is well formed but tests nothing, so it gets another message than an empty or
    // hyphenated name. White space is needed between a clause word and its text, though not after
    // a closing quote. When a span is quoted back in a message its escapes are written again, as
    // in `"a\"b"`.
    const std::pair<std::string, std::string> cases[] = {
        {"", expected},
        {"bad-name accepts \"x\"", expected},
        {"t", "a test names at least one text it accepts, reads or rejects"},
        {"t accepts", "a test names at least one text it accepts, reads or rejects"},
        {"t \"x\"", "a text follows accepts, reads or rejects"},
        {"t accepts \"a\\rb\"", "unknown escape \\r in a test text; it reads \\\", \\\\, \\n and \\t"},
        {"t accepts \"a\\", "a backslash ends the test text"},
        {"t accepts \"open", "unterminated test text; it closes with a double quote"},
        {"t accepts \"", "unterminated test text; it closes with a double quote"},
        {"t reads \"s\" \"x\"", "`in` stands between the span \"s\" and the text it is read from"},
        {"t accepts \"x\" in \"y\"", "`in` follows the span a `reads` names"},
        {"t accepts\"x\"", "expected accepts, reads, rejects or a quoted text, found `accepts\"x\"`"},
        {"t reads \"s\"", "reads \"s\" names no text to read it from"},
        {"t reads \"a\\\"b\" in", "reads \"a\\\"b\" names no text to read it from"},
        // Cut short by the next clause: reported as at the end of the line.
        {"t reads \"s\" in accepts \"x\"", "reads \"s\" names no text to read it from"},
    };
    for (const auto& [rest, message] : cases) {
        ShapeSet set;
        auto r = set.declare_test(rest, 1);
        ASSERT_TRUE(r.is_err()) << rest;
        EXPECT_EQ(r.error().message, message) << rest;
        EXPECT_EQ(r.error().declaration, rest);
        // A refused line must add nothing, even when some of its clauses were read before the
        // fault was met.
        EXPECT_TRUE(set.tests.empty());
    }
}

TEST(TestLines, CopiedWithTheSet) {
    ShapeSet set;
    ASSERT_TRUE(set.declare_lines("test a accepts \"x\"", nullptr, rewrite::shape_file_checks()).is_ok());
    // The clone must own its tests: naming a source file in one and declaring another in the copy
    // may not show in the original. Reading a line leaves source_file unset, which is why the
    // original still has none.
    ShapeSet copy = set.clone();
    copy.tests[0].source_file = "lib/a.vesk";
    ASSERT_TRUE(copy.declare_lines("test b rejects \"y\"", nullptr, rewrite::shape_file_checks()).is_ok());
    EXPECT_EQ(set.tests.size(), 1u);
    EXPECT_FALSE(set.tests[0].source_file.has_value());
    EXPECT_EQ(copy.tests.size(), 2u);
}

}  // namespace test_shape_files
