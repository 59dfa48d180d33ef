#include "io/window.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace test_window {

using namespace vesk::window;

namespace {

Select range(std::optional<uint64_t> from, std::optional<uint64_t> to) { return Select{Range{from, to}}; }
Select head(uint64_t n) { return Select{Head{n}}; }
Select tail(uint64_t n) { return Select{Tail{n}}; }

std::string cut(std::string_view text, ByteWindow w) { return std::string(text.substr(w.start, w.end - w.start)); }

}  // namespace

TEST(WindowParseRange, AcceptedForms) {
    struct Case {
        std::string text;
        Select want;
    };
    const Case cases[] = {
        {"3..7", range(3, 7)},
        {"  3 ..\t7 ", range(3, 7)},
        {"3..", range(3, std::nullopt)},
        {"..7", range(std::nullopt, 7)},
        {"7", range(7, 7)},
        {"+3..7", range(3, 7)},
        {"\xE2\x80\x83" "5\xE2\x80\x83", range(5, 5)},  // Unicode white space (em space) trimmed
        {"18446744073709551615", range(UINT64_MAX, UINT64_MAX)},
    };
    for (const Case& c : cases) {
        auto r = Select::parse_range(c.text);
        ASSERT_TRUE(r.is_ok()) << c.text << ": " << r.error();
        EXPECT_EQ(*r, c.want) << c.text;
    }
}

TEST(WindowParseRange, RefusedWithTheirMessages) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "\"\" names no record; write A..B, A.., ..B or A"},
        {"..", "\"..\" names no record; write A..B, A.., ..B or A"},
        {"  ", "\"  \" names no record; write A..B, A.., ..B or A"},
        {"0", "\"0\": records count from 1, so 0 names none"},
        {"0..4", "\"0..4\": records count from 1, so 0 names none"},
        {"..0", "\"..0\": records count from 1, so 0 names none"},
        {"7..3", "\"7..3\": the range starts at 7, after its end at 3"},
        {"1..2..3", "\"1..2..3\": \"2..3\" is not a record number (invalid digit found in string)"},
        {"-1", "\"-1\": \"-1\" is not a record number (invalid digit found in string)"},
        {"x", "\"x\": \"x\" is not a record number (invalid digit found in string)"},
        {"+", "\"+\": \"+\" is not a record number (invalid digit found in string)"},
        {"++3", "\"++3\": \"++3\" is not a record number (invalid digit found in string)"},
        {"18446744073709551616",
         "\"18446744073709551616\": \"18446744073709551616\" is not a record number (number too large to fit in "
         "target type)"},
        // The left piece is read first; the untrimmed text is quoted, the trimmed piece too.
        {" x..0\t", "\" x..0\\t\": \"x\" is not a record number (invalid digit found in string)"},
        {"0..x", "\"0..x\": records count from 1, so 0 names none"},
        {"a\"b", "\"a\\\"b\": \"a\\\"b\" is not a record number (invalid digit found in string)"},
    };
    for (const auto& [text, message] : cases) {
        auto r = Select::parse_range(text);
        ASSERT_TRUE(r.is_err()) << text;
        EXPECT_EQ(r.error(), message);
    }
}

TEST(WindowLines, SmallTexts) {
    struct Case {
        std::string text;
        Select select;
        std::string want;
    };
    const std::string abc = "a\nb\nc";
    const std::string abc_lf = "a\nb\nc\n";
    const Case cases[] = {
        {abc, head(2), "a\nb\n"},
        {abc, tail(1), "c"},
        {abc, tail(5), abc},
        {abc, head(9), abc},
        {abc, range(2, 2), "b\n"},
        {abc, range(1, 1), "a\n"},
        {abc, range(3, std::nullopt), "c"},
        {abc_lf, tail(1), "c\n"},
        {abc_lf, tail(3), abc_lf},
        {abc_lf, range(std::nullopt, 2), "a\nb\n"},
        {"\n\n\n", tail(1), "\n"},
        {"\n\n\n", head(2), "\n\n"},
        {"one line", tail(2), "one line"},
    };
    for (const Case& c : cases) EXPECT_EQ(cut(c.text, line_range(c.text, c.select)), c.want) << c.text;

    EXPECT_EQ(line_range(abc, range(4, std::nullopt)), (ByteWindow{5, 5}));  // empty, at the end
    EXPECT_EQ(line_range(abc, range(4, 9)), (ByteWindow{5, 5}));
    EXPECT_EQ(line_range(abc, head(0)), (ByteWindow{0, 0}));
    EXPECT_EQ(line_range(abc, tail(0)), (ByteWindow{5, 5}));
    EXPECT_EQ(line_range(abc_lf, tail(UINT64_MAX)), (ByteWindow{0, 6}));
    for (const Select& s : {head(0), head(3), tail(0), tail(2), range(1, 1), range(2, std::nullopt), range(std::nullopt, 5)})
        EXPECT_EQ(line_range("", s), (ByteWindow{0, 0}));
}

