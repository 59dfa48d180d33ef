/*
 * Checks how a text is cut into records, in two stages: a unit name is parsed into a RecordUnit,
 * then records::records turns that unit and a text into byte ranges. Ranges are compared as start
 * and end pairs with the end exclusive. Pattern units are built by hand from a parsed pattern
 * instead of a name. The last test passes paragraph records on to window::record_range, which
 * needs the same text the records were cut from.
 */
#include "scan/records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "io/window.h"
#include "lang/parser.h"
#include "lang/supertoken.h"
#include "shapes/custom.h"
#include "token/lexer.h"

namespace test_records {

using namespace vesk;
using records::Record;
using records::RecordUnit;

namespace {

using Pairs = std::vector<std::pair<size_t, size_t>>;

Pairs pairs(const std::vector<Record>& rs) {
    Pairs out;
    for (const Record& r : rs) out.emplace_back(r.start, r.end);
    return out;
}

// A name that fails to parse is recorded as a failure before the empty result is returned, so a
// case that expects no records cannot pass by way of a bad name.
Pairs cut(std::string_view name, std::string_view text) {
    auto unit = RecordUnit::parse(name);
    EXPECT_TRUE(unit.is_ok()) << name;
    if (!unit.is_ok()) return {};
    return pairs(records::records(*unit, text));
}

// The "(accepted)" result differs from every refusal, so a text that parses when it should not
// shows up as a plain mismatch.
std::string parse_error(std::string_view text) {
    auto r = RecordUnit::parse(text);
    return r.is_err() ? r.error() : std::string("(accepted)");
}

// Starts with a space because the quoted name goes directly before it. Messages are compared
// whole, so wording and order both count.
const std::string kUnitList =
    " is not a record unit; write line, paragraph, file, period, seam, bind, bind:Q, auto, texture, shape, block, "
    "unit or unit:ROLE";

}  // namespace

TEST(RecordUnitParse, EveryNameGivesItsTag) {
    // Tags are written as numbers, so renumbering a unit fails here. An argument leaves the tag
    // alone: bind, bind:0 and bind:+5 all give 5.
    const std::pair<const char*, uint8_t> cases[] = {
        {"line", 0}, {"paragraph", 1}, {"file", 2},     {"period", 3}, {"seam", 4},    {"bind", 5},
        {"auto", 6}, {"texture", 7},   {"shape", 8},    {"unit", 9},   {"block", 10},  {"bind:0", 5},
        {"bind:100", 5}, {"bind:2.5", 5}, {"bind:+5", 5}, {"unit:kv", 9}, {"unit:call", 9},
    };
    for (const auto& [name, tag] : cases) {
        auto r = RecordUnit::parse(name);
        ASSERT_TRUE(r.is_ok()) << name << ": " << r.error();
        EXPECT_EQ(r->tag(), tag) << name;
    }
    auto bind = RecordUnit::parse("bind:2.5");
    EXPECT_EQ(std::get<RecordUnit::Bind>(bind->kind).share, 2.5);
    // A bare name leaves its argument empty, which keeps bind distinct from bind:0.
    EXPECT_FALSE(std::get<RecordUnit::Bind>(RecordUnit::parse("bind")->kind).share.has_value());
    EXPECT_EQ(std::get<RecordUnit::Unit>(RecordUnit::parse("unit:kv")->kind).role, supertoken::Role::KeyValue);
    EXPECT_FALSE(std::get<RecordUnit::Unit>(RecordUnit::parse("unit")->kind).role.has_value());
}

TEST(RecordUnitParse, RefusalsCarryTheirMessages) {
    // Text that is no number is echoed as written, while a number out of range is echoed as
    // parsed: 1e3 comes back as 1000 and 1e999 as inf. NaN parses as a number and is refused by
    // the range check, but nan(1) is refused as a literal.
    const std::pair<std::string, std::string> cases[] = {
        {"Line", "\"Line\"" + kUnitList},
        {" line", "\" line\"" + kUnitList},
        {"lines", "\"lines\"" + kUnitList},
        {"a\"b\n", "\"a\\\"b\\n\"" + kUnitList},
        {"", "\"\"" + kUnitList},
        {"bind:", "bind: is not a percentage (cannot parse float from empty string); write e.g. bind:5"},
        {"bind:abc", "bind:abc is not a percentage (invalid float literal); write e.g. bind:5"},
        {"bind:1e", "bind:1e is not a percentage (invalid float literal); write e.g. bind:5"},
        {"bind:nan(1)", "bind:nan(1) is not a percentage (invalid float literal); write e.g. bind:5"},
        {"bind:150", "bind:150 is not a share of the cuts; write 0 to 100, e.g. bind:5"},
        {"bind:-1", "bind:-1 is not a share of the cuts; write 0 to 100, e.g. bind:5"},
        {"bind:1e3", "bind:1000 is not a share of the cuts; write 0 to 100, e.g. bind:5"},
        {"bind:100.5", "bind:100.5 is not a share of the cuts; write 0 to 100, e.g. bind:5"},
        {"bind:-Infinity", "bind:-inf is not a share of the cuts; write 0 to 100, e.g. bind:5"},
        {"bind:1e999", "bind:inf is not a share of the cuts; write 0 to 100, e.g. bind:5"},
        {"bind:NaN", "bind:NaN is not a share of the cuts; write 0 to 100, e.g. bind:5"},
        {"unit:", "\"\" is not a unit role; write call, assign, kv, list, numeric or plain"},
        {"unit:KV", "\"KV\" is not a unit role; write call, assign, kv, list, numeric or plain"},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(parse_error(text), want) << text;
}

TEST(RecordCutting, LinesParagraphsFile) {
    struct Case {
        const char* unit;
        std::string text;
        Pairs want;
    };
    // Lines keep empty records: in "a\n\nb\n" the second line is {2, 2}, and the final newline
    // opens no further line. Blocks may nest and are ordered by start, so {5, 8} lies inside {1,
    // 9}. In "(a[b)c]" the parenthesis at 4 does not match the open bracket at 2, so only the
    // bracket pair {2, 7} is a record.
    const Case cases[] = {
        {"line", std::string("a\n\nb\n"), {{0, 1}, {2, 2}, {3, 4}}},
        {"line", "a\r\nb", {{0, 2}, {3, 4}}},  // the carriage return stays in its line
        {"line", "", {}},
        {"paragraph", "a\nb\n\n\nc", {{0, 3}, {6, 7}}},
        {"paragraph", " \n\t\n\r\n", {}},                 // blank lines only
        {"paragraph", "a\n\v\nb", {{0, 5}}},               // vertical tab is not blank
        {"paragraph", "x\n  \ny\nz\n", {{0, 1}, {5, 8}}},  // a line of blanks separates too
        {"file", "", {}},
        {"file", "q", {{0, 1}}},
        {"block", "(a[b)c]", {{2, 7}}},
        {"block", "f(a, (b)) {c}", {{1, 9}, {5, 8}, {10, 13}}},
        {"block", "", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(cut(c.unit, c.text), c.want) << c.unit << " over " << c.text;
}

TEST(RecordCutting, BetweenCutsSkipsEmptyAndOutOfRangeCuts) {
    // The repeated 3 would give an empty record 3 to 3, and the cut at 10 an empty one at the end
    // of the text; both are dropped.
    const size_t cuts[] = {3, 3, 10};
    EXPECT_EQ(pairs(records::between_cuts(cuts, 10)), (Pairs{{0, 3}, {3, 10}}));
    EXPECT_EQ(pairs(records::between_cuts({}, 0)), Pairs{});
    // A cut at 40 lies beyond the 5 bytes, so only the cut at 2 counts and the last record ends at
    // 5.
    const size_t past[] = {2, 40};
    EXPECT_EQ(pairs(records::between_cuts(past, 5)), (Pairs{{0, 2}, {2, 5}}));
}

TEST(RecordCutting, SupertokenUnitsFollowTheSupertokens) {
    const std::string text = "f(x)\nkey = 1\nname: v, w\n3 4 5\n";
    // The expected ranges come from the supertokens themselves, so a change in how they are
    // grouped moves both sides together.
    const auto all = supertoken::supertokens_from(lexer::lex(text), text);
    ASSERT_FALSE(all.empty());
    Pairs want_all, want_kv;
    for (const auto& st : all) {
        want_all.emplace_back(st.start, st.end);
        if (st.role == supertoken::Role::KeyValue) want_kv.emplace_back(st.start, st.end);
    }
    EXPECT_EQ(cut("unit", text), want_all);
    EXPECT_EQ(cut("unit:kv", text), want_kv);
    EXPECT_EQ(cut("unit", ""), Pairs{});
}

TEST(RecordCutting, PatternUnitsCutAtMatches) {
    auto pattern = parser::parse_full("\"ERR\"", custom::ShapeSet{});
    ASSERT_TRUE(pattern.is_ok());
    // The pattern is moved out of the parse result, and the units below share ownership of it.
    auto shared = std::make_shared<const ast::Pattern>(std::move(pattern).value());
    const std::string text = "pre: ERR one ERR two";  // matches at 5 and 13, 20 bytes
    // A start unit runs from one match to the next or to the end of the text; a span unit keeps
    // just the 3 matched bytes. Bytes 0 to 5, before the first match, belong to no record, and a
    // text without a match gives none.
    EXPECT_EQ(pairs(records::records(RecordUnit{RecordUnit::RecordStart{shared}}, text)),
              (Pairs{{5, 13}, {13, 20}}));
    EXPECT_EQ(pairs(records::records(RecordUnit{RecordUnit::RecordSpan{shared}}, text)),
              (Pairs{{5, 8}, {13, 16}}));
    EXPECT_EQ(pairs(records::records(RecordUnit{RecordUnit::RecordStart{shared}}, "none here")), Pairs{});
}

TEST(RecordCutting, ParagraphWindowsStopBeforeTheBlankLine) {
    const std::string text = "a\nb\n\nc\nd\n\n\ne\n";
    // The paragraphs are {0, 3}, {5, 8} and {11, 12}.
    const auto paras = records::records(*RecordUnit::parse("paragraph"), text);
    auto window = [&](window::Select s) {
        const auto w = window::record_range(text, s, paras);
        return text.substr(w.start, w.end - w.start);
    };
    // The window takes in the newline that ends its last record, so Head 1 covers bytes 0 to 4 and
    // leaves out the blank line at 4. Range counts from one and includes both ends, keeping the
    // blank lines between its records. Tail 9 asks for more than the three paragraphs and gets the
    // whole text.
    EXPECT_EQ(window(window::Select{window::Head{1}}), "a\nb\n");
    EXPECT_EQ(window(window::Select{window::Tail{1}}), "e\n");
    EXPECT_EQ(window(window::Select{window::Range{2, 3}}), "c\nd\n\n\ne\n");
    EXPECT_EQ(window(window::Select{window::Tail{9}}), text);
}

}  // namespace test_records
