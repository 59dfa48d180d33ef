#include "io/file_window.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "scan/records.h"
#include "io/encoding.h"
#include "support/utf_fixtures.h"

namespace test_file_window {

using namespace vesk::window;
using vesk::files::IoError;
using vesk::files::OpenFile;
using vesk::files::ReadCount;

namespace {

namespace fs = std::filesystem;

class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "vesk-file-window-XXXXXX").string();
        path_ = mkdtemp(pattern.data());
    }
    ~TempDir() { fs::remove_all(path_); }
    std::string write(const std::string& name, const std::string& bytes) const {
        const std::string p = path_ + "/" + name;
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

UnitCut line_unit() { return {UnitCut::Road::Line, nullptr}; }
UnitCut paragraph_unit() { return {UnitCut::Road::Paragraph, vesk::records::paragraphs}; }
// A unit of the whole-file road: each record one line, so its windows differ from nothing but
// the road that reads them.
UnitCut other_unit() { return {UnitCut::Road::Other, vesk::records::lines}; }

Select head(uint64_t n) { return Select{Head{n}}; }
Select tail(uint64_t n) { return Select{Tail{n}}; }
Select range(std::optional<uint64_t> from, std::optional<uint64_t> to) { return Select{Range{from, to}}; }

std::string show(const Select& s) {
    if (auto* h = std::get_if<Head>(&s.part)) return "head " + std::to_string(h->n);
    if (auto* t = std::get_if<Tail>(&s.part)) return "tail " + std::to_string(t->n);
    const Range& r = std::get<Range>(s.part);
    return "range " + (r.from ? std::to_string(*r.from) : "") + ".." + (r.to ? std::to_string(*r.to) : "");
}

struct Encoded {
    const char* name;
    std::string (*write)(const std::string& utf8);
};

const Encoded k_encodings[] = {
    {"utf-8", [](const std::string& t) { return t; }},
    {"utf-8 mark", [](const std::string& t) { return "\xEF\xBB\xBF" + t; }},
    {"utf-16le mark", [](const std::string& t) { return "\xFF\xFE" + fixtures::utf16(t, false); }},
    {"utf-16be mark", [](const std::string& t) { return "\xFE\xFF" + fixtures::utf16(t, true); }},
    {"utf-32le mark", [](const std::string& t) { return std::string("\xFF\xFE\0\0", 4) + fixtures::utf32(t, false); }},
    {"utf-32be mark", [](const std::string& t) { return std::string("\0\0\xFE\xFF", 4) + fixtures::utf32(t, true); }},
    {"utf-16le", [](const std::string& t) { return fixtures::utf16(t, false); }},
    {"utf-16le mark, odd byte", [](const std::string& t) { return "\xFF\xFE" + fixtures::utf16(t, false) + "x"; }},
};

// Texts whose windows cross the readers' corners: no final line feed, blank runs between
// paragraphs, CRLF, U+0A0D (whose UTF-16LE bytes are 0D 0A), supplementary characters (a
// surrogate pair is split by a 65,536-byte chunk in the long ones), and lines and paragraphs
// longer than a block.
std::vector<std::string> texts() {
    std::vector<std::string> out = {
        "",
        "a",
        "a\nb\nc",
        "a\nb\nc\n",
        "\n\n",
        "one\r\ntwo\r\n\r\nthree\r\n",
        "p one\nstill one\n\n  \np two\n\n\np three\nend",
        "\xE0\xA8\x8D\n\xE0\xA8\x8D\xE0\xA8\x8D\n\xE0\xA8\x8D",  // U+0A0D lines
        "x\xF0\x9F\x98\x80\n\xC3\xA9t\xC3\xA9\n\n\xE2\x82\xAC 5\n",
    };
    std::string emoji = "x";
    for (int i = 0; i < 40000; ++i) emoji += i % 1000 == 999 ? "\n" : "\xF0\x9F\x98\x80";
    out.push_back(emoji);
    std::string log;
    for (int i = 0; i < 6000; ++i) {
        log += "2024-01-0" + std::to_string(i % 9 + 1) + " host" + std::to_string(i) + " message " +
               std::string(static_cast<size_t>(i % 37), 'x') + "\n";
        if (i % 700 == 0) log += "\n";
    }
    out.push_back(log);
    out.push_back(std::string(70000, 'w') + "\n" + std::string(140000, 'z') + "\n\n" + std::string(90000, 'q'));
    return out;
}

std::string read_window_of(const std::string& path, const Select& select, const UnitCut& unit, ReadCount* count = nullptr) {
    auto opened = OpenFile::open(path);
    EXPECT_TRUE(opened.is_ok()) << path;
    if (!opened.is_ok()) return {};
    opened->file().count = count;
    auto window = read_window(opened->file(), select, unit);
    EXPECT_TRUE(window.is_ok()) << window.error().display();
    return window.is_ok() ? *window : std::string();
}

}  // namespace