// The search-based line windows agree with windows read off an explicit list of lines.
TEST(WindowLines, AgreeWithAListOfLines) {
    std::mt19937 rng(7);
    const char alphabet[] = {'a', 'b', '\n', '\n', ' ', '\xC3', '\xA9'};
    for (int round = 0; round < 400; ++round) {
        std::string text;
        // Short texts, and some long enough for the vector kernels' blocks.
        const int len = static_cast<int>(round % 4 == 0 ? rng() % 300 : rng() % 24);
        for (int i = 0; i < len; ++i) text.push_back(alphabet[rng() % sizeof alphabet]);
        std::vector<size_t> ends;  // end offset of each line, its line feed included
        for (size_t i = 0; i < text.size(); ++i)
            if (text[i] == '\n') ends.push_back(i + 1);
        if (!text.empty() && text.back() != '\n') ends.push_back(text.size());
        const uint64_t lines = ends.size();
        auto end_of = [&](uint64_t k) { return k == 0 || lines == 0 ? size_t{0} : ends[std::min(k, lines) - 1]; };
        for (uint64_t n = 0; n < 12; ++n) {
            EXPECT_EQ(line_range(text, head(n)), (ByteWindow{0, end_of(n)})) << text << " head " << n;
            size_t from = n >= lines ? 0 : end_of(lines - n);
            if (n == 0) from = text.size();
            EXPECT_EQ(line_range(text, tail(n)), (ByteWindow{from, text.size()})) << text << " tail " << n;
            for (uint64_t m = n; m < 12; ++m) {
                if (n == 0) continue;
                size_t start = end_of(n - 1);
                if (n - 1 > lines) start = text.size();
                size_t end = std::max(start, end_of(m));
                EXPECT_EQ(line_range(text, range(n, m)), (ByteWindow{start, end})) << text << " " << n << ".." << m;
            }
        }
    }
}

TEST(WindowRecords, ChoosesRecordsAndTheirClosingLineFeed) {
    // Two paragraphs: records end before the line feed that closes their last line.
    const std::string text = "p one\nstill one\n\np two\n";
    const std::vector<RecordSpan> paragraphs = {{0, 15}, {17, 22}};
    EXPECT_EQ(cut(text, record_range(text, head(1), paragraphs)), "p one\nstill one\n");  // blank line left out
    EXPECT_EQ(cut(text, record_range(text, tail(1), paragraphs)), "p two\n");
    EXPECT_EQ(cut(text, record_range(text, tail(3), paragraphs)), text);
    EXPECT_EQ(cut(text, record_range(text, range(2, std::nullopt), paragraphs)), "p two\n");
    EXPECT_EQ(cut(text, record_range(text, range(std::nullopt, 2), paragraphs)), text);
    EXPECT_EQ(record_range(text, range(5, 9), paragraphs), (ByteWindow{0, 0}));
    EXPECT_EQ(record_range(text, head(0), paragraphs), (ByteWindow{0, 0}));
    EXPECT_EQ(record_range(text, tail(0), paragraphs), (ByteWindow{text.size(), text.size()}));
    EXPECT_EQ(record_range(text, head(1), {}), (ByteWindow{0, 0}));
    EXPECT_EQ(record_range(text, tail(1), {}), (ByteWindow{text.size(), text.size()}));

    // Records need not be ordered by end: the window reaches the greatest end among those chosen.
    const std::string nested = "abcdefgh";
    const std::vector<RecordSpan> overlapping = {{0, 6}, {2, 4}, {5, 8}};
    EXPECT_EQ(record_range(nested, range(1, 2), overlapping), (ByteWindow{0, 6}));
    EXPECT_EQ(record_range(nested, range(2, 2), overlapping), (ByteWindow{2, 4}));
    // A record at the very end takes no line feed beyond the text.
    EXPECT_EQ(record_range(nested, tail(1), overlapping), (ByteWindow{5, 8}));
}

TEST(WindowRecords, WholeCharactersMoveEndsInsideACharacterBack) {
    struct Case {
        std::string text;
        std::vector<RecordSpan> in, want;
    };
    // "é" is C3 A9, "€" is E2 82 AC, "😀" is F0 9F 98 80.
    const Case cases[] = {
        // Cuts after the first byte of a character go back to its start; a record inside one
        // character disappears.
        {"\xC3\xA9\xC3\xA9", {{0, 1}, {1, 3}, {3, 4}}, {{0, 2}, {2, 4}}},
        {"a\xE2\x82\xAC" "b", {{0, 2}, {2, 3}, {3, 5}}, {{0, 1}, {1, 5}}},
        {"\xF0\x9F\x98\x80x", {{0, 3}, {3, 5}}, {{0, 5}}},
        // Ends on character boundaries, empty records and the text's end stay as they are.
        {"ab\xC3\xA9", {{0, 2}, {2, 2}, {2, 4}}, {{0, 2}, {2, 2}, {2, 4}}},
        // Stray continuation bytes and cut sequences are not characters: cut as they are.
        {"a\x80\x80" "b", {{0, 2}, {2, 4}}, {{0, 2}, {2, 4}}},
        {"\xC3" "a\xA9", {{0, 1}, {1, 2}, {2, 3}}, {{0, 1}, {1, 2}, {2, 3}}},
        {"\xE2\x82", {{0, 1}, {1, 2}}, {{0, 1}, {1, 2}}},
        {"\xED\xA0\x80", {{0, 2}, {2, 3}}, {{0, 2}, {2, 3}}},  // a surrogate is not UTF-8
    };
    for (const Case& c : cases) {
        std::vector<RecordSpan> got = c.in;
        whole_characters(c.text, got);
        ASSERT_EQ(got.size(), c.want.size()) << testing::PrintToString(c.text);
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].start, c.want[i].start) << testing::PrintToString(c.text) << " record " << i;
            EXPECT_EQ(got[i].end, c.want[i].end) << testing::PrintToString(c.text) << " record " << i;
        }
    }
}

}  // namespace test_window
