// Example marks: the mark syntax, its failures and columns, marks across lines, type hints and
// field marks as a `fields` line writes them.
#include <gtest/gtest.h>

#include "shapes/marks.h"

namespace test_marks {

namespace {

using namespace vesk::infer::marks;

// The failure cases for a brace that opens no mark share this tail, and each puts its own column
// before it. The doubled backslash is C++ escaping, so the message itself shows one.
const std::string kOpensNoMark = "a { that opens no mark; a mark is {name:text}, and \\{ writes a literal brace";

// "text|name:start-end^parent*[type]" per mark, or the error as "column: message".
std::string read(std::string_view text) {
    auto r = parse(text);
    if (!r) return std::to_string(r.error().column) + ": " + r.error().message;
    std::string out = r->text;
    for (const Mark& m : r->marks) {
        out += "|" + m.name + ":" + std::to_string(m.start) + "-" + std::to_string(m.end);
        // The parent is an index into the same list of marks, not an offset. In {point:{x:12}
        // {y:7}} the outer mark is listed first, so x and y both print ^0.
        if (m.parent) out += "^" + std::to_string(*m.parent);
        if (m.starred) out += "*";
        // The hint prints as its number, right after the type as it was spelled. Int32 gives
        // [Int32]0, because Hint::Int is 0.
        if (m.type) out += "[" + *m.type + "]" + std::to_string(m.hint);
    }
    return out;
}

// Mark offsets are bytes into the text left once the mark syntax is removed, end excluded, while
// error columns count characters from 1. The two-byte é shows both: in "é {_x1:1\n2}" the mark
// starts at 3, yet the brace in "é{" is at column 2. The name ends at the first colon, so
// {t:12:30} holds 12:30.
TEST(Marks, Reading) {
    // With nested marks the error goes to the one actually at fault. In {a:{b:1} the single
    // closing brace belongs to b, so a is reported at column 1. In {n:{m:}} the empty inner mark
    // is reported, at column 4.
    const std::pair<std::string, std::string> cases[] = {
        {R"(a \{b\} c)", "a {b} c"},
        {R"(a \x b \\ c\)", R"(a \x b \ c\)"},
        {"{ip:10.0.0.1}", "10.0.0.1|ip:0-8"},
        {"at {t:12:30}", "at 12:30|t:3-8"},
        {"{point:{x:12} {y:7}}", "12 7|point:0-4|x:0-2^0|y:3-4^0"},
        {"{[Int32]n:5}", "5|n:0-1[Int32]0"},
        {"x {n*:5}", "x 5|n:2-3*"},
        {"{a:{b:\\}}}", "}|a:0-1|b:0-1^0"},
        {"é {_x1:1\n2}", "é 1\n2|_x1:3-6"},
        // Failures, at the column of the character they are about (characters, not bytes).
        {"{[]n:5}", "1: " + kOpensNoMark},
        {"{[int n:5}", "1: " + kOpensNoMark},
        {"{[in t]n:5}", "1: " + kOpensNoMark},
        {"{[2x]n:5}", "1: " + kOpensNoMark},
        {"x {n *:5}", "3: " + kOpensNoMark},
        {"x {1n:5}", "3: " + kOpensNoMark},
        {"x {n}", "3: " + kOpensNoMark},
        {"é{", "2: " + kOpensNoMark},
        {"{[integer]n:5}",
         "1: [integer] names no type a mark knows; write one of int, long, double, decimal, bool, char, string, "
         "datetime, timespan, guid, version, ipaddress, mailaddress or uri"},
        {"x {n:5", "3: the mark {n:...} is never closed with a }"},
        {"{a:{b:1}", "1: the mark {a:...} is never closed with a }"},
        {"{n:}", "1: the mark {n:} holds no text, so nothing says where the field stands"},
        {"{n:{m:}}", "4: the mark {m:} holds no text, so nothing says where the field stands"},
        {"a}", "2: a } that closes no mark; \\} writes a literal brace"},
        {"é}", "2: a } that closes no mark; \\} writes a literal brace"},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(read(text), want) << text;
}

// These offsets are bytes in the source, marks included, unlike a mark's start and end. The é
// takes bytes 0 and 1 and the space byte 2, so the braces stand at 3 and 8. In the text without
// marks, a and b would start at 3 and 5.
TEST(Marks, BraceOffsets) {
    auto r = scan("é {a:1 {b:2}}");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->braces, (std::vector<uint32_t>{3, 8}));
}

// Prints <text|marks> for each line kept, or "line:column: message" with the line counted from 0
// and the column from 1. Types are left out, so a case here cannot check them.
std::string read_lines(std::string_view text) {
    auto r = parse_lines(text);
    if (!r) return std::to_string(r.error().line) + ":" + std::to_string(r.error().column) + ": " + r.error().message;
    std::string out;
    for (const Marked& m : *r) {
        out += "<" + m.text;
        for (const Mark& k : m.marks) {
            out += "|" + k.name + ":" + std::to_string(k.start) + "-" + std::to_string(k.end);
            // This index counts within the line's own marks, since each line carries its own
            // copies.
            if (k.parent) out += "^" + std::to_string(*k.parent);
            if (k.starred) out += "*";
        }
        out += ">";
    }
    return out;
}

// Offsets start again on each line. In the starred record the star moves from rec to a, its first
// child, and the second line's marks carry none, so one record is still counted once. Without a
// child on the first non-blank line there is nowhere to put the star, which is an error.
TEST(Marks, ReadingLines) {
    const std::pair<std::string, std::string> cases[] = {
        // A mark over two lines is copied to each; blank lines go, a carriage return at a line's end too.
        {"{n:one\r\n\n  \ntwo}\r\n", "<one|n:0-3><two|n:0-3>"},
        // A starred record that spans lines begins at its first child on its first non-blank line.
        {"{rec*:\n  {a:1} b\nand   {c:2}}", "<  1 b|rec:0-5|a:2-3^0*><and   2|rec:0-7|c:6-7^0>"},
        // Each line's copies point at their parent's copy on that line.
        {"{p:x \n{q:y}}", "<x |p:0-2><y|p:0-1|q:0-1^0>"},
        {"{rec*:x\n{a:1}}",
         "0:1: the starred mark {rec*:...} spans lines, so its record begins at a mark inside it on its first line, "
         "and it holds none there"},
        {"ok\n  {rec*:x\ny}",
         "1:3: the starred mark {rec*:...} spans lines, so its record begins at a mark inside it on its first line, "
         "and it holds none there"},
        {"a\né {n:", "1:3: the mark {n:...} is never closed with a }"},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(read_lines(text), want) << text;
}

TEST(Marks, LineColumn) {
    EXPECT_EQ(line_column("ab\ncé{", 5, "m"), (LineMarkError{1, "m", 3}));
    EXPECT_EQ(line_column("{", 0, "m"), (LineMarkError{0, "m", 1}));
}

// Names match whatever their case, with white space around them dropped, the no-break space
// included. An unknown name gives Hint::None here, not an error.
TEST(Marks, Hints) {
    const std::pair<std::string_view, uint8_t> cases[] = {
        {"Int32", Hint::Int},
        {" \tsystem.int32 ", Hint::Int},
        {"system.numerics.biginteger", Hint::Int},
        {"SYSTEM.DOUBLE\u00a0", Hint::Double},
        {"decimal", Hint::Double},
        {"system.net.ipaddress", Hint::IpAddress},
        {"system.net.mail.mailaddress", Hint::MailAddress},
        {"System.DateTimeOffset", Hint::DateTime},
        {"Uri", Hint::Uri},
        {"integer", Hint::None},
        {"system.", Hint::None},
        {"", Hint::None},
        {"system.system.int32", Hint::None},  // one prefix only
    };
    for (const auto& [name, hint] : cases) EXPECT_EQ(Hint::parse(name), hint) << name;
    // Going back to a name loses the spelling: decimal and SYSTEM.DOUBLE both become Hint::Double,
    // which is named "double".
    EXPECT_EQ(Hint::name(Hint::Double), "double");
    EXPECT_EQ(Hint::name(Hint::MailAddress), "mailaddress");
}

// The initializers run name, type, accessor, starred, hint. Type and accessor are both optional
// strings side by side, so swapping them still compiles. The hint is not written out; the type
// text stands for it.
TEST(Marks, FieldMarkWritten) {
    const std::pair<FieldMark, std::string> cases[] = {
        {FieldMark{"user.first", std::nullopt, "upper", false, Hint::None}, "{user.first:upper}"},
        {FieldMark{"user.first", "int", std::nullopt, true, Hint::Int}, "{[int]user.first*}"},
        {FieldMark{"count", "int", "value", true, Hint::Int}, "{[int]count*:value}"},
        {FieldMark{"ip", std::nullopt, std::nullopt, false, Hint::None}, "{ip}"},
    };
    for (const auto& [mark, text] : cases) EXPECT_EQ(mark.written(), text);
}

// "name[type]hint*:accessor" per mark, or the error.
std::string read_fields(std::string_view text) {
    auto r = read_field_marks(text);
    // The error is already a whole message, with its column inside when it has one.
    if (!r) return r.error();
    std::string out;
    for (const FieldMark& m : *r) {
        out += "<" + m.name;
        if (m.type) out += "[" + *m.type + "]" + std::to_string(m.hint);
        if (m.starred) out += "*";
        if (m.accessor) out += ":" + *m.accessor;
        out += ">";
    }
    return out;
}

// Columns count characters: in "{a:é} {b" the open mark is at 7, where bytes would give 8. The
// accessor is all that follows the first colon, trimmed, so octet1-2:upper stays whole and a blank
// one is refused. White space between marks is optional, but a space inside a name or before the
// star is an error.
TEST(Marks, FieldsLineMarks) {
    // Starts with a space because each expected message quotes the whole mark just before it.
    const std::string no_name = " names no field; a name is alphanumerics and underscores, dots joining a field inside another";
    const std::pair<std::string, std::string> cases[] = {
        {"{ip} {[int]port*}{host:upper}", "<ip><port[int]0*><host:upper>"},
        {"{[Int32]count*: value }\t{user.first}", "<count[Int32]0*:value><user.first>"},
        {"{a:octet1-2:upper}", "<a:octet1-2:upper>"},
        {" {a} x {b}", "column 6: a fields line holds marks, {name}, {[type]name}, {name*} or {name:accessor}"},
        {"{a:é} {b", "column 7: the mark is never closed with a }"},
        {"é", "column 1: a fields line holds marks, {name}, {[type]name}, {name*} or {name:accessor}"},
        {"{a} {[int a}", "column 5: the [type] is never closed with a ]"},
        {"{[integer]a}",
         "column 1: [integer] names no type a mark knows; write one of int, long, double, decimal, bool, char, string, "
         "datetime, timespan, guid, version, ipaddress, mailaddress or uri"},
        {"{a b}", "column 1: {a b}" + no_name},
        {"{1a}", "column 1: {1a}" + no_name},
        {"{a..b}", "column 1: {a..b}" + no_name},
        {"{*}", "column 1: {*}" + no_name},
        {"{a *}", "column 1: {a *}" + no_name},
        {"{a:  }", "column 1: {a:  } names no accessor after its colon"},
        {"", "a fields line names at least one field"},
        {" \t ", "a fields line names at least one field"},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(read_fields(text), want) << text;
}

// Every field mark as a fields line writes it reads back equal.
TEST(Marks, WrittenFieldMarksReadBack) {
    // Each hint has to agree with its type text. Only the text is written, and reading works the
    // hint out again, so a mismatched pair would not come back equal.
    const std::vector<FieldMark> marks = {
        FieldMark{"user.first", std::nullopt, "upper", false, Hint::None},
        FieldMark{"count", "Int32", "value", true, Hint::Int},
        FieldMark{"ip", "System.Net.IPAddress", std::nullopt, false, Hint::IpAddress},
        FieldMark{"_x.y1", std::nullopt, std::nullopt, true, Hint::None},
    };
    std::string line;
    // The space left after the last mark is harmless, as the reader accepts white space around
    // marks.
    for (const FieldMark& m : marks) line += m.written() + " ";
    auto back = read_field_marks(line);
    // Must stop the test on failure, since the next line dereferences the result.
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, marks);
}

}  // namespace

}  // namespace test_marks
