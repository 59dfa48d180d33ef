// The rules of shape and pattern files (one-line rules, rule blocks, one-field rule lines) and
// their field lines: what they read, what they refuse, and what a failure leaves behind.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "infer/build_results.h"
#include "lang/ast.h"
#include "output/shape_file_checks.h"
#include "scan/scan.h"
#include "shapes/custom.h"

namespace test_shape_rules {

using namespace vesk;
using custom::Member;
using custom::Rule;
using custom::Severity;
using custom::ShapeError;
using custom::ShapeSet;
using infer::marks::FieldMark;
using infer::marks::Hint;

namespace {

// Hands back the whole result, for tests that look at the error's declaration text as well as its
// message.
Result<Unit, ShapeError> read(ShapeSet& set, std::string_view text, std::vector<Member>* members = nullptr) {
    return set.declare_lines(text, members, rewrite::shape_file_checks());
}

std::string read_error(ShapeSet& set, std::string_view text, std::vector<Member>* members = nullptr) {
    auto r = read(set, text, members);
    return r ? "ok" : r.error().message;
}

std::vector<std::string> names_of(const std::vector<Member>& members) {
    std::vector<std::string> out;
    for (const Member& m : members) out.push_back(m.name);
    return out;
}

// The texts a pattern matches in `input`.
std::vector<std::string> matches(const ast::Pattern& pattern, std::string_view input) {
    std::vector<std::string> out;
    // A span's end is exclusive, so its length is end minus start: `TLS 1.2` at the front of a
    // text is 0 to 7. The matches are copied into strings and do not depend on the input staying
    // alive.
    for (const engine::Span& s : engine::scan(pattern, input)) out.emplace_back(input.substr(s.start, s.end - s.start));
    return out;
}

// Gives the first rule of that name, or null when there is none. The pointer leads into set.rules,
// so it holds as long as the set lives and its rules are not added to or removed.
const Rule* rule_named(const ShapeSet& set, std::string_view name) {
    for (const Rule& r : set.rules)
        if (r.name == name) return &r;
    return nullptr;
}

// A refused text: the error's message (or its opening words) and declaration text.
struct Refusal {
    std::string text;
    std::string message;
    std::string declaration;
    // Defaults to false, so a case that lists three values asks for the exact message.
    bool message_opens = false;  // the message only opens with `message`
};

// Reads a refused text into a new set, checks the error, and hands the set back.
ShapeSet refused(const Refusal& c) {
    ShapeSet set;
    auto r = read(set, c.text);
    EXPECT_TRUE(r.is_err()) << c.text;
    // EXPECT_TRUE records a failure but does not stop the function, and a successful result has no
    // error to look at, so leave before the checks below.
    if (r.is_ok()) return set;
    if (c.message_opens)
        EXPECT_TRUE(r.error().message.starts_with(c.message)) << c.text << "\n" << r.error().message;
    else
        EXPECT_EQ(r.error().message, c.message) << c.text;
    EXPECT_EQ(r.error().declaration, c.declaration) << c.text;
    return set;
}

// A refused rule leaves no rule and no let behind; of a rule declared twice the first stays.
void expect_no_rule_left(const ShapeSet& set, const Refusal& c) {
    // The number to expect is taken from the message: a repeat needs a good first rule, so one
    // rule and its let remain, and every other refusal leaves none. This holds as long as a case
    // declares no let of its own and no further valid rule.
    const size_t kept = c.message.find("declared twice") != std::string::npos ? 1 : 0;
    EXPECT_EQ(set.rules.size(), kept) << c.text;
    EXPECT_EQ(set.lets.size(), kept) << c.text;
}

const std::string kLogin = "let login = \"from\" \\I:addr \"port\" \\N:port\n";

const std::string kMarkA = "a fields line holds marks, {name}, {[type]name}, {name*} or {name:accessor}";

// The message for a one-line rule that does not fit the form at all; more specific faults, such as
// an unknown severity, have their own.
const std::string kRuleForm =
    "expected `rule NAME [error|warning|note] \"message\" = PATTERN`, or `rule NAME` over indented `field = value` "
    "lines";

}  // namespace

// A fields line gives marks to the captures of a let declared above it. Each mark yields a name,
// an optional type, an optional accessor, a star flag and a hint taken from the type.
TEST(FieldLines, WhatTheyRead) {
    ShapeSet set;
    // Marks run on without white space; the column counts the white space before the first one.
    ASSERT_EQ(read_error(set, kLogin + "fields login  {addr:host}{[Int32]port*}\t{ [x.y] }"),
              "line 2: column 28: { [x.y] } names no field; a name is alphanumerics and underscores, dots joining a "
              "field inside another");
    // The first two marks are well formed, yet the third one's fault drops the whole line. Columns
    // start at 1 just after the single white space that ends the let name: the second space is 1,
    // the marks fill 2 to 12 and 13 to 26, the tab is 27, and the faulty mark opens at 28.
    ASSERT_TRUE(set.fields.empty());

    // Reads into the same set again. The let login may be declared a second time, and line numbers
    // start over with each call.
    ASSERT_EQ(read_error(set, kLogin + "fields login  {addr: octet1 | trim }{[Int32]port*}"), "ok");
    ASSERT_EQ(set.fields.size(), 1u);
    EXPECT_EQ(set.fields[0].first, "login");
    // The accessor loses the white space at its ends but keeps what is inside it. The type stays
    // as written, Int32, while the hint is its parsed form; a mark without a type has no hint.
    const std::vector<FieldMark> want = {
        {"addr", std::nullopt, "octet1 | trim", false, Hint::None},
        {"port", "Int32", std::nullopt, true, Hint::Int},
    };
    EXPECT_EQ(set.fields[0].second, want);

    // A let declared again: the later let's captures are the ones a fields line names.
    ShapeSet twice;
    const std::string lets = "let x = \\N:a\nlet x = \\N:b\n";
    EXPECT_EQ(read_error(twice, lets + "fields x {b}"), "ok");
    ShapeSet stale;
    EXPECT_EQ(read_error(stale, lets + "fields x {a}"),
              "line 3: {a}: template references ${a} but the pattern binds no such capture");

    // A rule is a let too, so its fields may be named.
    ShapeSet ruled;
    EXPECT_EQ(read_error(ruled, "rule r \"m\" = \\W:who\nfields r {who}"), "ok");
    EXPECT_EQ(ruled.fields.size(), 1u);

    // A let that captures nothing takes a fields line naming nothing, as a build without fields
    // writes it; one that captures something still needs its marks (see Refusals).
    ShapeSet bare;
    EXPECT_EQ(read_error(bare, "let plain = \"up\" \\N\nfields plain \nfields login {addr}"),
              "line 3: no sub-pattern is declared as login above; a fields line follows its let");
    ASSERT_EQ(bare.fields.size(), 1u);
    EXPECT_EQ(bare.fields[0].first, "plain");
    EXPECT_TRUE(bare.fields[0].second.empty());
    ShapeSet refused;
    EXPECT_EQ(read_error(refused, kLogin + "fields login \t"), "line 2: a fields line names at least one field");
}

// A pattern file that format inference writes reads back whole: its minted shape, lets, fields
// line and test line; the marks read are the fields written.
TEST(FieldLines, ReadBackWhatInferenceWrites) {
    infer::build::Built built;
    // Two alternatives that share only port, so the fields line has to cover captures that are
    // bound in one branch and not in the other.
    built.pattern = R"(^ "GET" \I:ip \{kb}:kb $ \N:port | ^ "user" \W:user.first $ \N:port)";
    built.shapes = {{R"(^ "GET" \I:ip \{kb}:kb $ \N:port)", {0}, {}}, {R"(^ "user" \W:user.first $ \N:port)", {1}, {}}};
    // The second row holds double quotes and a tab, which must be escaped in the written test line
    // and come back unchanged when it is read.
    built.rows = {{0, "GET 10.0.0.1 KB5031354 80", {}}, {1, "user \"bob\"\t22", {}}};
    built.declarations = {"shape kb = `KB[0-9]{7}`"};
    // The hint is derived from the type, so the two cannot disagree. The braces around Hint::None
    // give both branches of the conditional the same type. The type is copied rather than moved
    // because the hint is worked out from it on the next line.
    auto field = [](std::string name, std::optional<std::string> type, bool starred, std::optional<std::string> accessor) {
        infer::build::Field f;
        f.name = std::move(name);
        f.type = type;
        f.hint = type ? Hint::parse(*type) : uint8_t{Hint::None};
        f.starts_record = starred;
        f.accessor = std::move(accessor);
        return f;
    };
    // Between them the fields cover an accessor alone, a type alone, a type with a star, and a
    // dotted name with an accessor.
    built.fields = {field("ip", std::nullopt, false, "octet1-2"), field("kb", "string", false, std::nullopt),
                    field("port", "Int32", true, std::nullopt), field("user.first", std::nullopt, false, "upper")};

    ShapeSet set;
    ASSERT_EQ(read_error(set, built.file()), "ok") << built.file();
    ASSERT_EQ(set.fields.size(), 1u);
    EXPECT_EQ(set.fields[0].first, "extract");
    // The expected marks are built from built.fields rather than typed out, so the comparison is
    // between what was written and what was read.
    std::vector<FieldMark> want;
    for (const infer::build::Field& f : built.fields)
        want.push_back({f.name, f.type, f.accessor, f.starts_record, f.hint});
    EXPECT_EQ(set.fields[0].second, want);
    ASSERT_EQ(set.tests.size(), 1u);
    EXPECT_EQ(set.tests[0].accepts, (std::vector<std::string>{"GET 10.0.0.1 KB5031354 80", "user \"bob\"\t22"}));
}

TEST(FieldLines, Refusals) {
    // Opens with the closing bracket because each case puts the opening bracket and the type it
    // tried in front, as in `[money`.
    const std::string no_type =
        "] names no type a mark knows; write one of int, long, double, decimal, bool, char, string, datetime, "
        "timespan, guid, version, ipaddress, mailaddress or uri";
    const std::string no_field =
        " names no field; a name is alphanumerics and underscores, dots joining a field inside another";
    // Faults in how a mark is written carry a column; faults found once the marks are read, such
    // as a repeated name or a capture the let does not bind, quote the mark instead. For `
    // {addr}é` the first space ends the name, the second is column 1, the mark fills 2 to 7 and
    // the stray letter is column 8.
    const Refusal cases[] = {
        {"fields later {a}\nlet later = \\N:a",
         "line 1: no sub-pattern is declared as later above; a fields line follows its let", "later {a}"},
        {kLogin + "fields login {addr}\nfields login {port}", "line 3: login has a fields line already",
         "login {port}"},
        {kLogin + "fields login", "line 2: a fields line names at least one field", "login"},
        {kLogin + "fields login   ", "line 2: a fields line names at least one field", "login"},
        // Columns count characters of the marks text, from the white space after the let name.
        {kLogin + "fields login  {addr}\u00e9", "line 2: column 8: " + kMarkA, "login  {addr}\u00e9"},
        {kLogin + "fields login {addr", "line 2: column 1: the mark is never closed with a }", "login {addr"},
        {kLogin + "fields login {port} {[int port}", "line 2: column 8: the [type] is never closed with a ]",
         "login {port} {[int port}"},
        {kLogin + "fields login {[money]port}", "line 2: column 1: [money" + no_type, "login {[money]port}"},
        {kLogin + "fields login {por t}", "line 2: column 1: {por t}" + no_field, "login {por t}"},
        {kLogin + "fields login {1port}", "line 2: column 1: {1port}" + no_field, "login {1port}"},
        {kLogin + "fields login {a..b}", "line 2: column 1: {a..b}" + no_field, "login {a..b}"},
        {kLogin + "fields login {*}", "line 2: column 1: {*}" + no_field, "login {*}"},
        {kLogin + "fields login {port:  }", "line 2: column 1: {port:  } names no accessor after its colon",
         "login {port:  }"},
        // The star is not part of the name.
        {kLogin + "fields login {port} {addr} {[int]port*}", "line 2: {[int]port*} is named twice",
         "login {port} {addr} {[int]port*}"},
        {kLogin + "fields login {host}", "line 2: {host}: template references ${host} but the pattern binds no such capture",
         "login {host}"},
        {kLogin + "fields login {port:first0}",
         "line 2: {port:first0}: first0 names no characters; write firstN with N at least 1", "login {port:first0}"},
    };
    for (const Refusal& c : cases) {
        const ShapeSet set = refused(c);
        // A refused line adds no field line.
        EXPECT_EQ(set.fields.size(), c.message.find("has a fields line already") != std::string::npos ? 1u : 0u);
    }
}

TEST(OneLineRules, WhatTheyRead) {
    struct Case {
        std::string line;
        Severity severity;
        std::string message;
        std::string pattern_text;
    };
    // Severity may be left out and is then a warning. An `=` inside the quoted message does not
    // end it, and the pattern text is what follows the later `=`, trimmed at both ends. In the
    // last case the file holds four backslashes; resolving escapes leaves two, and those two stay
    // in the stored message as the template's spelling of one.
    const Case cases[] = {
        {"rule weak \"weak cipher ${c}\" = \"cipher\" \\W:c", Severity::Warning, "weak cipher ${c}", "\"cipher\" \\W:c"},
        {"rule weak error \"root login\" =  \"root\"  ", Severity::Error, "root login", "\"root\""},
        {"rule weak\tnote \t\"a = b  c\"=\"x\"", Severity::Note, "a = b  c", "\"x\""},
        {"rule weak warning \"\" = \"x\"", Severity::Warning, "", "\"x\""},
        // Escapes resolve first; what they give is then read as a template (`\\` a backslash).
        {"rule weak \"say \\\"hi\\\"\\t\\\\\\\\ ok\" = \"x\"", Severity::Warning, "say \"hi\"\t\\\\ ok", "\"x\""},
    };
    for (const Case& c : cases) {
        ShapeSet set;
        ASSERT_EQ(read_error(set, "\n" + c.line), "ok") << c.line;
        ASSERT_EQ(set.rules.size(), 1u);
        const Rule& rule = set.rules[0];
        EXPECT_EQ(rule.name, "weak");
        EXPECT_EQ(rule.severity, c.severity) << c.line;
        EXPECT_EQ(rule.message, c.message) << c.line;
        EXPECT_EQ(rule.pattern_text, c.pattern_text) << c.line;
        EXPECT_EQ(rule.line, 2u);
        // A one-line rule has no place for these parts, so they must start out empty; they come
        // from a rule block or from one-field lines further down.
        EXPECT_TRUE(rule.files.empty() && rule.unless.empty() && rule.meta.empty());
        EXPECT_FALSE(rule.fix || rule.record || rule.source_file);
        // Registered as a let of its name, holding the rule's own pattern.
        ASSERT_EQ(set.lets.size(), 1u);
        EXPECT_EQ(set.lets[0].name, "weak");
        EXPECT_EQ(set.lets[0].pattern, rule.pattern);
    }
}

TEST(OneLineRules, Refusals) {
    // What the error quotes shows the stage that refused: the form check quotes the text after
    // `rule`, the pattern parser quotes the pattern alone, and registration quotes the whole line.
    // In `"open = "x"` the message closes before x, so no `=` follows and the form is wrong; in
    // `"open = x` it never closes. Template bytes count from 0, which puts the `$` of `at ${host}`
    // at 3.
    const Refusal cases[] = {
        {"rule", "line 1: " + kRuleForm, ""},
        {"rule r-x", "line 1: " + kRuleForm, "r-x"},
        {"rule r \"m\"", "line 1: " + kRuleForm, "r \"m\""},
        {"rule r error m = \"x\"", "line 1: " + kRuleForm, "r error m = \"x\""},
        {"rule r \"m\" \"x\"", "line 1: " + kRuleForm, "r \"m\" \"x\""},
        {"rule r Error \"m\" = \"x\"", "line 1: \"Error\" is not a severity; write error, warning or note",
         "r Error \"m\" = \"x\""},
        {"rule r \"m\" =", "line 1: the rule has no pattern after `=`", "r \"m\" ="},
        {"rule r \"a\\rb\" = \"x\"", "line 1: unknown escape \\r in a test text; it reads \\\", \\\\, \\n and \\t",
         "r \"a\\rb\" = \"x\""},
        {"rule r \"open = \"x\"", "line 1: " + kRuleForm, "r \"open = \"x\""},
        {"rule r \"open = x", "line 1: unterminated test text; it closes with a double quote", "r \"open = x"},
        // The pattern's own error names the pattern text.
        {"\nrule r \"m\" = \"unclosed", "line 2: pattern error at byte 9: unterminated quoted literal", "\"unclosed"},
        // Registration: the name rule, then repeats, then the templates; the whole line is named.
        {"rule number \"m\" = \"x\"", "line 1: that name belongs to a built-in atom; pick another",
         "rule number \"m\" = \"x\""},
        {"rule r.x \"m\" = \"x\"", "line 1: a name is alphanumerics and underscores", "rule r.x \"m\" = \"x\""},
        {"rule r \"m\" = \"x\"\nrule r \"n\" = \"y\"", "line 2: rule r is declared twice", "rule r \"n\" = \"y\""},
        {"rule r \"at ${host}\" = \\I:addr",
         "line 1: message error at byte 3: template references ${host} but the pattern binds no such capture",
         "rule r \"at ${host}\" = \\I:addr"},
    };
    for (const Refusal& c : cases) expect_no_rule_left(refused(c), c);
}

TEST(RuleBlocks, WhatTheyRead) {
    ShapeSet set;
    // Repeated fields follow different rules: the first pattern counts, the last message and the
    // last record count, and each unless and meta line is added in order. Blank lines and comments
    // are passed over inside a block; an ordinary line without indent ends it.
    const std::string text =
        "rule old_tls\n"
        "    pattern = \"TLS\" \\N:v\n"
        "\tmessage = first\n"
        "\n"
        "# a comment in column one does not end the block\n"
        "    message = old TLS ${v}   \n"
        "    severity = error\n"
        "    pattern = \"SSL\"\n"  // only the first pattern line counts
        "    fix = TLS 1.3\n"
        "    files = *.log, , logs/** ,\n"
        "    unless = \"TLS\" \"1.3\"\n"
        "    unless = \"TLS\" \"1.2\"\n"
        "    record = line\n"
        "    record = bind:5\n"
        "    meta.owner = sec-team\n"
        "    meta.cwe-id = 326 = weak\n"
        "    meta.owner = ops\n"
        "let after = \\{old_tls}\n";  // ends the block and is read as its own line
    ASSERT_EQ(read_error(set, text), "ok");
    ASSERT_EQ(set.rules.size(), 1u);
    const Rule& rule = set.rules[0];
    EXPECT_EQ(rule.name, "old_tls");
    EXPECT_EQ(rule.line, 1u);
    EXPECT_EQ(rule.pattern_text, "\"TLS\" \\N:v");
    EXPECT_EQ(rule.message, "old TLS ${v}");
    EXPECT_EQ(rule.severity, Severity::Error);
    EXPECT_EQ(rule.fix, "TLS 1.3");
    // The list is split at commas and trimmed, and the empty pieces left by `, ,` and the trailing
    // comma are dropped.
    EXPECT_EQ(rule.files, (std::vector<std::string>{"*.log", "logs/**"}));
    ASSERT_EQ(rule.unless.size(), 2u);
    // Checks the second unless by matching with it: it finds 1.2 and not 1.3, so the two patterns
    // were kept apart and in file order.
    EXPECT_EQ(matches(*rule.unless[1], "TLS 1.2 TLS 1.3"), std::vector<std::string>{"TLS 1.2"});
    ASSERT_TRUE(rule.record);
    ASSERT_TRUE(std::holds_alternative<records::RecordUnit::Bind>(rule.record->kind));
    EXPECT_EQ(std::get<records::RecordUnit::Bind>(rule.record->kind).share, 5.0);
    // A meta line is split at its first `=`, so the value `326 = weak` keeps the second one. The
    // repeated owner key is kept as another pair, not merged.
    EXPECT_EQ(rule.meta, (std::vector<std::pair<std::string, std::string>>{
                             {"owner", "sec-team"}, {"cwe-id", "326 = weak"}, {"owner", "ops"}}));
    ASSERT_EQ(set.lets.size(), 2u);
    EXPECT_EQ(set.lets[1].name, "after");
    // The let refers to the rule by name and must get its first pattern: `TLS 1.0` matches while
    // `SSL 3` does not, so the later `"SSL"` line had no effect.
    EXPECT_EQ(matches(*set.lets[1].pattern, "SSL 3 TLS 1.0"), std::vector<std::string>{"TLS 1.0"});

    // A record-start line after a record line replaces the unit; record-span holds its pattern too.
    ShapeSet starts;
    ASSERT_EQ(read_error(starts, "rule r\n pattern = \"x\"\n message = m\n record = line\n record-start = \\N \":\"\n"
                                 "rule s\n pattern = \"x\"\n message = m\n record-span = \"[\" \"]\"\n"),
              "ok");
    ASSERT_EQ(starts.rules.size(), 2u);
    // get_if gives null when the record holds another kind of unit, so the pointer is asserted
    // before it is used.
    const auto* start = std::get_if<records::RecordUnit::RecordStart>(&starts.rules[0].record->kind);
    ASSERT_TRUE(start);
    EXPECT_EQ(matches(*start->pattern, "a 12: b"), std::vector<std::string>{"12:"});
    EXPECT_TRUE(std::holds_alternative<records::RecordUnit::RecordSpan>(starts.rules[1].record->kind));

    // An empty block (the text ends) and a block ended at once by an ordinary line have no pattern.
    for (const std::string cut : {"rule r", "rule r\n\n# c\nlet x = \"y\"\n  pattern = \"x\""}) {
        ShapeSet empty;
        auto r = read(empty, cut);
        ASSERT_TRUE(r.is_err()) << cut;
        // A missing field is reported at the line that opens the rule, not at the line where the
        // block ended.
        EXPECT_EQ(r.error().message, "line 1: rule r has no `pattern = PATTERN` line");
        EXPECT_EQ(r.error().declaration, "rule r");
    }
}

TEST(RuleBlocks, Refusals) {
    const std::string head = "\nrule r\n  pattern = \"TLS\" \\N:v\n  message = m\n";  // the rule line is line 2
    // A faulty field line is named by its own line, and the first one stops the read, so `also
    // wrong` is never reported. Missing fields and template faults belong to the rule as a whole
    // and name the line that opens it. An empty `message =` counts as missing here, although a
    // one-line rule accepts `""`. The axes case compares just the opening because the message goes
    // on to list the axes.
    const Refusal cases[] = {
        {"rule r\n  pattern = \"x\"\n  oops\n  also wrong\n", "line 3: a rule's field line is `field = value`",
         "oops"},
        {"rule r\n  message = m\n", "line 1: rule r has no `pattern = PATTERN` line", "rule r"},
        {"rule r\n  message = m\n\n  pattern = \"unclosed\n",
         "line 4: pattern error at byte 9: unterminated quoted literal", "\"unclosed"},
        {"rule r\n  pattern = \"x\"\n  message =\n", "line 1: rule r has no `message = TEXT` line", "rule r"},
        {"rule r\n  pattern = \"x\"\nmessage = m\n", "line 1: rule r has no `message = TEXT` line", "rule r"},
        {head + "  severity = Error\n", "line 5: \"Error\" is not a severity; write error, warning or note",
         "severity = Error"},
        {head + "  files = ,\n", "line 5: files names at least one glob, as -g takes them", "files = ,"},
        {head + "  meta.a b = v\n",
         "line 5: \"a b\" is not a metadata key; a key is alphanumerics, underscores and hyphens", "meta.a b = v"},
        {head + "  meta. = v\n", "line 5: \"\" is not a metadata key; a key is alphanumerics, underscores and hyphens",
         "meta. = v"},
        {head + "  meta = v\n",
         "line 5: \"meta\" is not a rule field; a rule takes pattern, message, severity, fix, files, unless, record, "
         "record-start, record-span and meta.KEY",
         "meta = v"},
        {head + "  record = lines\n",
         "line 5: \"lines\" is not a record unit; write line, paragraph, file, period, seam, bind, bind:Q, auto, "
         "texture, shape, block, unit or unit:ROLE",
         "record = lines"},
        {head + "  unless = \"open\n", "line 5: pattern error at byte 5: unterminated quoted literal", "\"open"},
        {head + "  record-span = \"open\n", "line 5: pattern error at byte 5: unterminated quoted literal", "\"open"},
        // The templates are checked once the block is read, against the pattern's captures.
        {head + "  fix = TLS ${w}\n", "line 2: fix error at byte 4: template references ${w} but the pattern binds no such capture",
         "rule r"},
        {"\nrule r\n  pattern = \"x\"\n  message = at ${@nope}\n",
         "line 2: message error at byte 3: ${@nope} reads no axis; the axes are ", "rule r", true},
        {head + "rule r\n  pattern = \"y\"\n  message = n\n", "line 5: rule r is declared twice", "rule r"},
    };
    for (const Refusal& c : cases) expect_no_rule_left(refused(c), c);
}

// These lines change a rule that is already in the set, so the rule must stand above them. They
// follow the block's rules for repeats: the second fix replaces the first, record-start replaces
// record, and meta pairs add up.
TEST(OneFieldRuleLines, SetAFieldOfARuleAbove) {
    ShapeSet set;
    std::vector<Member> members;
    const std::string text =
        "rule first \"m ${v}\" = \"TLS\" \\N:v\n"
        "rule second \"n\" = \"x\"\n"
        "fix first = TLS ${v}\n"
        "fix first = v${v}\n"
        "files first = a/*.log,b\n"
        "unless first = \"TLS\" \"1.3\"\n"
        "record first = file\n"
        "record-start first =  \\N \":\" \n"
        "meta first owner = me\n"
        "meta\tfirst\tcwe-id=326\n";
    ASSERT_EQ(read_error(set, text, &members), "ok");
    ASSERT_EQ(set.rules.size(), 2u);
    const Rule& first = set.rules[0];  // changed in place, ahead of the rule declared after it
    EXPECT_EQ(first.name, "first");
    EXPECT_EQ(set.rules[1].name, "second");
    EXPECT_EQ(first.fix, "v${v}");
    EXPECT_EQ(first.files, (std::vector<std::string>{"a/*.log", "b"}));
    EXPECT_EQ(first.unless.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<records::RecordUnit::RecordStart>(first.record->kind));
    EXPECT_EQ(first.meta, (std::vector<std::pair<std::string, std::string>>{{"owner", "me"}, {"cwe-id", "326"}}));
    // One-field lines add no let and no member.
    EXPECT_EQ(set.lets.size(), 2u);
    EXPECT_EQ(names_of(members), (std::vector<std::string>{"first", "second"}));
}

TEST(OneFieldRuleLines, Refusals) {
    const std::string head = "rule r \"m\" = \"TLS\" \\N:v\n";
    // The rule name must be followed by white space, so `fix r= x` does not fit the form. When a
    // value is refused, the quoted text may be the line rewritten as a block field, without the
    // rule name: `files r = , ,` is quoted as `files = , ,` and `meta r = me` as `meta. = me`.
    // Pattern faults quote the pattern alone.
    const Refusal cases[] = {
        {head + "fix nope = x", "line 2: no rule named nope is declared above this line", "fix nope = x"},
        {"fix r = x\n" + head, "line 1: no rule named r is declared above this line", "fix r = x"},
        {head + "fix r= x", "line 2: expected `fix NAME = VALUE`", "fix r= x"},
        {head + "fix r", "line 2: expected `fix NAME = VALUE`", "fix r"},
        {head + "unless r \"TLS\"", "line 2: expected `unless NAME = VALUE`", "unless r \"TLS\""},
        {head + "meta r", "line 2: expected `meta NAME = VALUE`", "meta r"},
        {head + "meta r owner me", "line 2: expected `meta NAME KEY = VALUE`", "meta r owner me"},
        {head + "meta r = me", "line 2: \"\" is not a metadata key; a key is alphanumerics, underscores and hyphens",
         "meta. = me"},
        {head + "files r = , ,", "line 2: files names at least one glob, as -g takes them", "files = , ,"},
        {head + "record-span r = \"open", "line 2: pattern error at byte 5: unterminated quoted literal", "\"open"},
        {head + "fix r = ${w}", "line 2: fix error at byte 0: template references ${w} but the pattern binds no such capture",
         "fix r = ${w}"},
    };
    for (const Refusal& c : cases) {
        const ShapeSet set = refused(c);
        // The rule stays as it was.
        if (const Rule* rule = rule_named(set, "r")) {
            EXPECT_FALSE(rule->fix);
            EXPECT_TRUE(rule->files.empty() && rule->meta.empty() && !rule->record);
        }
    }
}

TEST(Rules, AreLetsAndMembers) {
    // A rule may take the name of an earlier let; a later \{name} then means the rule's pattern.
    ShapeSet set;
    std::vector<Member> members;
    const std::string text =
        "let w = \"alpha\"\n"
        "rule w \"m\" = \"beta\"\n"
        "let use = \\{w}\n"
        "\\{w} \"!\"\n"
        "rule blocky\n"
        "  pattern = \\{use} \\N\n"
        "  message = found\n"
        "\"tail\"\n";
    ASSERT_EQ(read_error(set, text, &members), "ok");
    EXPECT_EQ(names_of(members), (std::vector<std::string>{"w", "w", "use", "4", "blocky", "8"}));
    EXPECT_EQ(matches(*members[2].pattern, "alpha beta"), std::vector<std::string>{"beta"});
    EXPECT_EQ(matches(*members[3].pattern, "alpha! beta!"), std::vector<std::string>{"beta!"});
    // A chain of references: blocky uses use, which uses w, which is the rule's `"beta"`.
    EXPECT_EQ(matches(*members[4].pattern, "beta 7 alpha 8"), std::vector<std::string>{"beta 7"});

    // A failing rule adds no member; what came before stays.
    ShapeSet bad;
    std::vector<Member> some;
    // The pattern `"y"` is valid and the message template is what fails, so the member may be
    // added only once the whole rule has been accepted.
    EXPECT_EQ(read_error(bad, "\"x\"\nrule r \"${nope}\" = \"y\"\n", &some),
              "line 2: message error at byte 0: template references ${nope} but the pattern binds no such capture");
    EXPECT_EQ(names_of(some), std::vector<std::string>{"1"});
}

TEST(Rules, CopiedWithTheSet) {
    ShapeSet set;
    ASSERT_EQ(read_error(set, "rule r \"m\" = \"x\"\nlet l = \\N:n\nfields l {n}"), "ok");
    ShapeSet copy = set.clone();
    copy.rules[0].source_file = "lib/a.vesk";
    // The copy must find r among its own rules: the lines read here change the copy's rule, and
    // the original's stays without fix, meta or source file.
    ASSERT_EQ(read_error(copy, "fix r = y\nmeta r k = v"), "ok");
    EXPECT_EQ(copy.rules[0].fix, "y");
    EXPECT_FALSE(set.rules[0].fix || set.rules[0].source_file);
    EXPECT_TRUE(set.rules[0].meta.empty());
    EXPECT_EQ(copy.fields, set.fields);
}

TEST(Rules, RepeatsAreFoundHoweverTheRulesCameIn) {
    // A rule put into the set by hand, not by a file, still counts as declared.
    ShapeSet set;
    ASSERT_EQ(read_error(set, "rule a \"m\" = \"x\""), "ok");
    Rule by_hand = set.rules[0];
    by_hand.name = "b";
    set.rules.push_back(by_hand);
    EXPECT_EQ(read_error(set, "fix b = y\nrule b \"m\" = \"x\""), "line 2: rule b is declared twice");
    EXPECT_EQ(set.rules[1].fix, "y");
    // Many rules, each found by name.
    std::string text;
    for (int i = 0; i < 300; ++i) text += fmt::format("rule r{} \"m\" = \"x\"\n", i);
    // Runs through the rules in reverse, so a lookup that went by position or by the last rule
    // declared would put the numbers on the wrong rules.
    for (int i = 299; i >= 0; --i) text += fmt::format("meta r{} n = {}\n", i, i);
    ShapeSet many;
    ASSERT_EQ(read_error(many, text), "ok");
    for (int i = 0; i < 300; ++i)
        EXPECT_EQ(many.rules[i].meta, (std::vector<std::pair<std::string, std::string>>{{"n", std::to_string(i)}}));
    // A separate call: names from earlier reads still count, while the line number starts again at
    // 1.
    EXPECT_EQ(read_error(many, "rule r150 \"m\" = \"y\""), "line 1: rule r150 is declared twice");
}

}  // namespace test_shape_rules
