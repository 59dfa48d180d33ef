// Edits applied to a file: the unified diff they make, and the file's bytes re-encoded around
// them. The re-encoding is checked against the plain road: decoding the new bytes must give the
// decoded text with the edits spliced in, whatever the file's encoding.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/panic.h"
#include "base/utf8.h"
#include "io/encoding.h"
#include "io/file_edit.h"

namespace test_file_edit {

namespace {

using vesk::files::Edit;

Edit edit(size_t start, size_t end, std::string replacement) { return Edit{std::move(replacement), start, end}; }

std::string numbered_lines(size_t n) {
    std::string text;
    for (size_t i = 0; i < n; ++i) text += "l" + std::to_string(i) + "\n";
    return text;
}

// The edit replacing the whole of line `line` (without its line feed) of numbered_lines.
Edit on_line(const std::string& text, size_t line, std::string replacement) {
    const std::string name = "l" + std::to_string(line) + "\n";
    const size_t at = line == 0 ? 0 : text.find("\n" + name) + 1;
    return edit(at, at + name.size() - 1, std::move(replacement));
}

std::string spliced(std::string_view text, const std::vector<Edit>& edits) {
    std::string out;
    size_t at = 0;
    for (const Edit& e : edits) {
        out.append(text.substr(at, e.start - at));
        out += e.replacement;
        at = e.end;
    }
    out.append(text.substr(at));
    return out;
}

TEST(UnifiedDiff, HunksJoinWithinTwiceTheContext) {
    const std::string text = numbered_lines(20);
    // Lines 5 and 12 lie within 2 * 3 + 1 of each other: one hunk.
    EXPECT_EQ(vesk::files::unified_diff("f.log", text, std::vector{on_line(text, 12, "L12"), on_line(text, 5, "L5")}, 3),
              "--- f.log\n+++ f.log\n@@ -3,14 +3,14 @@\n l2\n l3\n l4\n"
              "-l5\n+L5\n l6\n l7\n l8\n l9\n l10\n l11\n-l12\n+L12\n l13\n l14\n l15\n");
    // Lines 5 and 13 do not.
    EXPECT_EQ(vesk::files::unified_diff("f.log", text, std::vector{on_line(text, 5, "L5"), on_line(text, 13, "L13")}, 3),
              "--- f.log\n+++ f.log\n@@ -3,7 +3,7 @@\n l2\n l3\n l4\n-l5\n+L5\n l6\n l7\n l8\n"
              "@@ -11,7 +11,7 @@\n l10\n l11\n l12\n-l13\n+L13\n l14\n l15\n l16\n");
    // With no context, lines 2 and 3 share a hunk; 2 and 4 do not.
    const auto headers = [&](size_t a, size_t b) {
        const std::string d = vesk::files::unified_diff("f", text, std::vector{on_line(text, a, "x"), on_line(text, b, "y")}, 0);
        size_t count = 0;
        for (size_t at = d.find("@@ -"); at != std::string::npos; at = d.find("@@ -", at + 1)) ++count;
        return count;
    };
    EXPECT_EQ(headers(2, 3), 1u);
    EXPECT_EQ(headers(2, 4), 2u);
    EXPECT_EQ(vesk::files::unified_diff("f", text, std::vector<Edit>{}, 3), "");
}

TEST(UnifiedDiff, AnAddedLineShiftsLaterHunksAndTheEndsAreKept) {
    const std::string text = numbered_lines(12);
    EXPECT_EQ(vesk::files::unified_diff("f", text, std::vector{on_line(text, 0, "a\nb"), on_line(text, 10, "")}, 3),
              "--- f\n+++ f\n@@ -1,4 +1,5 @@\n-l0\n+a\n+b\n l1\n l2\n l3\n"
              "@@ -8,5 +9,5 @@\n l7\n l8\n l9\n-l10\n+\n l11\n");
    // A last line without a line feed ends its diff line with one and the marker line after it.
    EXPECT_EQ(vesk::files::unified_diff("f", "a\nb", std::vector{edit(2, 3, "B")}, 3),
              "--- f\n+++ f\n@@ -1,2 +1,2 @@\n a\n-b\n\\ No newline at end of file\n+B\n\\ No newline at end of file\n");
    // An edit spanning lines, and an insertion after the final line feed: an empty old range is
    // numbered by the line before it.
    EXPECT_EQ(vesk::files::unified_diff("f", "a\nb\nc\n", std::vector{edit(0, 3, "X"), edit(6, 6, "d\n")}, 0),
              "--- f\n+++ f\n@@ -1,2 +1,1 @@\n-a\n-b\n+X\n@@ -3,0 +3,1 @@\n+d\n");
    EXPECT_THROW((void)vesk::files::unified_diff("f", "ab", std::vector{edit(0, 2, ""), edit(1, 2, "")}, 3), vesk::Panic);
}

TEST(UnifiedDiff, OnlyChangedLinesAreRemovedAndAdded) {
    struct Case {
        const char* text;
        std::vector<Edit> edits;
        size_t context;
        const char* diff;  // after the two header lines
    };
    const Case cases[] = {
        // Two edits on the outer lines of four: the middle lines are context, not a change.
        {"a 1\nb x\nc y\nd 2\n", {edit(2, 3, "<1>"), edit(14, 15, "<2>")}, 3,
         "@@ -1,4 +1,4 @@\n-a 1\n+a <1>\n b x\n c y\n-d 2\n+d <2>\n"},
        // A replacement that gives the text back changes no line.
        {"a 1\nb 2\n", {edit(2, 3, "1"), edit(6, 7, "9")}, 3, "@@ -1,2 +1,2 @@\n a 1\n-b 2\n+b 9\n"},
        {"a 1\nb 2\n", {edit(2, 3, "1")}, 3, ""},
        // Line feeds put into lines: the lines after each stay context.
        {"k 1\nk 2\n", {edit(2, 3, "1\nadded"), edit(6, 7, "2\nadded")}, 3,
         "@@ -1,2 +1,4 @@\n k 1\n+added\n k 2\n+added\n"},
        // An edit over three lines that changes only the middle one.
        {"p\nq\nr\n", {edit(0, 5, "p\nQ\nr")}, 1, "@@ -1,3 +1,3 @@\n p\n-q\n+Q\n r\n"},
        // A line feed taken out joins two lines.
        {"a\nb\nc\n", {edit(1, 2, "")}, 0, "@@ -1,2 +1,1 @@\n-a\n-b\n+ab\n"},
        // Text added to a last line without a line feed, and into an empty text.
        {"a\nb", {edit(3, 3, "!")}, 0, "@@ -2,1 +2,1 @@\n-b\n\\ No newline at end of file\n+b!\n\\ No newline at end of file\n"},
        {"a\nb", {edit(3, 3, "\n")}, 0, "@@ -2,1 +2,1 @@\n-b\n\\ No newline at end of file\n+b\n"},
        {"", {edit(0, 0, "x\n")}, 3, "@@ -0,0 +1,1 @@\n+x\n"},
        // An unchanged last line without a line feed is context with its marker.
        {"a 1\nend", {edit(2, 3, "2")}, 1, "@@ -1,2 +1,2 @@\n-a 1\n+a 2\n end\n\\ No newline at end of file\n"},
    };
    for (const Case& c : cases) {
        const std::string got = vesk::files::unified_diff("f", c.text, c.edits, c.context);
        EXPECT_EQ(got, std::string(c.diff).empty() ? "" : std::string("--- f\n+++ f\n") + c.diff) << c.text;
    }
}

// Every file form the reader recognises, each holding characters of every UTF-8 length.
std::vector<std::string> encoded_files() {
    const std::string text = "a \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 z\n";
    std::string le16 = "\xFF\xFE", be16 = "\xFE\xFF", le32("\xFF\xFE\0\0", 4), be32("\0\0\xFE\xFF", 4);
    for (size_t i = 0; i < text.size();) {
        const auto d = vesk::utf8::decode_one_lossy(text, i);
        i += d.len;
        const uint32_t cp = d.cp;
        const auto put16 = [&](uint32_t u) {
            le16 += char(u & 0xFF), le16 += char(u >> 8);
            be16 += char(u >> 8), be16 += char(u & 0xFF);
        };
        if (cp >= 0x10000) put16(0xD800 + ((cp - 0x10000) >> 10)), put16(0xDC00 + ((cp - 0x10000) & 0x3FF));
        else put16(cp);
        for (int s = 0; s < 32; s += 8) le32 += char((cp >> s) & 0xFF);
        for (int s = 24; s >= 0; s -= 8) be32 += char((cp >> s) & 0xFF);
    }
    // An unpaired surrogate (read as U+FFFD), a UTF-32 value that is no character (read as
    // nothing) and a stray final byte must all survive, byte for byte, outside the edits.
    std::string le16_odd = le16 + std::string("\x00\xD8 \x00", 4) + "q";
    std::string le32_bad = le32 + std::string("\x00\x00\x11\x00", 4) + std::string("y\0\0\0", 4);
    return {text, "\xEF\xBB\xBF" + text, le16, be16, le32, be32, le16_odd, le32_bad};
}

TEST(EncodedEdits, DecodingTheNewBytesGivesTheSplicedText) {
    for (const std::string& raw : encoded_files()) {
        const std::string text = vesk::encoding::decode(raw);
        std::vector<size_t> bounds;  // every character boundary of the decoded text
        for (size_t i = 0; i <= text.size(); i += i < text.size() ? vesk::utf8::decode_one_lossy(text, i).len : 1)
            bounds.push_back(i);
        // Each single character replaced, emptied, or given a wider one in front of it.
        for (size_t b = 0; b + 1 < bounds.size(); ++b) {
            for (const std::vector<Edit>& edits :
                 {std::vector{edit(bounds[b], bounds[b + 1], "\xF0\x9F\x98\x81")}, std::vector{edit(bounds[b], bounds[b + 1], "")},
                  std::vector{edit(bounds[b], bounds[b], "\xC3\xA9"), edit(bounds.back(), bounds.back(), "!")}}) {
                const std::string out = vesk::files::encoded_edits(raw, edits);
                EXPECT_EQ(vesk::encoding::decode(out), spliced(text, edits)) << "file of " << raw.size() << " bytes, char " << b;
            }
        }
        // No edits give the file back byte for byte, and an edit keeps the bytes before and after it.
        EXPECT_EQ(vesk::files::encoded_edits(raw, {}), raw);
        const std::vector<Edit> first = {edit(0, 1, "A")};
        const std::string out = vesk::files::encoded_edits(raw, first);
        ASSERT_EQ(out.size(), raw.size());
        size_t differ = 0;
        for (size_t i = 0; i < raw.size(); ++i) differ += out[i] != raw[i];
        EXPECT_EQ(differ, 1u) << raw.size();
    }
}

}  // namespace

}  // namespace test_file_edit
