// The reader of shape and pattern files (one declaration per line, chosen by its first word,
// indented blocks under `rule NAME`) and of the `test` lines they hold.
#include <fmt/format.h>

#include <algorithm>

#include "base/stdmsg.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "lang/parser.h"
#include "shapes/custom.h"
#include "shapes/declaration_text.h"

namespace vesk::custom {

namespace {

using text::fail;
using text::find_white_space;
using text::is_name;
using text::npos;
using text::white_space_run;

// A trimmed line's first word (up to its first white-space character) and the rest, trimmed.
std::pair<std::string_view, std::string_view> first_word(std::string_view line) {
    // The word ends at any Unicode white-space character, so `let` parted from its name by a tab
    // reads like `let` with a space. A line of one word gives an empty rest, which the caller's
    // branch has to handle.
    const auto [at, len] = find_white_space(line, 0);
    if (at == npos) return {line, {}};
    return {line.substr(0, at), unicode::trim(line.substr(at + len))};
}

// The lines of a text: cut at each line feed, a carriage return right before it dropped; a final
// line feed ends the last line rather than opening an empty one.
std::vector<std::string_view> cut_lines(std::string_view text) {
    // The lines are views into `text`, so the text must outlive them and whatever is cut from
    // them. An empty text gives no lines.
    std::vector<std::string_view> out;
    size_t from = 0;
    while (from < text.size()) {
        size_t nl = text.find('\n', from);
        const size_t end = nl == npos ? text.size() : nl;
        std::string_view line = text.substr(from, end - from);
        // For "a\r\nb" this gives "a" and "b". A carriage return at the very end of a text with no
        // line feed after it stays in the line; `declare_lines` trims each line afterwards.
        if (nl != npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        from = nl == npos ? text.size() : nl + 1;
    }
    return out;
}

}  // namespace

// Gives the text between the quotes with its escapes resolved, and the offset just past the
// closing quote, where the caller reads on. `quote_at` must be the offset of the opening quote,
// which is skipped without a look. For `"a\"b" x` from 0 the result is `a"b` and 6. `declare_test`
// and `rule_line` share this reader.
Result<std::pair<std::string, size_t>, std::string> read_test_text(std::string_view text, size_t quote_at) {
    std::string out;
    size_t i = quote_at + 1;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '"') return std::pair<std::string, size_t>{std::move(out), i + 1};
        // Copying byte by byte keeps a multi-byte UTF-8 character whole, since none of its bytes
        // can equal an ASCII quote or backslash.
        if (c != '\\') {
            out.push_back(c);
            ++i;
            continue;
        }
        // This must come before the reads of `text[i + 1]` below, which would otherwise run past
        // the end.
        if (i + 1 >= text.size()) return vesk::err(std::string("a backslash ends the test text"));
        // The length of the whole character after the backslash, so that the unknown-escape error
        // quotes a complete character and not its first byte. For the four known escapes it is 1,
        // and the reader moves on by 2.
        const size_t len = utf8::decode_one_lossy(text, i + 1).len;
        switch (text[i + 1]) {
            case '"': out.push_back('"'); break;
            case '\\': out.push_back('\\'); break;
            case 'n': out.push_back('\n'); break;
            case 't': out.push_back('\t'); break;
            default:
                return vesk::err("unknown escape \\" + std::string(text.substr(i + 1, len)) +
                                 " in a test text; it reads \\\", \\\\, \\n and \\t");
        }
        i += 1 + len;
    }
    return vesk::err(std::string("unterminated test text; it closes with a double quote"));
}

