// Reading fields and records through a pattern: the field list of a pattern, one field's value in a
// match, the records of one match, and joining a match into the record it continues. Matches come
// from real scans of small patterns, so the bindings the engines keep are what is read.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/panic.h"
#include "infer/build_read.h"
#include "lang/parser.h"
#include "output/rewrite.h"
#include "scan/compiled.h"
#include "shapes/custom.h"
#include "shapes/marks.h"

namespace test_build_read {

namespace {

using namespace vesk;
using namespace vesk::infer::build;

Value text(std::string t) { return Value{Value::Text{std::move(t)}}; }
Value list(std::vector<std::string> t) { return Value{Value::List{std::move(t)}}; }

Field named(std::string name, std::optional<std::string> accessor = std::nullopt) {
    Field f;
    f.name = std::move(name);
    f.accessor = std::move(accessor);
    return f;
}

// A pattern read as `\{rec}` under a set holding `let rec = LET` and, when given, `fields rec LINE`.
struct Reading {
    custom::ShapeSet set;
    std::string source = "\\{rec}";
    std::shared_ptr<const compiled::CompiledPattern> pattern;
    std::vector<Field> fields;

    explicit Reading(std::string_view let, std::optional<std::string_view> line = std::nullopt) {
        EXPECT_TRUE(set.declare_let("rec = " + std::string(let)).is_ok()) << let;
        if (line) set.fields.emplace_back("rec", infer::marks::read_field_marks(*line).value());
        pattern = compiled::compile(parser::parse_full(source, set).value(), set);
        fields = fields_for(source, pattern->tree, pattern->declared);
    }

    std::vector<engine::Match> scan(std::string_view input) const { return compiled::all(*pattern, input); }