// Every road (forward, backward, decoding, whole-file) must give the window that the same
// selection gives over the file's whole decoded text in memory.
TEST(FileWindow, AgreesWithTheInMemoryWindowOfTheDecodedText) {
    TempDir dir;
    const Select selections[] = {head(0), head(1),  head(2),  head(5),    head(UINT64_MAX), tail(0),
                                 tail(1), tail(2),  tail(5),  tail(4000), tail(UINT64_MAX), range(1, 1),
                                 range(2, 3), range(3, std::nullopt), range(std::nullopt, 2), range(700, 1400),
                                 range(100000, std::nullopt)};
    const UnitCut units[] = {line_unit(), paragraph_unit(), other_unit()};
    const char* unit_names[] = {"line", "paragraph", "other"};
    const std::vector<std::string> all = texts();
    for (size_t t = 0; t < all.size(); ++t) {
        for (const Encoded& enc : k_encodings) {
            const std::string bytes = enc.write(all[t]);
            const std::string path = dir.write("t", bytes);
            const std::string decoded = vesk::encoding::decode(bytes);
            for (const Select& select : selections) {
                for (size_t u = 0; u < 3; ++u) {
                    const ByteWindow w = range_of(decoded, select, units[u]);
                    const std::string want = decoded.substr(w.start, w.end - w.start);
                    ASSERT_EQ(read_window_of(path, select, units[u]), want)
                        << "text " << t << ", " << enc.name << ", " << show(select) << ", " << unit_names[u];
                }
            }
        }
    }
}

// Line windows of a large file read only what they need: the mark, a block or two around the
// window, never the file.
TEST(FileWindow, LineWindowsReadInProportionToTheWindow) {
    TempDir dir;
    std::string log;
    for (int i = 0; log.size() < (8u << 20); ++i) log += "2024-05-01T10:00:00Z host-" + std::to_string(i) + " GET /index ok\n";
    const std::string utf8 = dir.write("log8", log);
    const std::string utf16 = dir.write("log16", "\xFF\xFE" + fixtures::utf16(log, false));
    struct Case {
        const std::string* path;
        Select select;
        UnitCut unit;
        uint64_t most;  // bytes read
    };
    const Case cases[] = {
        // The mark's four bytes, then one block (a tail reads the last unit first).
        {&utf8, head(3), line_unit(), 4 + kFirstBlock},
        {&utf8, tail(3), line_unit(), 4 + 1 + kFirstBlock},
        {&utf8, range(1000, 1010), line_unit(), 4 + 3 * kFirstBlock},
        {&utf16, head(3), line_unit(), 4 + kFirstBlock},
        {&utf16, tail(3), line_unit(), 4 + 2 + kFirstBlock},
        {&utf16, range(1000, 1010), line_unit(), 4 + 8 * kFirstBlock},
    };
    for (const Case& c : cases) {
        ReadCount count;
        const std::string window = read_window_of(*c.path, c.select, c.unit, &count);
        EXPECT_EQ(std::count(window.begin(), window.end(), '\n'), std::get_if<Range>(&c.select.part) ? 11 : 3);
        EXPECT_LE(count.bytes, c.most) << *c.path << " " << show(c.select);
    }
}

// A paragraph tail reads back past blocks until its paragraph has a blank line before it, and no
// further than a doubling beyond that.
TEST(FileWindow, ParagraphTailReadsBackToItsParagraphStart) {
    TempDir dir;
    std::string text;
    for (int i = 0; i < 3000; ++i) text += "early paragraph line " + std::to_string(i) + "\n" + (i % 3 == 2 ? "\n" : "");
    std::string last;
    for (int i = 0; last.size() < 200000; ++i) last += "a long closing paragraph, line " + std::to_string(i) + "\n";
    text += "\n" + last;
    const std::string path = dir.write("p", std::string(4 << 20, '\n') + text);
    ReadCount count;
    EXPECT_EQ(read_window_of(path, tail(1), paragraph_unit(), &count), last);
    EXPECT_LE(count.bytes, 1 + 4 * last.size() + 4 * kFirstBlock);
}

