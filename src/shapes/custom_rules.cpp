// The rules of a shape or pattern file (one-line rules, rule blocks and the one-field lines that
// change a rule declared above) and its field lines.
#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>

#include "base/stdmsg.h"
#include "base/unicode.h"
#include "lang/ast.h"
#include "lang/parser.h"
#include "shapes/custom.h"
#include "shapes/declaration_text.h"

namespace vesk::custom {

namespace {

using text::at_line;
using text::fail;

constexpr std::string_view kRuleForm =
    "expected `rule NAME [error|warning|note] \"message\" = PATTERN`, or `rule NAME` over indented `field = value` "
    "lines";

// The match is exact and in lower case. Nothing is returned for another word, so that each caller
// can report it with its own line and declaration.
std::optional<Severity> severity_of(std::string_view word) {
    if (word == "error") return Severity::Error;
    if (word == "warning") return Severity::Warning;
    if (word == "note") return Severity::Note;
    return std::nullopt;
}

std::string not_a_severity(std::string_view word) {
    return fmt::format("{} is not a severity; write error, warning or note", stdmsg::debug_quote(word));
}

// Adds the hyphen to the characters of a name. Letters outside ASCII are refused, as
// `is_name_char` tests ASCII ranges.
bool is_meta_key_char(char c) { return text::is_name_char(c) || c == '-'; }

std::vector<std::string> capture_names_of(const ast::Pattern& pattern) {
    std::vector<std::string> names;
    pattern.collect_capture_names(names);
    return names;
}

// A rule's fix checked as a template over the captures of its pattern; the error names `line`.
Result<Unit, ShapeError> check_fix(const Rule& rule, std::span<const std::string> captures,
                                   std::string_view declaration, size_t line, const TemplateChecks& checks) {
    // A rule without a fix passes. Both `register_rule` and `rule_field_line` call this, since a
    // fix can come with the rule's block or from a later line.
    if (!rule.fix) return Unit{};
    if (auto bad = checks.template_error(*rule.fix, captures, false))
        return at_line(line, ShapeError{std::string(declaration),
                                        fmt::format("fix error at byte {}: {}", bad->first, bad->second)});
    return Unit{};
}

}  // namespace

// Ties field marks to a let that is already declared. Every mark is checked before anything is
// stored, so a refused line leaves `fields` as it was.
Result<Unit, ShapeError> ShapeSet::declare_fields(std::string_view rest, const TemplateChecks& checks) {
    const text::Cut cut = text::cut_at_white_space(rest);
    const std::string_view let_name = cut.head;
    const std::shared_ptr<const ast::Pattern>* let = let_of(let_name);
    if (!let)
        return fail(rest, fmt::format("no sub-pattern is declared as {} above; a fields line follows its let", let_name));
    // Each let takes one fields line. One that names no field counts too, because it stores an
    // empty entry below.
    for (const auto& [name, marks] : fields)
        if (name == let_name) return fail(rest, fmt::format("{} has a fields line already", let_name));

    const std::vector<std::string> captures = capture_names_of(**let);
    // A let that captures nothing has no field to name: the pattern file a build writes for
    // examples without a field value says so with a fields line naming none.
    if (captures.empty() && unicode::trim(cut.tail).empty()) {
        // The empty entry is stored so that a second fields line for this let is still refused.
        fields.emplace_back(std::string(let_name), std::vector<infer::marks::FieldMark>{});
        return Unit{};
    }
    auto marks = infer::marks::read_field_marks(cut.tail);
    if (marks.is_err()) return fail(rest, std::move(marks).error());

    // The set holds views of the names, not copies, and is not used again once the marks are moved
    // into `fields`.
    std::unordered_set<std::string_view> named;
    std::string reference;
    for (const infer::marks::FieldMark& mark : *marks) {
        // Names are compared without their accessors, so one capture named with two different
        // accessors is refused as well.
        if (!named.insert(mark.name).second) return fail(rest, fmt::format("{} is named twice", mark.written()));
        reference = mark.name;
        // The check takes the reference in its written form: name `n` with accessor `x` is checked
        // as `n:x`, and without an accessor as `n`.
        if (mark.accessor) reference += ":" + *mark.accessor;
        if (auto bad = checks.reference_error(reference, captures))
            return fail(rest, fmt::format("{}: {}", mark.written(), *bad));
    }
    fields.emplace_back(std::string(let_name), std::move(marks).value());
    return Unit{};
}

// Parses against this set, so the text may use names declared above. The error has no line number,
// which each caller adds for the line it is reading. The tree is const and shared, so copying a
// rule does not copy its pattern.
Result<std::shared_ptr<const ast::Pattern>, ShapeError> ShapeSet::rule_pattern(std::string_view text) const {
    auto tree = parser::parse_full(text, *this);
    if (tree.is_err())
        return fail(text, fmt::format("pattern error at byte {}: {}", tree.error().pos, tree.error().msg));
    return std::make_shared<const ast::Pattern>(std::move(tree).value());
}

// Reads the name, an optional severity, the quoted message, `=` and the pattern from left to
// right. For `no_tab warning "tab found" = x` the parts are `no_tab`, Warning, `tab found` and
// `x`. It changes nothing in the set; `register_rule` checks the name and the message and adds the
// rule.
Result<Rule, ShapeError> ShapeSet::rule_line(std::string_view rest, size_t line) const {
    auto refuse = [&](std::string message) { return at_line(line, ShapeError{std::string(rest), std::move(message)}); };
    const text::Cut name = text::cut_at_white_space(rest);
    if (!name.cut) return refuse(std::string(kRuleForm));
    // The cut drops one white-space character only, so the rest of the run is skipped here;
    // otherwise two spaces after the name would hide the opening quote.
    const std::string_view remainder = name.tail.substr(text::white_space_run(name.tail, 0));
    if (remainder.empty()) return refuse(std::string(kRuleForm));

    Rule rule;
    rule.name = std::string(name.head);
    rule.line = line;
    std::string_view message_part = remainder;
    const text::Cut word = text::cut_at_white_space(remainder);
    // A remainder that opens with a quote has no severity, and the rule keeps its default.
    // Anything else followed by white space must be a severity word. A lone word such as `error`
    // with nothing after it falls through to the quote test and gets the expected form as its
    // error.
    if (word.cut && remainder.front() != '"') {
        const std::optional<Severity> severity = severity_of(word.head);
        if (!severity) return refuse(not_a_severity(word.head));
        rule.severity = *severity;
        message_part = word.tail.substr(text::white_space_run(word.tail, 0));
    }
    if (message_part.empty() || message_part.front() != '"') return refuse(std::string(kRuleForm));
    auto quoted = read_test_text(message_part, 0);
    if (quoted.is_err()) return refuse(std::move(quoted).error());
    // The message is stored with its escapes resolved, unlike the message of a block, which is
    // taken as written.
    rule.message = std::move(quoted->first);

    // The offset from the quoted reader is just past the closing quote, so an `=` inside the
    // message is never taken for the separator. Further `=` signs after the separator belong to
    // the pattern.
    std::string_view after = message_part.substr(quoted->second);
    after.remove_prefix(text::white_space_run(after, 0));
    if (after.empty() || after.front() != '=') return refuse(std::string(kRuleForm));
    const std::string_view pattern_text = unicode::trim(after.substr(1));
    if (pattern_text.empty()) return refuse("the rule has no pattern after `=`");
    auto pattern = rule_pattern(pattern_text);
    if (pattern.is_err()) return at_line(line, std::move(pattern).error());
    rule.pattern_text = std::string(pattern_text);
    rule.pattern = std::move(pattern).value();
    return rule;
}

// Reads all the lines into fields first, then the pattern, then the other fields in order, so the
// pattern line may stand anywhere in the block. Like `rule_line` it only builds the rule and
// registers nothing.
Result<Rule, ShapeError> ShapeSet::rule_block(std::string_view name, size_t line,
                                              std::span<const BlockLine> block) const {
    struct Field {
        size_t line;
        std::string_view word;
        std::string_view value;
    };
    std::vector<Field> fields_read;
    fields_read.reserve(block.size());
    for (const BlockLine& b : block) {
        // The cut is at the first `=`, so a value may hold more of them: `message = a=b` gives the
        // value `a=b`.
        const size_t eq = b.text.find('=');
        if (eq == std::string_view::npos)
            return fail(b.text, fmt::format("line {}: a rule's field line is `field = value`", b.line));
        fields_read.push_back(Field{b.line, unicode::trim(b.text.substr(0, eq)), unicode::trim(b.text.substr(eq + 1))});
    }

    const auto pattern_line =
        std::find_if(fields_read.begin(), fields_read.end(), [](const Field& f) { return f.word == "pattern"; });
    if (pattern_line == fields_read.end())
        return fail(fmt::format("rule {}", name),
                    fmt::format("line {}: rule {} has no `pattern = PATTERN` line", line, name));
    // An error in the pattern is reported at the pattern's own line, while a missing pattern is
    // reported at the line of the `rule` word.
    auto pattern = rule_pattern(pattern_line->value);
    if (pattern.is_err()) return at_line(pattern_line->line, std::move(pattern).error());

    Rule rule;
    rule.name = std::string(name);
    rule.pattern_text = std::string(pattern_line->value);
    rule.pattern = std::move(pattern).value();
    rule.line = line;
    for (const Field& f : fields_read) {
        if (f.word == "pattern") continue;  // only the first counts, and it is read
        if (f.word == "message") {
            // The value is taken as it stands: quotes around it stay in the message and
            // backslashes are not resolved. A repeated message line replaces the one before,
            // whereas for the pattern the first counts.
            rule.message = std::string(f.value);
        } else if (f.word == "severity") {
            const std::optional<Severity> severity = severity_of(f.value);
            if (!severity)
                return at_line(f.line, ShapeError{fmt::format("{} = {}", f.word, f.value), not_a_severity(f.value)});
            rule.severity = *severity;
        } else if (auto set = rule_field(rule, f.word, f.value); !set) {
            // Fields other than pattern, message and severity go to `rule_field`, which also
            // refuses unknown words. Its errors have no line, so the field's line is added here.
            return at_line(f.line, std::move(set).error());
        }
    }
    // An empty `message =` is refused in the same way as a missing one, because the test looks at
    // the text and not at whether a line was seen.
    if (rule.message.empty())
        return fail(fmt::format("rule {}", name),
                    fmt::format("line {}: rule {} has no `message = TEXT` line", line, name));
    return rule;
}

// Sets one field for both a block and a one-field line. Each branch parses its value before it
// touches the rule, so an error leaves the rule as it was. A repeated `fix`, `files` or record
// field replaces the earlier value, while `unless` and `meta.KEY` add to what is there.
Result<Unit, ShapeError> ShapeSet::rule_field(Rule& rule, std::string_view word, std::string_view value) const {
    auto refuse = [&](std::string message) { return fail(fmt::format("{} = {}", word, value), std::move(message)); };
    if (word == "fix") {
        // Stored without a check, as captures are not looked at here; both callers' paths run
        // `check_fix` before the rule is kept.
        rule.fix = std::string(value);
    } else if (word == "files") {
        // Pieces are trimmed and empty ones dropped: `*.c, ,*.h` gives two globs, and a lone comma
        // gives none and is refused.
        std::vector<std::string> globs;
        size_t from = 0;
        for (;;) {
            const size_t comma = value.find(',', from);
            const std::string_view piece =
                unicode::trim(value.substr(from, comma == std::string_view::npos ? std::string_view::npos : comma - from));
            if (!piece.empty()) globs.emplace_back(piece);
            if (comma == std::string_view::npos) break;
            from = comma + 1;
        }
        if (globs.empty()) return refuse("files names at least one glob, as -g takes them");
        rule.files = std::move(globs);
    } else if (word == "unless") {
        auto pattern = rule_pattern(value);
        if (pattern.is_err()) return vesk::err(std::move(pattern).error());
        rule.unless.push_back(std::move(pattern).value());
    } else if (word == "record") {
        auto unit = records::RecordUnit::parse(value);
        if (unit.is_err()) return refuse(std::move(unit).error());
        rule.record = std::move(unit).value();
    } else if (word == "record-start" || word == "record-span") {
        auto pattern = rule_pattern(value);
        if (pattern.is_err()) return vesk::err(std::move(pattern).error());
        // `record`, `record-start` and `record-span` write the same member, so the last of them
        // read is the one that holds.
        if (word == "record-start")
            rule.record = records::RecordUnit{records::RecordUnit::RecordStart{std::move(pattern).value()}};
        else
            rule.record = records::RecordUnit{records::RecordUnit::RecordSpan{std::move(pattern).value()}};
    } else if (word.starts_with("meta.")) {
        // Skips the five characters of `meta.`. The word `meta.` alone leaves an empty key, which
        // is refused.
        const std::string_view key = word.substr(5);
        if (key.empty() || !std::all_of(key.begin(), key.end(), is_meta_key_char))
            return refuse(fmt::format("{} is not a metadata key; a key is alphanumerics, underscores and hyphens",
                                      stdmsg::debug_quote(key)));
        // Appended without a search for the key, so a key given twice is kept twice, in the order
        // read.
        rule.meta.emplace_back(std::string(key), std::string(value));
    } else {
        return refuse(fmt::format("{} is not a rule field; a rule takes pattern, message, severity, fix, files, unless, "
                                  "record, record-start, record-span and meta.KEY",
                                  stdmsg::debug_quote(word)));
    }
    return Unit{};
}

// Finds a rule by name through an index that is rebuilt when its size differs from that of
// `rules`, which is why the method is not const. Equal sizes are taken to mean the index is
// current, so code that renames a rule in place would have to clear it.
std::optional<size_t> ShapeSet::rule_position(std::string_view name) {
    // Rule names are unique, so an index in step with the rules has one entry per rule.
    if (rule_index.size() != rules.size()) {
        rule_index.clear();
        for (size_t i = 0; i < rules.size(); ++i) rule_index.emplace(rules[i].name, i);
    }
    const auto found = rule_index.find(std::string(name));
    if (found == rule_index.end()) return std::nullopt;
    return found->second;
}

// Makes every check before the first change, so a refused rule leaves the set and `members`
// untouched. Rules from both `rule_line` and `rule_block` come in through here.
Result<Unit, ShapeError> ShapeSet::register_rule(Rule rule, std::string_view declaration, size_t line,
                                                 std::vector<Member>* members, const TemplateChecks& checks) {
    auto refuse = [&](std::string message) {
        return at_line(line, ShapeError{std::string(declaration), std::move(message)});
    };
    if (auto ok = check_name(declaration, rule.name); !ok) return at_line(line, std::move(ok).error());
    if (rule_position(rule.name)) return refuse(fmt::format("rule {} is declared twice", rule.name));
    const std::vector<std::string> captures = capture_names_of(*rule.pattern);
    // The byte in this error counts within the stored message. In a one-line rule the escapes are
    // already resolved there, so a written `\n` counts as one byte.
    if (auto bad = checks.template_error(rule.message, captures, true))
        return refuse(fmt::format("message error at byte {}: {}", bad->first, bad->second));
    if (auto ok = check_fix(rule, captures, declaration, line, checks); !ok) return ok;

    // The rule is also a let, so later patterns can use it by name. The let, the member and the
    // rule share one tree.
    add_let(Let{rule.name, rule.pattern});
    if (members) members->push_back(Member{rule.name, rule.pattern});
    // This must come before the push: the present size is the position the new rule will take (0
    // for the first), and the push moves the name away.
    rule_index.emplace(rule.name, rules.size());
    rules.push_back(std::move(rule));
    return Unit{};
}

// Turns a line such as `fix NAME = VALUE` into the word and value that `rule_field` takes from a
// block, then applies them to a rule declared above.
Result<Unit, ShapeError> ShapeSet::rule_field_line(std::string_view word, std::string_view rest, size_t line,
                                                   const TemplateChecks& checks) {
    const std::string declaration = fmt::format("{} {}", word, rest);
    auto refuse = [&](std::string message) { return at_line(line, ShapeError{declaration, std::move(message)}); };
    const text::Cut name = text::cut_at_white_space(rest);
    if (!name.cut) return refuse(fmt::format("expected `{} NAME = VALUE`", word));
    const std::string_view remainder = name.tail.substr(text::white_space_run(name.tail, 0));

    std::string field_word;
    std::string_view value;
    if (word == "meta") {
        // Here the key stands between the name and the `=`: `meta r owner = a=b` becomes the field
        // `meta.owner` with the value `a=b`. For the other words the `=` must follow the name
        // directly.
        const size_t eq = remainder.find('=');
        if (eq == std::string_view::npos) return refuse("expected `meta NAME KEY = VALUE`");
        field_word = fmt::format("meta.{}", unicode::trim(remainder.substr(0, eq)));
        value = unicode::trim(remainder.substr(eq + 1));
    } else {
        if (remainder.empty() || remainder.front() != '=') return refuse(fmt::format("expected `{} NAME = VALUE`", word));
        field_word = std::string(word);
        value = unicode::trim(remainder.substr(1));
    }

    // Rules are registered as their lines are read, so a rule declared further down is not found
    // yet.
    const std::optional<size_t> at = rule_position(name.head);
    if (!at) return refuse(fmt::format("no rule named {} is declared above this line", name.head));
    // The change is made on a copy, which replaces the rule only after the field and the fix have
    // passed, so a refused line leaves the rule unchanged.
    Rule copy = rules[*at];
    if (auto set = rule_field(copy, field_word, value); !set) return at_line(line, std::move(set).error());
    if (auto ok = check_fix(copy, capture_names_of(*copy.pattern), declaration, line, checks); !ok) return ok;
    // The copy has the same name and goes back to the same place, so `rule_index` stays right
    // without an update.
    rules[*at] = std::move(copy);
    return Unit{};
}

}  // namespace vesk::custom