    std::vector<Values> records(std::string_view input) const {
        std::vector<Values> out;
        for (const engine::Match& m : scan(input)) {
            auto parts = record_parts(fields, m, input);
            EXPECT_TRUE(parts.is_ok()) << (parts.is_ok() ? "" : parts.error());
            if (parts.is_ok())
                for (Values& v : *parts) out.push_back(std::move(v));
        }
        return out;
    }
};

TEST(FieldsFor, AFieldsLineGivesItsFieldsOverTheLetsTree) {
    const Reading r("(((\\W:first) (\\W:last)):user) (\\W:host) ((\\N:n) \",\")+ (\\W:line)",
                    "{[string]user} {user.first} {user.last} {host:upper} {n} {line*}");
    ASSERT_EQ(r.fields.size(), 6u);
    const Field& user = r.fields[0];
    EXPECT_EQ(user.name, "user");
    EXPECT_EQ(user.type, "string");
    EXPECT_EQ(user.hint, infer::marks::Hint::String);
    EXPECT_FALSE(user.parent);
    EXPECT_EQ(r.fields[1].parent, 0u);
    EXPECT_EQ(r.fields[2].parent, 0u);
    EXPECT_EQ(r.fields[2].key(), "last");
    EXPECT_EQ(r.fields[3].accessor, "upper");
    EXPECT_EQ(r.fields[3].template_ref, "${host:upper}");
    // A register under a repetition that holds no record start is a list.
    EXPECT_TRUE(r.fields[4].list);
    EXPECT_FALSE(r.fields[4].repeats);
    EXPECT_EQ(r.fields[4].template_ref, "${n[*]}");
    // `line` is a report field word and the tree's sixth register: the template names the number.
    EXPECT_TRUE(r.fields[5].starts_record);
    EXPECT_EQ(r.fields[5].template_ref, "${6}");
}

TEST(FieldsFor, AParentIsTheFirstMarkNamedByTheDottedPrefix) {
    const auto tree = parser::parse("(((\\W:first) (\\W:last)):user)").value();
    const auto marks = infer::marks::read_field_marks("{user.first} {user} {user} {user.last.x} {other.y}").value();
    const auto fields = fields_from_marks(marks, tree);
    ASSERT_EQ(fields.size(), 5u);
    EXPECT_EQ(fields[0].parent, 1u);  // named before its parent
    EXPECT_FALSE(fields[1].parent);
    EXPECT_FALSE(fields[3].parent);  // no mark is named user.last
    EXPECT_FALSE(fields[4].parent);
}

TEST(FieldsFor, WithoutAFieldsLineEveryRegisterIsAField) {
    const Reading bare("(\\W:a) ((\\N:n) \",\")+ (\\W:line)");
    ASSERT_EQ(bare.fields.size(), 3u);
    EXPECT_EQ(bare.fields[0].template_ref, "${a}");
    EXPECT_TRUE(bare.fields[1].list);
    EXPECT_EQ(bare.fields[1].template_ref, "${n}");  // always the plain name
    EXPECT_EQ(bare.fields[2].template_ref, "${line}");
    EXPECT_EQ(bare.fields[2].hint, infer::marks::Hint::None);

    // A `fields` line for a name with no let, and a let read other than as a bare reference, fall
    // back to the registers too.
    custom::ShapeSet set;
    set.fields.emplace_back("cve", infer::marks::read_field_marks("{x}").value());  // a library name, no let
    ASSERT_TRUE(set.declare_let("rec = (\\W:a)").is_ok());
    set.fields.emplace_back("rec", infer::marks::read_field_marks("{a*}").value());
    struct Case {
        const char* source;
        size_t fields;
        bool from_line;
    } cases[] = {
        {"\\{cve}", 0, false},
        {"\\{rec} (\\W:b)", 2, false},
        {" \\{rec}\n", 1, true},
    };
    for (const Case& c : cases) {
        const auto fields = fields_for(c.source, parser::parse_full(c.source, set).value(), set);
        ASSERT_EQ(fields.size(), c.fields) << c.source;
        if (c.fields) {
            EXPECT_EQ(fields[0].starts_record, c.from_line) << c.source;
        }
    }
}

TEST(TemplateFor, ReferencesAndMarkers) {
    const std::vector<std::string> names = {"host", "path", "line"};
    struct Case {
        const char* name;
        bool list;
        std::optional<std::string> accessor;
        const char* want;
    } cases[] = {
        {"host", false, std::nullopt, "${host}"},
        {"line", false, std::nullopt, "${3}"},
        {"path", true, "dir", "${2[*]:dir}"},
        {"ip", true, "octet1", "${ip[*]:octet1}"},  // a report word only counts when it is a register
        {"severity", false, std::nullopt, "${severity}"},
    };
    for (const Case& c : cases) EXPECT_EQ(template_for(c.name, names, c.list, c.accessor), c.want) << c.name;
}

TEST(FieldRead, AccessorsAndEmptyReads) {
    const Field plain = named("a");
    EXPECT_EQ(plain.read("x y").value(), "x y");
    EXPECT_FALSE(plain.read("").value());
    const Field port = named("p", "port");
    EXPECT_EQ(port.read("http://h:8080/x").value(), "8080");
    EXPECT_FALSE(port.read("http://h/x").value());  // the part is absent: no value, not ""
    const Field bad = named("b", "nosuch");
    const auto e = bad.read("x");
    ASSERT_TRUE(e.is_err());
    const auto parsed = rewrite::parse_accessors("nosuch", 0);
    ASSERT_TRUE(parsed.is_err());
    EXPECT_EQ(e.error(), parsed.error().message);
}

TEST(ValueIn, SingleListAndAbsentRegisters) {
    const Reading r("(\\W:host) ((\\N:n) \",\")* (\\W:tail)?");
    const std::string input = "srv 1, 2, 30,";
    const auto found = r.scan(input);
    ASSERT_EQ(found.size(), 1u);
    ASSERT_EQ(r.fields.size(), 3u);
    EXPECT_EQ(r.fields[0].value_in(found[0], input).value(), text("srv"));
    EXPECT_EQ(r.fields[1].value_in(found[0], input).value(), list({"1", "2", "30"}));
    EXPECT_FALSE(r.fields[2].value_in(found[0], input).value());
    const Field missing = named("nowhere");
    EXPECT_FALSE(missing.value_in(found[0], input).value());

    // One binding of a list field is still a list.
    const std::string one = "srv 7,";
    const auto single = r.scan(one);
    ASSERT_EQ(single.size(), 1u);
    EXPECT_EQ(r.fields[1].value_in(single[0], one).value(), list({"7"}));
}

TEST(RecordParts, ARepeatingStartCutsOneMatchIntoRecords) {
    // The leading numbers repeat with the records (`val` is bound inside the starred repetition
    // too) and stand before the first start, so they make a record of their own.
    const Reading r("(\\W:host) ((\\N:val) \",\")* ((\\W:key) \"=\" (\\N:val))+", "{host} {key*} {val}");
    ASSERT_TRUE(r.fields[1].repeats && r.fields[2].repeats && !r.fields[0].repeats);
    EXPECT_EQ(r.records("srv a=1 b=2 c=3"), (std::vector<Values>{{text("srv"), text("a"), text("1")},
                                                                 {text("srv"), text("b"), text("2")},
                                                                 {text("srv"), text("c"), text("3")}}));
    EXPECT_EQ(r.records("srv 7, a=1 b=2 c=3"), (std::vector<Values>{{std::nullopt, std::nullopt, text("7")},
                                                                    {text("srv"), text("a"), text("1")},
                                                                    {text("srv"), text("b"), text("2")},
                                                                    {text("srv"), text("c"), text("3")}}));
}

TEST(RecordParts, WithinOneRecordTheLaterTextWinsUnlessTheFieldIsAList) {
    const Reading r("((\\W:key) \"=\" ((\\N:val) \";\")+)+", "{key*} {val}");
    ASSERT_TRUE(r.fields[1].repeats);
    EXPECT_FALSE(r.fields[1].list);
    EXPECT_EQ(r.records("a=1; 2; b=3;"),
              (std::vector<Values>{{text("a"), text("2")}, {text("b"), text("3")}}));
}

TEST(RecordParts, WithoutARepeatingStartTheMatchIsOneRecord) {
    const Reading r("(\\W:key) \"=\" (\\N:val)", "{key*} {val}");
    EXPECT_EQ(r.records("a = 1 b = 2"),
              (std::vector<Values>{{text("a"), text("1")}, {text("b"), text("2")}}));
    // Each field read alone agrees with the one record.
    const std::string input = "a = 1";
    const auto m = r.scan(input);
    ASSERT_EQ(m.size(), 1u);
    const auto parts = record_parts(r.fields, m[0], input).value();
    for (size_t f = 0; f < r.fields.size(); ++f) EXPECT_EQ(parts[0][f], r.fields[f].value_in(m[0], input).value());
}

TEST(RecordParts, AFieldErrorNamesTheField) {
    const Reading r("(\\W:key) \"=\" (\\N:val)", "{key} {val:nosuch}");
    const std::string input = "a = 1";
    const auto m = r.scan(input);
    ASSERT_EQ(m.size(), 1u);
    const auto parts = record_parts(r.fields, m[0], input);
    ASSERT_TRUE(parts.is_err());
    EXPECT_EQ(parts.error(), "field val: " + rewrite::parse_accessors("nosuch", 0).error().message);
    // value_in leaves the wording to its caller.
    EXPECT_EQ(r.fields[1].value_in(m[0], input).error(), rewrite::parse_accessors("nosuch", 0).error().message);
}

TEST(RecordParts, ASpanOutsideItsInputIsAnInvariantFailure) {
    const Reading r("(\\W:key) \"=\" (\\N:val)");
    const std::string input = "a = 1";
    auto m = r.scan(input);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_THROW((void)record_parts(r.fields, m[0], "a"), Panic);
    // A register ending inside a two-byte character.
    const Reading w("(\\W:key)");
    const std::string accented = "caf\xC3\xA9";
    auto found = w.scan(accented);
    ASSERT_EQ(found.size(), 1u);
    found[0].regs.as_mut_slice()[0].end = 4;
    EXPECT_THROW((void)w.fields[0].value_in(found[0], accented), Panic);
}

TEST(JoinRecord, FillsMissingValuesAndGrowsRecordLevelText) {
    // `msg` encloses the record-beginning `msg.id`; `host` encloses nothing.
    std::vector<Field> fields = {named("msg"), named("msg.id"), named("host"), named("tags")};
    fields[1].parent = 0;
    fields[1].starts_record = true;
    fields[3].list = true;
    Values open = {text("first line"), text("7"), std::nullopt, list({"a"})};
    join_record(fields, open, {text("second line"), text("8"), text("srv"), list({"b"})});
    EXPECT_EQ(open, (Values{text("first line\nsecond line"), text("7"), text("srv"), list({"a"})}));
    // Nothing removes a value, and a shorter list of values leaves the rest alone.
    join_record(fields, open, {std::nullopt});
    EXPECT_EQ(open[0], text("first line\nsecond line"));
    EXPECT_EQ(open[2], text("srv"));
}

TEST(RecordsOf, StarredFieldsOpenRecordsAndLaterMatchesJoinThem) {
    // Each match is either a `key = val` pair (which opens a record) or an `at host` (which joins).
    const Reading r("((\\W:key) \"=\" (\\N:val)) | (\"at\" (\\W:host))", "{key*} {val} {host}");
    const std::string input = "at h0\na = 1 at h1 at h2\nb = 2\nat h3 c = 3\n";
    const auto records = records_of(r.fields, r.scan(input), input).value();
    // `at h0` stands before any record and is dropped; a record repeating a line lists it once,
    // and only the first host a record meets is kept.
    EXPECT_EQ(records, (std::vector<Record>{{{1}, {text("a"), text("1"), text("h1")}},
                                            {{2, 3}, {text("b"), text("2"), text("h3")}},
                                            {{3}, {text("c"), text("3"), std::nullopt}}}));
}

TEST(RecordsOf, RowsOpeningRecordsAreTheRowsOfEachMatchOnItsFirstLine) {
    // Differential: the records are exactly the rows record_parts gives, match by match.
    const Reading r("(\\W:host) ((\\W:key) \"=\" (\\N:val))+", "{host} {key*} {val}");
    const Reading plain("(\\W:key) \"=\" (\\N:val)");
    const std::string input = "\n\nsrv a=1 b=2\nx = 9 other c=3\n";
    for (const Reading* reading : {&r, &plain}) {
        const auto matches = reading->scan(input);
        const auto records = records_of(reading->fields, matches, input).value();
        std::vector<Values> rows;
        for (const Record& rec : records) rows.push_back(rec.values);
        EXPECT_EQ(rows, reading->records(input));
    }
    // The repeating start makes every binding its own record, each on the line its match starts
    // on: the first match runs over the line feed into `x = 9`.
    const auto cut = records_of(r.fields, r.scan(input), input).value();
    std::vector<std::vector<size_t>> lines;
    for (const Record& rec : cut) lines.push_back(rec.lines);
    EXPECT_EQ(lines, (std::vector<std::vector<size_t>>{{2}, {2}, {2}, {3}}));
    EXPECT_TRUE(records_of(r.fields, {}, input).value().empty());
}

TEST(RecordsOf, AFieldErrorEndsTheWalk) {
    const Reading r("(\\W:key) \"=\" (\\N:val)", "{key} {val:nosuch}");
    const std::string input = "a = 1\nb = 2";
    const auto records = records_of(r.fields, r.scan(input), input);
    ASSERT_TRUE(records.is_err());
    EXPECT_EQ(records.error(), "field val: " + rewrite::parse_accessors("nosuch", 0).error().message);
}

}  // namespace

}  // namespace test_build_read