// A tail is read backward from the size reported at opening; a file that does not end there (it
// grew or shrank since, or is a /proc file reporting 0) gives the window a whole read gives.
TEST(FileWindow, TailsOfFilesWhoseSizeIsWrongAreTheWholeReadsWindow) {
    TempDir dir;
    const Select selections[] = {tail(1), tail(2), tail(40)};
    const UnitCut units[] = {line_unit(), paragraph_unit()};
    const std::string before = "one\ntwo\n\nthree\nfour\n";
    const std::string utf16_mark = "\xFF\xFE";
    struct Change {
        const char* name;
        std::string after;  // what the file holds when the window is read
    };
    const Change changes[] = {
        {"grew", before + "five\n\nsix\nseven\n"},
        {"shrank", "one\ntwo\n"},
        {"emptied", ""},
    };
    for (const bool wide : {false, true}) {
        const auto encode = [&](const std::string& text) {
            return wide ? utf16_mark + fixtures::utf16(text, false) : text;
        };
        for (const Change& change : changes) {
            for (const Select& select : selections) {
                for (const UnitCut& unit : units) {
                    const std::string path = dir.write("changing", encode(before));
                    auto opened = OpenFile::open(path);
                    ASSERT_TRUE(opened.is_ok());
                    const std::string after = encode(change.after);
                    std::ofstream(path, std::ios::binary | std::ios::trunc) << after;
                    auto window = read_window(opened->file(), select, unit);
                    ASSERT_TRUE(window.is_ok()) << change.name << " " << window.error().display();
                    const std::string decoded = vesk::encoding::decode(after);
                    const ByteWindow w = range_of(decoded, select, unit);
                    EXPECT_EQ(*window, decoded.substr(w.start, w.end - w.start))
                        << change.name << (wide ? " utf-16 " : " ") << show(select);
                }
            }
        }
    }
    // The system reports 0 for /proc files; their text is read as a whole read reads it.
    auto opened = OpenFile::open("/proc/self/limits");
    if (opened.is_err()) GTEST_SKIP() << "no /proc here";
    ASSERT_EQ(opened->file().size, 0u);
    auto whole = vesk::files::read_rest(opened->file(), 0);
    ASSERT_TRUE(whole.is_ok());
    ASSERT_GT(std::count(whole->begin(), whole->end(), '\n'), 3);
    for (const Select& select : selections) {
        const ByteWindow w = range_of(*whole, select, line_unit());
        auto window = read_window(opened->file(), select, line_unit());
        ASSERT_TRUE(window.is_ok());
        EXPECT_EQ(*window, whole->substr(w.start, w.end - w.start)) << show(select);
    }
}

TEST(FileWindow, ErrorsOfOpeningAndReading) {
    TempDir dir;
    struct Case {
        std::string path;
        std::string display;
    };
    const std::string fifo = dir.path() + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const Case cases[] = {
        {dir.path() + "/missing", "No such file or directory (os error 2)"},
        {dir.path(), "Is a directory (os error 21)"},
        {fifo, "not a regular file (a named pipe)"},  // opened without blocking, then refused
        {"/dev/null", "not a regular file (a character device)"},
        {std::string("bad\0name", 8), "Invalid argument (os error 22)"},
    };
    for (const Case& c : cases) {
        auto opened = OpenFile::open(c.path);
        ASSERT_TRUE(opened.is_err()) << c.path;
        EXPECT_EQ(opened.error().display(), c.display);
    }

    const std::string path = dir.write("short", "abc");
    auto opened = OpenFile::open(path);
    ASSERT_TRUE(opened.is_ok());
    std::string out;
    auto read = vesk::files::read_exact_at(opened->file(), out, 4, 0);
    ASSERT_TRUE(read.is_err());
    EXPECT_EQ(read.error().display(), "failed to fill whole buffer");
    EXPECT_EQ(out, "");
    auto rest = vesk::files::read_rest(opened->file(), 1);
    ASSERT_TRUE(rest.is_ok());
    EXPECT_EQ(*rest, "bc");
    EXPECT_EQ(vesk::files::read_path(path, 3).value_or("refused"), "abc");
    auto capped = vesk::files::read_path(path, 2);
    ASSERT_TRUE(capped.is_err());
    EXPECT_EQ(capped.error().display(), "File too large (os error 27)");
}

// The decoding reader hands out text however small the reads asked of it, a pair split between
// raw chunks decoded whole and what the end leaves (an odd byte, a lone high surrogate) settled.
TEST(FileWindow, DecodingReadsInSmallPieces) {
    TempDir dir;
    std::string text = "x";
    for (int i = 0; i < 20000; ++i) text += "\xF0\x9F\x98\x80";
    const std::string path = dir.write("d", "\xFF\xFE" + fixtures::utf16(text, false) + std::string("\x3D\xD8", 2) + "z");
    auto opened = OpenFile::open(path);
    ASSERT_TRUE(opened.is_ok());
    Decoding decoding(opened->file(), 2, vesk::encoding::Encoding::Utf16Le);
    std::string got;
    char piece[7];
    for (;;) {
        auto n = decoding.read(piece, sizeof piece);
        ASSERT_TRUE(n.is_ok());
        if (*n == 0) break;
        got.append(piece, *n);
    }
    EXPECT_EQ(got, text + "\xEF\xBF\xBD");
}

}  // namespace test_file_window