// Reads the clauses word by word and text by text, with `state` saying what the next quoted text
// means. `num accepts "1" "2" reads "3" in "a3b"` gives two accepted texts and one pair of the
// span 3 and the text a3b. The test joins `tests` only after the whole line has been read, so a
// refused line adds nothing. Errors carry no line number; `declare_lines` puts it in front.
Result<Unit, ShapeError> ShapeSet::declare_test(std::string_view rest, size_t line) {
    static const std::string expected = "expected `test NAME accepts \"text\"... rejects \"text\"...`";
    static const std::string no_text = "a test names at least one text it accepts, reads or rejects";
    if (rest.empty()) return fail(rest, expected);
    const auto [gap, gap_len] = find_white_space(rest, 0);
    const std::string_view name = gap == npos ? rest : rest.substr(0, gap);
    const std::string_view clauses = gap == npos ? std::string_view() : rest.substr(gap + gap_len);
    if (!is_name(name)) return fail(rest, expected);
    if (clauses.empty()) return fail(rest, no_text);

    // Accepting and Rejecting last for any number of texts, until the next clause word. A `reads`
    // clause goes from AwaitingSpan through AwaitingIn and AwaitingText back to Idle, so it takes
    // one pair, and a further text needs a new clause word.
    enum class State { Idle, Accepting, Rejecting, AwaitingSpan, AwaitingIn, AwaitingText };
    State state = State::Idle;
    LibTest test{std::string(name), {}, {}, {}, std::nullopt, line};
    std::string span;
    auto no_text_for_span = [&] {
        return fail(rest, fmt::format("reads {} names no text to read it from", stdmsg::debug_quote(span)));
    };
    size_t i = 0;
    for (;;) {
        // Every white-space character separates, as it ends a word: a separator that did not end
        // a word would leave the reader at a word of no characters, for ever.
        i += white_space_run(clauses, i);
        if (i >= clauses.size()) break;
        if (clauses[i] == '"') {
            auto quoted = read_test_text(clauses, i);
            if (quoted.is_err()) return fail(rest, std::move(quoted).error());
            // The closing quote ends a text by itself, so `"a""b"` is read as two texts without
            // white space between them.
            i = quoted->second;
            std::string& text = quoted->first;
            switch (state) {
                case State::Idle: return fail(rest, "a text follows accepts, reads or rejects");
                case State::Accepting: test.accepts.push_back(std::move(text)); break;
                case State::Rejecting: test.rejects.push_back(std::move(text)); break;
                case State::AwaitingSpan:
                    // The span waits here until its text arrives. The two states that follow are
                    // the ones in which `no_text_for_span` may quote it.
                    span = std::move(text);
                    state = State::AwaitingIn;
                    break;
                case State::AwaitingIn:
                    return fail(rest, fmt::format("`in` stands between the span {} and the text it is read from",
                                                  stdmsg::debug_quote(span)));
                case State::AwaitingText:
                    test.reads.emplace_back(std::move(span), std::move(text));
                    state = State::Idle;
                    break;
            }
            continue;
        }
        // `find_white_space` gives npos for the last word, hence the clamp. A word runs up to
        // white space even across a quote, so `accepts"a"` is one unknown word and is refused.
        const size_t end = std::min(find_white_space(clauses, i).first, clauses.size());
        const std::string_view word = clauses.substr(i, end - i);
        i = end;
        if (word == "in") {
            if (state != State::AwaitingIn) return fail(rest, "`in` follows the span a `reads` names");
            state = State::AwaitingText;
        } else if (word == "accepts" || word == "rejects" || word == "reads") {
            // A `reads` clause cut short after its span is reported, as at the end of the line.
            if (state == State::AwaitingIn || state == State::AwaitingText) return no_text_for_span();
            state = word == "accepts" ? State::Accepting : word == "rejects" ? State::Rejecting : State::AwaitingSpan;
        } else {
            return fail(rest, fmt::format("expected accepts, reads, rejects or a quoted text, found `{}`", word));
        }
    }
    if (state == State::AwaitingIn || state == State::AwaitingText) return no_text_for_span();
    // Reached with nothing collected by a line such as `num accepts`, which has a clause word but
    // no text.
    if (test.accepts.empty() && test.reads.empty() && test.rejects.empty()) return fail(rest, no_text);
    tests.push_back(std::move(test));
    return Unit{};
}

