// The template language and the accessors: what texts parse into, the exact refusal texts with the
// byte offsets they name, and what each accessor reads out of a text.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include "output/rewrite.h"
#include "values/civil.h"

namespace test_rewrite_template {

namespace {

using namespace vesk::rewrite;
using K = Accessor::Kind;

// The order matters: a numbered reference counts from 1 into this list, so ${2[1]} below resolves
// to "b", and ${0} stands for the whole match.
const std::vector<std::string> two_names{"a", "b"};

// A template that parses gives the marker "<ok>" and leaves `offset` untouched. Callers compare
// the message and seed the offset with a value no case expects, so an unexpected success fails on
// both checks.
std::string error_of(std::string_view text, const std::vector<std::string>& names, bool report, size_t* offset = nullptr) {
    auto r = Template::parse_full(text, names, report);
    if (r.is_ok()) return "<ok>";
    if (offset) *offset = r.error().offset;
    return r.error().message;
}

// Works only for a template without references: std::get throws std::bad_variant_access on the
// first part that is not a Literal.
std::string literal_text(const Template& t) {
    std::string out;
    for (const Part& p : t.parts) out += std::get<part::Literal>(p).text;
    return out;
}

TEST(TemplateParse, LiteralTextAndEscapes) {
    struct Case {
        std::string_view text;
        std::string literal;
        size_t parts;
    };
    // A dollar sign is special only before another dollar or a brace, so "cost $5 $" stays as
    // written, while "$${x}" yields the plain text ${x} and no reference. Escapes do not split the
    // text: every non-empty case comes out as a single Literal part, and the empty template has no
    // part at all. The doubled backslashes are C++ spelling; the parser sees \n, \t and \\.
    const Case cases[] = {
        {"", "", 0},
        {"plain text", "plain text", 1},
        {"cost $5 $", "cost $5 $", 1},
        {"$$", "$", 1},
        {"$${x}", "${x}", 1},
        {"a\\nb\\tc\\\\d", "a\nb\tc\\d", 1},
        {"h\xc3\xa9llo \xe2\x82\xac", "h\xc3\xa9llo \xe2\x82\xac", 1},
    };
    for (const Case& c : cases) {
        auto t = Template::parse_full(c.text, two_names, false);
        // Must stop the test here, since the next lines dereference the result.
        ASSERT_TRUE(t.is_ok()) << c.text;
        EXPECT_EQ(t->parts.size(), c.parts) << c.text;
        EXPECT_EQ(literal_text(*t), c.literal) << c.text;
    }
}

TEST(TemplateParse, ReferencesSplitTheLiteralText) {
    auto t = Template::parse_full("x=${a:upper|first3}, ${0}${2[1]} ${b[*]}!", two_names, false);
    ASSERT_TRUE(t.is_ok());
    // The eight parts in order: "x=", a, ", ", the whole match, b at 1, a single space, every b,
    // "!". The space is part 5, counted here but not compared. The two adjacent references
    // ${0}${2[1]} leave no empty Literal between them.
    ASSERT_EQ(t->parts.size(), 8u);
    EXPECT_EQ(std::get<part::Literal>(t->parts[0]).text, "x=");
    const auto& named = std::get<part::Named>(t->parts[1]);
    EXPECT_EQ(named.name, "a");
    // The chain keeps the written order, because each accessor works on what the one before it
    // returned.
    EXPECT_EQ(named.accessors, (Chain{{K::Upper}, {K::First, 3}}));
    EXPECT_EQ(std::get<part::Literal>(t->parts[2]).text, ", ");
    EXPECT_TRUE(std::get<part::Whole>(t->parts[3]).accessors.empty());
    const auto& indexed = std::get<part::Indexed>(t->parts[4]);
    EXPECT_EQ(indexed.name, "b");
    EXPECT_EQ(indexed.index, 1u);
    EXPECT_EQ(std::get<part::Every>(t->parts[6]).name, "b");
    EXPECT_EQ(std::get<part::Literal>(t->parts[7]).text, "!");
}

TEST(TemplateParse, RefusalsNameTheirOffset) {
    // Starts with the closing quote of the quoted accessor, so a case adds only "unknown accessor
    // ':" and the name it expects to see echoed.
    const std::string accessor_help =
        "' (use upper/lower/trim; firstN/lastN; octetN[-M]; groupN[-M]; scheme/host/port/path/query; user/domain; "
        "major/minor/patch; year/month/day/hour/minute/second; dir/name/ext; value/unit)";
    struct Case {
        std::string_view text;
        std::string message;
        size_t offset;
    };
    // Four names, which is the count the refusal of ${5} states. With ${0} taken by the whole
    // match, 4 is the highest number that resolves.
    const std::vector<std::string> names{"a", "b", "x", "ip"};
    // Offsets count bytes from the start of the template: the two-byte é puts the unterminated
    // reference at 2. An escape is refused at its backslash, a reference at its dollar sign, even
    // when the fault lies further in, as with the empty accessor after the bar in ${x:upper|}. A
    // reference runs to the first closing brace, which is why "ok ${a${b}}" complains of a capture
    // called a${b.
    const Case cases[] = {
        {"ab\\", "a backslash ends the template; write \\\\ for a backslash", 2},
        {"a\\qb", "unknown escape \\q; a template knows \\n, \\t and \\\\", 1},
        {"\\\xc3\xa9", "unknown escape \\\xc3\xa9; a template knows \\n, \\t and \\\\", 0},
        {"\xc3\xa9${a", "unterminated ${...}", 2},
        {"ok ${a${b}}", "template references ${a${b} but the pattern binds no such capture", 3},
        {"${}", "empty capture name in ${...}", 0},
        {"${:upper}", "empty capture name in ${...}", 0},
        {"${x:}", "unknown accessor ':" + accessor_help, 0},
        {"${x:upper|}", "unknown accessor ':" + accessor_help, 0},
        {"${x:Upper}", "unknown accessor ':Upper" + accessor_help, 0},
        {"${x:first}", "first: cannot parse integer from empty string; write firstN, as in first4", 0},
        {"${x:firstx}", "firstx: invalid digit found in string; write firstN, as in first4", 0},
        {"${x:last0}", "last0 names no characters; write lastN with N at least 1", 0},
        {"${ip:octet3-2}", "bad index '3-2' (use N or N-M, 1-based)", 0},
        {"${ip:group0}", "bad index '0' (use N or N-M, 1-based)", 0},
        {"${ip:octet}", "bad index '' (use N or N-M, 1-based)", 0},
        {"${5}", "template references ${5} but the pattern binds 4 capture(s)", 0},
        {"${0[1]}", "${0} is the whole match and takes no index", 0},
        {"${[0]}", "capture number \"\" is out of range: cannot parse integer from empty string", 0},
        {"${99999999999999999999}",
         "capture number \"99999999999999999999\" is out of range: number too large to fit in target type", 0},
        {"${x[-1]}", "\"x[-1]\": an index is a number counted from 0, or * for every one: invalid digit found in string", 0},
        {"${x[]}", "\"x[]\": an index is a number counted from 0, or * for every one: cannot parse integer from empty string", 0},
        {"${x[1][2]}", "\"x[1][2]\": an index is a number counted from 0, or * for every one: invalid digit found in string", 0},
        {"${x[1]z}", "\"x[1]z\": an index closes with ], as in x[0]", 0},
        {"${x[}", "\"x[\": an index closes with ], as in x[0]", 0},
        {"${a[1].b[2]}", "\"a[1].b[2]\" carries two indexes; a reference carries one", 0},
        // Accessor errors come before errors of the name.
        {"${nope:bad}", "unknown accessor ':bad" + accessor_help, 0},
        {"${@spectral}",
         "${@spectral} reads an axis, which a scan's --format renders; the bytes a rewrite splices in have no "
         "explanation to read", 0},
        {"${@kind.x:upper}",
         "${@kind.x:upper} reads an axis, which a scan's --format renders; the bytes a rewrite splices in have no "
         "explanation to read", 0},
    };
    for (const Case& c : cases) {
        // 999 lies beyond every template here, so a refusal that leaves the offset unset cannot
        // pass by chance.
        size_t offset = 999;
        EXPECT_EQ(error_of(c.text, names, false, &offset), c.message) << c.text;
        EXPECT_EQ(offset, c.offset) << c.text;
    }
}

TEST(TemplateParse, AcceptedReferences) {
    const std::vector<std::string> names{"x", "rec.name"};
    // Spaces around accessor names are dropped and an index may carry a plus sign. An index may
    // also sit inside a dotted name: it is lifted out and the rest joined, so ${rec[2].name} looks
    // up "rec.name" with index 2, and ${[0].x} looks up "x" with index 0.
    auto t = Template::parse_full("${x: upper | first3 }${x[0]}${x[+0]}${x[*]}${2}${rec[2].name}${[0].x}", names, false);
    ASSERT_TRUE(t.is_ok()) << t.error().message;
    ASSERT_EQ(t->parts.size(), 7u);
    EXPECT_EQ(std::get<part::Named>(t->parts[0]).accessors, (Chain{{K::Upper}, {K::First, 3}}));
    EXPECT_EQ(std::get<part::Indexed>(t->parts[1]).index, 0u);
    EXPECT_EQ(std::get<part::Indexed>(t->parts[2]).index, 0u);
    EXPECT_EQ(std::get<part::Every>(t->parts[3]).name, "x");
    // From ${2}: the second entry of `names`, with its dot kept as part of the name.
    EXPECT_EQ(std::get<part::Named>(t->parts[4]).name, "rec.name");
    const auto& rec = std::get<part::Indexed>(t->parts[5]);
    EXPECT_EQ(rec.name, "rec.name");
    EXPECT_EQ(rec.index, 2u);
    const auto& lead = std::get<part::Indexed>(t->parts[6]);
    EXPECT_EQ(lead.name, "x");
    EXPECT_EQ(lead.index, 0u);
}

TEST(TemplateParse, ReportFieldsAndAxisReadings) {
    // Named like a report field on purpose, so that the same ${line} can be resolved both ways,
    // depending on the `report` argument.
    const std::vector<std::string> names{"line"};
    // A report field hides a register of the same name only in report templates.
    auto report = Template::parse_full("${line}${line:}${severity:upper}", names, true);
    ASSERT_TRUE(report.is_ok());
    EXPECT_EQ(std::get<part::Report>(report->parts[0]).field.kind, ReportField::Kind::Line);
    // A report field accepts a colon with nothing after it as an empty chain. A capture does not:
    // ${x:} is refused in RefusalsNameTheirOffset, and so is ${@seam:} below.
    EXPECT_TRUE(std::get<part::Report>(report->parts[1]).accessors.empty());
    EXPECT_EQ(std::get<part::Report>(report->parts[2]).accessors, Chain{{K::Upper}});
    auto plain = Template::parse_full("${line}", names, false);
    ASSERT_TRUE(plain.is_ok());
    EXPECT_EQ(std::get<part::Named>(plain->parts[0]).name, "line");

    // The three ways to write a reading: with a key after the dot, bare, and with an index. Key
    // and index are both optional, and the checks below confirm that a part not written stays
    // unset instead of defaulting to an empty key or index 0.
    auto readings = Template::parse_full("${@spectral.entropy}${@spectral}${@spectral[1]:trim}", names, true);
    ASSERT_TRUE(readings.is_ok()) << readings.error().message;
    const auto& keyed = std::get<part::Reading>(readings->parts[0]);
    EXPECT_EQ(keyed.axis, "spectral");
    EXPECT_EQ(keyed.key, "entropy");
    EXPECT_FALSE(keyed.index);
    EXPECT_FALSE(std::get<part::Reading>(readings->parts[1]).key);
    const auto& indexed = std::get<part::Reading>(readings->parts[2]);
    EXPECT_EQ(indexed.index, 1u);
    EXPECT_EQ(indexed.accessors, Chain{{K::Trim}});

    struct Case {
        std::string_view text;
        std::string message;
    };
    const Case refusals[] = {
        {"${@spectral[*]}", "${@spectral[*]}: an axis written bare already joins every reading; [i] picks one"},
        {"${@kind.x}", "${@kind} states one value and takes no .x after it"},
        {"${@seam.x}", "${@seam.x} reads nothing; seam states on, grain"},
        {"${@spin}",
         "${@spin} reads no axis; the axes are kind, guard, route, magnitude, baseline, spectral, echo, order, "
         "template, nesting, seam, ambiguous, gravity, construct, phase, join, field"},
        {"${@seam:}", "unknown accessor ':' (use upper/lower/trim; firstN/lastN; octetN[-M]; groupN[-M]; "
                      "scheme/host/port/path/query; user/domain; major/minor/patch; year/month/day/hour/minute/second; "
                      "dir/name/ext; value/unit)"},
    };
    for (const Case& c : refusals) {
        size_t offset = 999;
        // The two leading bytes move every reference to byte 2, which tells an offset counted from
        // the start of the template from one counted from the start of the reference.
        EXPECT_EQ(error_of(std::string("ab") + std::string(c.text), names, true, &offset), c.message) << c.text;
        EXPECT_EQ(offset, 2u) << c.text;
    }
}

TEST(TemplateParse, SingleReferences) {
    const std::vector<std::string> names{"host", "port"};
    // parse_field takes what stands between the braces, without ${ and }. Its second argument is
    // the offset an error will carry, so a caller can pass the place of the reference in its own
    // text.
    auto whole = parse_field("0", 0, names);
    ASSERT_TRUE(whole.is_ok());
    EXPECT_TRUE(std::holds_alternative<WholeField>(whole->field));
    auto second = parse_field("2:value", 7, names);
    ASSERT_TRUE(second.is_ok());
    // Number 2 is turned into the name at position 2 of the list, so the field holds "port" and no
    // longer the number.
    EXPECT_EQ(std::get<NamedField>(second->field).name, "port");
    EXPECT_EQ(second->accessors, Chain{{K::Value}});

    // An axis is refused here even when well formed: "kind" is one of the axes a report template
    // accepts. The offset of 7 comes back as it was given.
    auto axis = parse_field("@kind", 7, names);
    ASSERT_TRUE(axis.is_err());
    EXPECT_EQ(axis.error().message,
              "${@kind} reads an axis, which a --format or report template renders and a reference to the match's "
              "bytes cannot");
    EXPECT_EQ(axis.error().offset, 7u);
    EXPECT_EQ(parse_field("", 3, names).error().offset, 3u);
}

TEST(TemplateParse, ReportFieldNames) {
    for (std::string_view name : {"path", "line", "col", "start", "end", "pattern", "rule", "severity", "message", "fix"})
        EXPECT_TRUE(ReportField::parse(name)) << name;
    // Matching is exact: no case folding, no trimming and no longer spelling for "col".
    for (std::string_view name : {"Line", "line ", "", "column"}) EXPECT_FALSE(ReportField::parse(name)) << name;
}

// --- accessors --------------------------------------------------------------------------------

std::string apply(std::string_view chain, std::string_view text) {
    // Offset 0 will do, since only the message of a parse error is used.
    auto parsed = parse_accessors(chain, 0);
    // A chain that fails to parse comes back as text that no case expects, so the comparison fails
    // and prints the parser's reason.
    if (!parsed) return "<bad chain: " + parsed.error().message + ">";
    return apply_all(*parsed, text);
}

// An accessor that finds nothing to read gives an empty string, not an error, so a chain such as
// host|upper on "/only/path" simply carries the empty text on to the next accessor.
TEST(Accessors, WhatEachReads) {
    struct Case {
        std::string_view chain, text, expected;
    };
    // firstN and lastN count characters, not bytes: first2 of "héllo" is three bytes long. A port
    // must be digits, otherwise the colon stays with the host, as in "h:8x". The query runs on
    // through the fragment. In a slashed date a number above 12 must be the day, so 03/15 and
    // 15/03 both read as March 15. The gap in "2001:db8::1" counts as an empty group, so group 3
    // is empty and group 4 is "1". An octet range reaching past the end gives nothing, not the
    // octets that do exist.
    const Case cases[] = {
        {"first4", "abc", "abc"},
        {"last2", "h\xc3\xa9llo", "lo"},
        {"first2", "h\xc3\xa9llo", "h\xc3\xa9"},
        {"last1", "", ""},
        {"first1", "", ""},
        {"upper",
         "stra\xc3\x9f"
         "e",
         "STRASSE"},
        {"lower|first1",
         "\xc3\x89"
         "COLE",
         "\xc3\xa9"},
        {"trim|upper", "  ab ", "AB"},
        {"host|upper", "/only/path", ""},
        {"port", "h:", ""},
        {"host", "h:", "h:"},
        {"port", "h:8x", ""},
        {"host", "h:8x", "h:8x"},
        {"host", "/only/path?q", ""},
        {"path", "/only/path?q", "/only/path"},
        {"query", "/only/path?q", "q"},
        {"scheme", "sc://h:8080/a/b?x=1#f", "sc"},
        {"host", "sc://h:8080/a/b?x=1#f", "h"},
        {"port", "sc://h:8080/a/b?x=1#f", "8080"},
        {"path", "sc://h:8080/a/b?x=1#f", "/a/b"},
        {"query", "sc://h:8080/a/b?x=1#f", "x=1#f"},
        {"scheme", "h/p", ""},
        {"host", "u:p@h:80", "u:p@h"},
        {"user", "a@b@c", "a"},
        {"domain", "a@b@c", "b@c"},
        {"user", "abc", ""},
        {"dir", "C:\\dir/file.txt", "C:"},
        {"name", "C:\\dir/file.txt", "dir/file.txt"},
        {"dir", "/file", ""},
        {"ext", "archive.tar.gz", "gz"},
        {"ext", ".bashrc", "bashrc"},
        {"ext", "a.b/noext", ""},
        {"day", "Mar 15 10:20:30", "15"},
        {"second", "Mar 15 10:20:30", "30"},
        {"year", "15/Mar/2024:10:20:30", "2024"},
        {"minute", "15/Mar/2024:10:20:30", "20"},
        {"hour", "10:20:30", "10"},
        {"year", "2024-03-15T10:20:30", "2024"},
        {"day", "2024-03-15T10:20:30", "15"},
        {"second", "2024-03-15T10:20", "00"},  // the value's second: a time without seconds is at :00
        {"hour", "2024-03-15", ""},  // a date alone writes no time
        {"month", "03/15/2024", "03"},
        {"day", "03/15/2024", "15"},
        {"day", "15/03/2024", "15"},
        {"month", "15/03/2024", "03"},
        {"year", "2024/03/15 10:20:30", "2024"},
        {"hour", "2024/03/15 10:20:30", "10"},
        {"hour", "Mar", ""},
        {"octet1-2", "192.168.1.10", "192.168"},
        {"octet4", "192.168.1.10", "10"},
        {"octet5", "192.168.1.10", ""},
        {"octet2-3", "10.0.0", "0.0"},
        {"octet2-4", "10.0.0", ""},
        {"group3", "2001:db8::1", ""},
        {"group2-4", "2001:db8::1", "db8::1"},
        {"major", "ver1.2.3-rc1", "ver1"},
        {"minor", "ver1.2.3-rc1", "2"},
        {"patch", "ver1.2.3-rc1", "3"},
        {"major", "+1.2", ""},
        {"minor", "1", ""},
        {"value", "5 kg", "5"},
        {"unit", "5 kg", "kg"},
        {"value", "-3.5\xc2\xa0km", "-3.5"},
        {"unit", "5", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(apply(c.chain, c.text), c.expected) << c.chain << " of " << c.text;
}

TEST(Accessors, LocateReportsEmptyRangesAsNothing) {
    // upper changes the text instead of picking out a piece of it, so it has no range to name.
    EXPECT_FALSE((Accessor{K::Upper}.locate("abc")));
    // The directory of "/file" is the empty text before the slash, and an empty range is reported
    // as no range.
    EXPECT_FALSE((Accessor{K::Dir}.locate("/file")));
    // Ranges are half open: bytes 2 and 3 of "1.22.3" hold the "22", and 4 is one past them.
    EXPECT_EQ((Accessor{K::Octet, 2, 2}.locate("1.22.3")), (std::pair<size_t, size_t>{2, 4}));
    // The part is chosen by number: 2 reads the port and 0 the scheme, which is empty when the
    // text has none.
    EXPECT_EQ(url_part("sc://h:1/p?q", 2), "1");
    EXPECT_EQ(url_part("h", 0), "");
    EXPECT_EQ(path_field("/a/b.txt", 0), "/a");
    EXPECT_EQ(path_field("/a/b.txt", 2), "txt");
}

// Holds the process clock at a fixed instant for one test, and gives it back after.
struct ClockAt {
    explicit ClockAt(int64_t now) { vesk::typed::NOW_OVERRIDE.store(now, std::memory_order_relaxed); }
    // Stores NOW_UNSET, not the value found on construction, so two of these must not overlap: the
    // inner one would leave the outer test on the unset clock.
    ~ClockAt() { vesk::typed::NOW_OVERRIDE.store(vesk::typed::NOW_UNSET, std::memory_order_relaxed); }
};

constexpr int64_t DEC_15_2026 = 1797292800;  // 2026-12-15T00:00:00Z
constexpr int64_t JUN_01_2026 = 1780272000;  // 2026-06-01T00:00:00Z

TEST(Accessors, MonthNameStampsReadTheirMonthAndYear) {
    // A stamp without a year takes it from the clock, so the expected 2026 holds only while the
    // clock is fixed.
    const ClockAt clock(DEC_15_2026);
    struct Case {
        std::string_view chain, text, expected;
    };
    // Values are written out as digits before the chain goes on: Oct becomes "10", and
    // month|first1 therefore gives "1". A month name matches in any case, as "mar" shows, and
    // neither a fraction nor a zone after the time gets in the way.
    const Case cases[] = {
        {"year", "Jun 15 10:20:30", "2026"},
        {"month", "Jun 15 10:20:30", "06"},
        {"month", "Jul  1 00:00:01", "07"},
        {"day", "Jul  1 00:00:01", "01"},
        {"year", "Dec 04 04:47:44 2005", "2005"},
        {"month", "Dec 04 04:47:44 2005", "12"},
        {"second", "Dec 04 04:47:44 2005", "44"},
        {"year", "Mar 15 10:20:30.250", "2026"},
        {"month", "15/Mar/2024:10:20:30", "03"},
        {"month", "15/mar/2024:10:20:30 +0100", "03"},
        {"year", "15/Mar/2024:10:20:30", "2024"},
        {"month|first1", "Oct 15 10:20:30", "1"},
        // A text that is no stamp has no value, hence no year to give.
        {"year", "Mar 15 nothing", ""},
        {"year", "10:20:30", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(apply(c.chain, c.text), c.expected) << c.chain << " of " << c.text;
    // The year that is written is a part of the text; one left out and a month name spelled as
    // digits are not, so a kept part never names text the stamp does not hold.
    EXPECT_EQ((Accessor{K::Date, 0}.locate("Dec 04 04:47:44 2005")), (std::pair<size_t, size_t>{16, 20}));
    EXPECT_FALSE((Accessor{K::Date, 0}.locate("Jun 15 10:20:30")));
    EXPECT_FALSE((Accessor{K::Date, 1}.locate("Jun 15 10:20:30")));
}

// The year a stamp's year accessor gives is the year of its value's instant, whatever the clock:
// a year-less date more than a day ahead of now belongs to the year before, and Feb 29 outside a
// leap year has no value and so no year.
TEST(Accessors, YearOfAStampIsTheYearOfItsValue) {
    // Chosen around the one-day limit. With the clock at 2026-12-15T00:00:00Z, "Dec 15 12:00:00"
    // is half a day ahead and stays in 2026, while "Dec 16 00:00:01" is a day and a second ahead
    // and falls back to 2025, as does "Dec 31 23:59:59".
    const char* stamps[] = {"Jun 15 10:20:30",      "Dec 31 23:59:59",      "Jan  1 00:00:00",
                            "Dec 16 00:00:01",      "Dec 15 12:00:00",      "Feb 29 10:00:00",
                            "Dec 04 04:47:44 2005", "15/Mar/2024:10:20:30", "2024-03-15T10:20:30"};
    // The leap-year clock is the one under which "Feb 29 10:00:00" has a value. Under both 2026
    // clocks it has none, and the expected year is empty.
    for (int64_t now : {DEC_15_2026, JUN_01_2026, int64_t{1709251200} /* 2024-03-01, a leap year */}) {
        const ClockAt clock(now);
        for (const char* stamp : stamps) {
            // Reading the text and placing it in time are separate steps: "Feb 29 10:00:00" always
            // parses, and only epoch(), which is given `now`, can find that no such day exists.
            const auto civil = vesk::typed::parse_civil(stamp);
            ASSERT_TRUE(civil) << stamp;
            const auto epoch = civil->epoch(now, 0);
            // Stays empty when the stamp has no instant, which is also what the accessor returns
            // then.
            std::string expected;
            if (epoch) {
                const time_t t = static_cast<time_t>(epoch->first);
                std::tm utc{};
                // UTC keeps the machine's time zone out of the result; local time could push a
                // stamp such as "Dec 31 23:59:59" into the next year.
                gmtime_r(&t, &utc);
                expected = std::to_string(utc.tm_year + 1900);
            }
            EXPECT_EQ(apply("year", stamp), expected) << stamp << " at " << now;
        }
    }
}

// Every date part reads as the stamp's value, whatever its form: the year in four digits, every
// other part in two, so one instant written in any form gives one key, and keys sort by date.
TEST(Accessors, DatePartsReadAlikeInEveryStampForm) {
    // Supplies the 2026 that the stamps without a year need in order to match the ones that write
    // it.
    const ClockAt clock(DEC_15_2026);
    const char* parts[] = {"year", "month", "day", "hour", "minute", "second"};
    auto fields = [&](std::string_view stamp) {
        std::string out;
        // The parentheses around `apply` switch off argument-dependent lookup. `stamp` is a
        // std::string_view, so a plain call would also consider std::apply, whose template fits a
        // const char* more closely than the conversion our function needs. The bar after each part
        // keeps an absent one visible as an empty field.
        for (const char* p : parts) out += (apply)(p, stamp) + "|";
        return out;
    };
    // Zones do not shift the parts: the forms with +02:00 and +0100 still read hour 09, as
    // written, and a fraction of a second is dropped. "3/7/2026" could be read either way and is
    // taken day first, giving July 3.
    const char* same[] = {
        "2026-07-03T09:05:07Z",
        "2026-07-03 09:05:07",
        "2026-07-03t09:05:07.250+02:00",
        "Jul  3 09:05:07",
        "jul 03 09:05:07.5",
        "Jul  3 09:05:07 2026",
        "03/Jul/2026:09:05:07 +0100",
        "2026/07/03 09:05:07",
        "3/7/2026 09:05:07",
        "03/07/2026T09:05:07",
        "7/31/2026 09:05:07",
    };
    for (const char* stamp : same) {
        // 31 cannot be a month, so this one stamp is read month first and needs its own expected
        // day.
        const std::string want =
            std::string_view(stamp).starts_with("7/31") ? "2026|07|31|09|05|07|" : "2026|07|03|09|05|07|";
        EXPECT_EQ(fields(stamp), want) << stamp;
    }
    // Parts a stamp does not write are absent; a time without seconds is at second 00.
    EXPECT_EQ(fields("2026-07-03"), "2026|07|03||||");
    // A time alone gets no date, not even from the fixed clock.
    EXPECT_EQ(fields("09:05"), "|||09|05|00|");
    EXPECT_EQ(fields("Jul  3 09:05:07 x"), "|07|03|09|05|07|");  // no stamp's value: the written digits
    EXPECT_EQ(fields("Jul  3 25:05:07"), "|07|03|25|05|07|");  // an hour out of range: no value either
    // Keys of the parts sort as the stamps' instants do.
    const char* stamps[] = {"Dec  1 00:00:00",    "2026-07-03T09:05:07Z",       "Jul 14 23:59:59",
                            "9/7/2026 10:00",     "03/Jul/2026:08:00:00 +0100", "Jul  4 00:00:01",
                            "2025/12/31 23:59:59"};
    // Each key is fourteen digits, four for the year and two for each other part, as in
    // "20260703090507". With the widths fixed and the largest unit first, comparing the strings
    // compares the dates.
    std::vector<std::pair<std::string, std::string>> keyed;
    for (const char* stamp : stamps) {
        std::string key;
        for (const char* p : parts) key += apply(p, stamp);
        keyed.emplace_back(key, stamp);
    }
    // Pairs compare by key first. The keys here all differ, so the text of a stamp never decides
    // the order.
    std::sort(keyed.begin(), keyed.end());
    std::vector<std::string> order;
    for (const auto& [key, stamp] : keyed) order.push_back(stamp);
    // "9/7/2026 10:00" lands between July 4 and July 14 because it is read day first, and "Dec  1"
    // comes last because it lies before the fixed clock and so belongs to 2026.
    EXPECT_EQ(order,
              (std::vector<std::string>{"2025/12/31 23:59:59", "03/Jul/2026:08:00:00 +0100", "2026-07-03T09:05:07Z",
                                        "Jul  4 00:00:01", "9/7/2026 10:00", "Jul 14 23:59:59", "Dec  1 00:00:00"}));
}

// Where an accessor names a part of the text (redaction's keep=, format inference), a date part is
// the digits the stamp writes there, as written.
TEST(Accessors, LocatedDatePartsAreTheWrittenDigits) {
    const ClockAt clock(DEC_15_2026);
    // Only the single digit at byte 5 is named; the padded "03" that the value accessor gives is
    // not in the text.
    EXPECT_EQ((Accessor{K::Date, 2}.locate("Jul  3 09:05:07")), (std::pair<size_t, size_t>{5, 6}));
    // Day first again for the ambiguous form: the day is the 3 at byte 0 and, on the next line,
    // the month is the 7 at byte 2.
    EXPECT_EQ((Accessor{K::Date, 2}.locate("3/7/2026 09:05")), (std::pair<size_t, size_t>{0, 1}));
    EXPECT_EQ((Accessor{K::Date, 1}.locate("3/7/2026 09:05")), (std::pair<size_t, size_t>{2, 3}));
    // The value accessor answers "00" for this stamp, but no such digits are written, so there is
    // nothing to locate.
    EXPECT_FALSE((Accessor{K::Date, 5}.locate("2026-07-03T09:05")));
    // Differs from `apply` above only in ending in apply_located, so the same chain can be
    // compared under both readings.
    auto located = [](std::string_view chain, std::string_view text) {
        auto parsed = parse_accessors(chain, 0);
        if (!parsed) return "<bad chain: " + parsed.error().message + ">";
        return apply_located(*parsed, text);
    };
    EXPECT_EQ(located("day", "Jul  3 09:05:07"), "3");
    EXPECT_EQ(located("month", "3/7/2026 09:05"), "7");
    EXPECT_EQ(located("month", "Jul  3 09:05:07"), "");
    // The clock is fixed and would supply 2026, yet a located part never takes text from outside
    // the stamp.
    EXPECT_EQ(located("year", "Jul  3 09:05:07"), "");
    EXPECT_EQ(located("second", "2026-07-03T09:05"), "");
    // Later accessors work on the located piece: last2 sees "2026". On the next line upper still
    // changes the host, although upper by itself locates nothing.
    EXPECT_EQ(located("year|last2", "2026-07-03"), "26");
    EXPECT_EQ(located("host|upper", "sc://h:80/x"), "H");
}

TEST(Accessors, WhichKindsTheyLocate) {
    using vesk::token::TokenKind;
    const auto ip = accessors_locating(TokenKind::Ip);
    std::vector<std::string> first_names;
    // The first twelve are the ranges that start at 1. Their end grows from 1 to 8, with the octet
    // form ahead of the group form up to 4, where octets stop: four pairs and then four groups.
    // The list must hold at least twelve entries, as the loop does not check its size.
    for (size_t i = 0; i < 12; ++i) first_names.push_back(ip[i].first);
    EXPECT_EQ(first_names, (std::vector<std::string>{"octet1", "group1", "octet1-2", "group1-2", "octet1-3", "group1-3",
                                                      "octet1-4", "group1-4", "group1-5", "group1-6", "group1-7",
                                                      "group1-8"}));
    EXPECT_EQ(ip.back().first, "group8");
    // A single position is stored as a range with equal ends, and its name leaves out the "-8".
    EXPECT_EQ(ip.back().second, (Accessor{K::Group, 8, 8}));
    // 36 groups (N <= M <= 8) and 10 octet ranges (N <= M <= 4).
    EXPECT_EQ(ip.size(), 46u);
    // Every listed name reads back as the accessor it stands for.
    for (TokenKind kind : {TokenKind::Ip, TokenKind::Url, TokenKind::Timestamp, TokenKind::Quantity})
        for (const auto& [name, accessor] : accessors_locating(kind)) {
            auto parsed = parse_accessors(name, 0);
            // Stops before the dereference below and names the listed accessor that the parser
            // does not accept.
            ASSERT_TRUE(parsed.is_ok()) << name;
            EXPECT_EQ(*parsed, Chain{accessor}) << name;
        }
    EXPECT_TRUE(accessors_locating(TokenKind::Word).empty());
    EXPECT_EQ(accessors_locating(TokenKind::Duration).size(), 2u);
}

}  // namespace

}  // namespace test_rewrite_template