// Reads from top to bottom and declares each line into this set before going on, so a line can use
// the names declared above it. The first error returns at once, and what earlier lines declared
// stays in the set. With `members` given, a line that opens with no known word is a pattern, and
// lets, rules and patterns are collected in file order; with null such a line is an error.
Result<Unit, ShapeError> ShapeSet::declare_lines(std::string_view text, std::vector<Member>* members,
                                                 const TemplateChecks& checks) {
    const std::vector<std::string_view> lines = cut_lines(text);
    std::vector<BlockLine> block;
    for (size_t index = 0; index < lines.size(); ++index) {
        const size_t number = index + 1;
        const std::string_view line = unicode::trim(lines[index]);
        if (line.empty() || line.front() == '#') continue;
        auto at_line = [number](ShapeError e) { return text::at_line(number, std::move(e)); };
        const auto [word, rest] = first_word(line);

        // Holds the result of the readers whose errors lack a line number; the check at the loop's
        // end adds it. The rule readers number their own errors, so those branches return
        // directly, as a second pass would write the prefix twice.
        Result<Unit, ShapeError> done = Unit{};
        if (word == "let") {
            done = declare_let(rest);
            if (done.is_ok() && members) {
                // Cuts the name out again at the first `=` to find the pattern that `declare_let`
                // has just stored. The member shares that pattern through the pointer and makes no
                // second tree.
                const std::string_view name = unicode::trim(rest.substr(0, rest.find('=')));
                const std::shared_ptr<const ast::Pattern>* let = let_of(name);
                if (!let) return at_line(ShapeError{std::string(line), "the let declared nothing"});
                members->push_back(Member{std::string(name), *let});
            }
        } else if (word == "kind" || word == "shape" || word == "shape-after") {
            // The id is dropped here; an error is moved over because the two result types differ.
            auto id = word == "kind" ? declare_kind(rest) : declare(rest, word == "shape-after");
            if (id.is_err()) done = vesk::err(std::move(id).error());
        } else if (word == "test") {
            done = declare_test(rest, number);
        } else if (word == "fields") {
            done = declare_fields(rest, checks);
        } else if (word == "rule" && is_name(rest)) {
            // A name alone opens a block: the indented lines below, past blank and comment lines.
            block.clear();
            size_t next = index + 1;
            for (; next < lines.size(); ++next) {
                const std::string_view raw = lines[next];
                const std::string_view trimmed = unicode::trim(raw);
                if (trimmed.empty() || trimmed.front() == '#') continue;
                // The raw line is tested because trimming has removed the indent. It has a first
                // character, as its trimmed form is not empty. Comment lines were skipped before
                // this test, so one at the left margin does not end the block.
                if (raw.front() != ' ' && raw.front() != '\t') break;
                block.push_back(BlockLine{next + 1, trimmed});
            }
            index = next - 1;  // the line that ended the block is read as an ordinary line
            auto rule = rule_block(rest, number, block);
            if (rule.is_err()) return vesk::err(std::move(rule).error());
            if (auto added = register_rule(std::move(rule).value(), line, number, members, checks); !added)
                return added;
            continue;
        } else if (word == "rule") {
            // A bare `rule` also comes here, since an empty name is no name, and `rule_line`
            // answers with the expected form.
            auto rule = rule_line(rest, number);
            if (rule.is_err()) return vesk::err(std::move(rule).error());
            if (auto added = register_rule(std::move(rule).value(), line, number, members, checks); !added)
                return added;
            continue;
        } else if (word == "fix" || word == "files" || word == "unless" || word == "record" ||
                   word == "record-start" || word == "record-span" || word == "meta") {
            // Changes a rule that is already registered, so the line has to stand below that rule.
            if (auto set = rule_field_line(word, rest, number, checks); !set) return set;
            continue;
        } else if (!members) {
            done = fail(line, fmt::format("unknown declaration `{}`; a line opens with let, kind, shape, "
                                          "shape-after, test or rule",
                                          word));
        } else {
            // The declaration words are tried first, so a pattern that opens with a word such as
            // `test` or `files` is read as that declaration.
            auto tree = parser::parse_full(line, *this);
            if (tree.is_err())
                return at_line(ShapeError{std::string(line), fmt::format("pattern error at byte {}: {}",
                                                                         tree.error().pos, tree.error().msg)});
            members->push_back(
                Member{std::to_string(number), std::make_shared<const ast::Pattern>(std::move(*tree))});
        }
        if (done.is_err()) return at_line(std::move(done).error());
    }
    return Unit{};
}

}  // namespace vesk::custom
